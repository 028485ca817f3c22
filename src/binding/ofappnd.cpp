/*
 * Strips trailing blanks from fixed-width text and opens files for appending.
 */
#include "binding/binding.hpp"
#include "platform/units.hpp"

namespace peltrix {

// The result points into s, which must outlive it; all blanks give an empty view.
std::string_view trimmed(std::string_view s) {
  std::size_t n = s.find_last_not_of(' ');
  return n == std::string_view::npos ? std::string_view{} : s.substr(0, n + 1);
}

void ofappnd(std::int64_t unit, std::string_view filname, std::string_view format, std::int64_t& ios) {
  units::Form form = trimmed(format) == "UNFORMATTED" ? units::Form::unformatted : units::Form::formatted;
  ios = units::open_append(unit, trimmed(filname), form);
}

}  // namespace peltrix
