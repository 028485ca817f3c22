/*
 * Skips one record; length becomes 0 at end of file, otherwise stays unchanged.
 */
#include "platform/units.hpp"
#include "records/readstatus.hpp"
#include "records/records.hpp"

namespace peltrix {

void rdskip(std::int64_t nf, std::int64_t& length, bool& ok) {
  take_read_status(units::skip_record(nf), length, ok);
}

}  // namespace peltrix
