/*
 * Turns a format and its items into text and passes it on to put_lines.
 */
#include "driver/format.hpp"

#include "driver/xit.hpp"

namespace peltrix {

void wrtfmt(std::int64_t unit, std::string_view format, std::initializer_list<Item> items) {
  put_lines(unit, format_lines(format, std::span<const Item>(items.begin(), items.size()), Fit::apart));
}

}  // namespace peltrix
