/*
 * Scans the generated table linearly for an exact row count.
 */
#include "reference/gausstab.hpp"

namespace peltrix::gausstab {

const double* roots(std::int64_t nlata) {
  for (std::int64_t k = 0; k < count; ++k) {
    if (entries[k].nlata == nlata) return entries[k].roots;
  }
  // On null, alatlon_axes computes the roots with gaussg and trigl.
  return nullptr;
}

}  // namespace peltrix::gausstab
