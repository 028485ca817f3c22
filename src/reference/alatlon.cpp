#include <cstdint>

#include "reference/reference.hpp"

namespace peltrix {

// The grids the coordinate builder takes: at most max_rows rows (its work
// arrays hold 384 Gaussian latitudes unless a run asks for more), and a grid
// that can be Gaussian.
Faulted alatlon_check(std::int64_t nlona, std::int64_t nlata, std::int64_t max_rows) {
  if (nlata > max_rows) {
    return closing_fault("ALATLON", -13)
        .line("(2A,I8,A,I8)", {"NUMBER OF LATITUDES OVER MAXIMUM", "NLATA: ", nlata, "  MAXIMUM: ", max_rows});
  }
  // A Gaussian grid has an even number of rows, at least two, and at least one
  // meridian besides the repeat at 360 degrees; anything else would leave rows
  // without a latitude or divide by zero.
  if (nlona < 2 || nlata < 2 || nlata % 2 != 0) {
    return closing_fault("ALATLON", -13)
        .line("(A,I8,A,I8)", {"ATMOSPHERE GRID NOT GAUSSIAN NLONA: ", nlona, "  NLATA: ", nlata});
  }
  return std::nullopt;
}

Faulted alatlon(std::int64_t nlona, std::int64_t nlata, double* elona, double* elata) {
  if (Faulted f = alatlon_check(nlona, nlata, max_nlata)) return f;
  alatlon_build(nlona, nlata, elona, elata);
  return std::nullopt;
}

}  // namespace peltrix
