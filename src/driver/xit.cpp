/*
 * Ends the run in its several ways and composes the closing line of the listing. A fault enters
 * through end_run, which writes its texts and then picks an ending; xit writes the closing line
 * and chooses between a normal and an abnormal stop by its code. These endings close the units
 * before the process ends.
 */
#include "driver/xit.hpp"

#include <unistd.h>

#include <cerrno>

#include "platform/format.hpp"
#include "platform/process.hpp"
#include "platform/units.hpp"

namespace peltrix {
namespace {
// A function-local static is built at first use, so the note can be set or read at any point of
// start-up.
std::string& note() {
  static std::string line;
  return line;
}
}  // namespace

void set_capacity_note(std::string_view line) { note() = std::string(line) + '\n'; }

void capacity_note() {
  const std::string& line = note();
  if (!line.empty()) (void)!write(2, line.data(), line.size());
}

// The name is cut or padded to exactly 8 characters to hold the columns: "XIT" gains five spaces.
// A code of 0 or more fills with dashes, a negative one with asterisks.
std::string closing_line(std::string_view name, std::int64_t n) {
  std::string name8(name.substr(0, 8));
  name8.resize(8, ' ');
  const char* fill = n >= 0 ? "--------" : "********";
  std::string line = format_lines("('0',A8,'  END  ',A8,9A8,I8)",
                                  {fill, name8, fill, fill, fill, fill, fill, fill, fill, fill, fill, n});
  // The final character goes because callers add their own newline.
  line.pop_back();
  return line;
}

void normal_stop() {
  units::close_all();
  end_process(0);
}

void abnormal_end() {
  units::close_all();
  static constexpr char notice[] = "peltrix: run ended abnormally; see the listing\n";
  (void)!write(2, notice, sizeof notice - 1);
  end_process(abnormal_status);
}

void io_fatal(std::string_view message, int status) {
  units::guard_listing();
  units::close_all();
  units::notice(message);
  end_process(status);
}

void put_lines(std::int64_t unit, std::string_view text) {
  // errno is read straight after the failed write, before another call can change it.
  if (!units::write_lines(unit, text)) io_fatal(units::cannot_write(unit, errno));
}

void xit(std::string_view name, std::int64_t n) {
  // The closing line is written even if an earlier listing write failed; a
  // failure here changes nothing about how the run ends.
  (void)units::write_lines(6, closing_line(name, n) + '\n');
  if ((name == "RECGET" || name == "GETFLD2") && n == -1) capacity_note();
  // Codes -1 to -100 end abnormally; 0, 5 and -101 stop normally, though -101 still gets
  // asterisks.
  if (n >= 0 || n < -100) normal_stop();
  abnormal_end();
}

void end_run(const Fault& fault) {
  // This ending writes neither the fault's lines nor a closing line.
  if (fault.ending == Fault::Ending::io) io_fatal(fault.note);
  if (!fault.note.empty()) units::notice(fault.note);
  for (const std::string& lines : fault.lines) put_lines(6, lines);
  switch (fault.ending) {
    case Fault::Ending::closing:
      xit(fault.routine, fault.code);
    case Fault::Ending::abnormal:
      abnormal_end();
    case Fault::Ending::normal:
      normal_stop();
    case Fault::Ending::io:
      break;
  }
  // Reached through the io case, already handled above, or a value outside the enumeration.
  abnormal_end();
}

}  // namespace peltrix
