#pragma once
// The column search of the index mapping: which column interval
// [elon(ii), elon(ii+1)) of a row of the extended layout holds a longitude.

#include <cmath>
#include <cstdint>

#include "platform/view.hpp"

namespace peltrix::colsearch {

// True when every row 0..nlata of elona is strictly ascending over columns
// 0..nlona (as the coordinate builder makes it).  Then at most one column
// interval [elona(ii), elona(ii+1)) holds a longitude and a bisection finds
// the same column as a scan from column 0.
inline bool rows_ascending(const View2<const double>& elon, std::int64_t nlona, std::int64_t nlata) {
  for (std::int64_t jj = 0; jj <= nlata; ++jj) {
    const double* e = &elon(0, jj);
    for (std::int64_t ii = 0; ii < nlona; ++ii) {
      if (!std::isless(e[ii], e[ii + 1])) return false;
    }
  }
  return true;
}

// First ii in 0..nlona-1 with e[ii] <= x < e[ii+1], or -1.
inline std::int64_t scan(const double* e, std::int64_t nlona, double x) {
  for (std::int64_t ii = 0; ii < nlona; ++ii) {
    if (std::islessequal(e[ii], x) && std::isless(x, e[ii + 1])) return ii;
  }
  return -1;
}

// The same on a strictly ascending row, where at most one column holds x:
// first the column of the previous point of the row and the two after it
// (ocean rows usually run eastward, at about the atmosphere's spacing), then
// bisection.
inline std::int64_t bisect(const double* e, std::int64_t nlona, double x, std::int64_t hint) {
  if (!(std::islessequal(e[0], x) && std::isless(x, e[nlona]))) return -1;
  if (std::islessequal(e[hint], x)) {
    for (std::int64_t c = hint; c < nlona && c <= hint + 2; ++c) {
      if (std::isless(x, e[c + 1])) return c;
    }
  }
  std::int64_t lo = 0, hi = nlona;  // e[lo] <= x < e[hi]
  while (hi - lo > 1) {
    const std::int64_t mid = lo + (hi - lo) / 2;
    if (std::islessequal(e[mid], x)) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return lo;
}

}  // namespace peltrix::colsearch
