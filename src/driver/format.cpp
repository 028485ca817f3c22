#include "driver/format.hpp"

#include <cerrno>

#include "driver/xit.hpp"
#include "platform/units.hpp"

namespace peltrix {

void put_lines(std::int64_t unit, std::string_view text) {
  if (!units::write_lines(unit, text)) io_fatal(units::cannot_write(unit, errno));
}

void wrtfmt(std::int64_t unit, std::string_view format, std::initializer_list<Item> items) {
  put_lines(unit, format_lines(format, std::span<const Item>(items.begin(), items.size()), Fit::apart));
}

}  // namespace peltrix
