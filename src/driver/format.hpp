#pragma once
// Writing formatted lines on the listing and the other formatted units: the
// driver's part of the line formats (platform/format.hpp).

#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "platform/format.hpp"

namespace peltrix {

// Writes whole lines on a formatted unit in one write; a unit that cannot be
// written ends the run (a fatal I/O error naming its file).
void put_lines(std::int64_t unit, std::string_view text);

// Formats and writes the lines on a formatted unit in one write, with
// Fit::apart: a listing line of large grids keeps its numbers readable.
void wrtfmt(std::int64_t unit, std::string_view format, std::initializer_list<Item> items);

}  // namespace peltrix
