#pragma once
// A look at the ocean grid's values before they are used.

#include <cstdint>
#include <span>

namespace peltrix {

// Warns on standard error, once for each of the four ocean files (units 2,
// 3, 4 and 7) that holds values that are not finite numbers (a NaN area on
// land is a common fill convention), with how many there are and the point
// (i, j) of the first.  The values are used as they are: the arithmetic
// stays what it is, and the warning tells a user why results are not
// numbers.  For the latitudes the warning also counts values beyond -90 or
// 90 degrees, which no atmosphere row takes in.
void warn_nonfinite_ocean(std::int64_t nlono, std::int64_t nlato, std::span<const double> lono,
                          std::span<const double> lato, std::span<const double> dao, std::span<const double> betao);

}  // namespace peltrix
