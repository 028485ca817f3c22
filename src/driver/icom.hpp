#pragma once
// Shared block icom: the driver's record buffer, the eight label words
// followed directly by room for maxx data words.

#include <cstdint>

namespace peltrix {

// Capacity of every field and grid array of the driver: 771 x 386, the
// extended layout of a 770 x 384 atmosphere grid.
constexpr std::int64_t maxx = 297606;

inline std::int64_t icom[8 + maxx];

}  // namespace peltrix
