#pragma once
// One node of the land-fill sweep: the nine nodes of rows j-1, j, j+1 (outer)
// and columns i-1, i, i+1 (inner) give the weighted mean xf of the field,
// which is then blended with the node's own value by its weight.  brow, drow
// and erow point at column 0 of the three rows of betaa, daa and the
// extended field; e0 and b0 at column 0 of row j.

#include <cstdint>

namespace peltrix {

inline void fill_node(const double* const brow[3], const double* const drow[3], const double* const erow[3],
                      double* e0, const double* b0, std::int64_t i) {
  double suma = 0.0;
  double sumf = 0.0;
  for (int r = 0; r < 3; ++r) {
    const double* b = brow[r];
    const double* d = drow[r];
    const double* e = erow[r];
    for (std::int64_t k = i - 1; k <= i + 1; ++k) {
      suma = suma + (b[k] * d[k]);
      sumf = sumf + ((b[k] * e[k]) * d[k]);
    }
  }
  const double xf = (suma == 0.0) ? 0.0 : (sumf / suma);
  e0[i] = ((1.0 - b0[i]) * xf) + (b0[i] * e0[i]);
}

}  // namespace peltrix
