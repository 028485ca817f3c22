#include "driver/format.hpp"

#include "platform/units.hpp"

namespace peltrix {

void wrtfmt(std::int64_t unit, std::string_view format, std::initializer_list<Item> items) {
  units::write_lines(unit, format_lines(format, std::span<const Item>(items.begin(), items.size()), Fit::apart));
}

}  // namespace peltrix
