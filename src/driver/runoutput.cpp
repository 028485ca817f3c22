/*
 * Empties the output file, then hands the signal guard its descriptors, the position to start from
 * and a ready-made pair of texts for each signal.
 */
#include "driver/runoutput.hpp"

#include <signal.h>

#include "driver/xit.hpp"
#include "platform/signals.hpp"
#include "platform/units.hpp"

namespace peltrix {
namespace {

signals::Stop stop(int sig, const char* name) {
  // The negated number selects the asterisk form of the closing line; SIGTERM, 15, gives -15.
  return {sig, closing_line(name, -sig) + '\n',
          std::string("peltrix: stopped by ") + name + "; the output holds its whole records only\n"};
}

}  // namespace

void begin_output(std::int64_t unit) {
  if (units::connected(unit)) {
    units::rewind(unit);
    // The rewind must come first: the end is set at the current position, so without it earlier
    // records would stay.
    if (const int err = units::endfile(unit); err != 0) io_fatal(units::cannot_end(unit, err));
  }
  signals::guard_output(unit, units::descriptor(unit), units::tell(unit), units::descriptor(6),
                        stop(SIGINT, "SIGINT"), stop(SIGTERM, "SIGTERM"), stop(SIGHUP, "SIGHUP"));
}

}  // namespace peltrix
