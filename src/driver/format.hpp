#pragma once
// Writing formatted lines on the listing and the other formatted units: the
// driver's part of the line formats (platform/format.hpp).

#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "platform/format.hpp"

namespace peltrix {

// Formats and writes the lines on a formatted unit in one write, with
// Fit::apart: a listing line of large grids keeps its numbers readable.
void wrtfmt(std::int64_t unit, std::string_view format, std::initializer_list<Item> items);

}  // namespace peltrix
