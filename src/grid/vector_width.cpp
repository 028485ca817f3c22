/*
 * Lanes per pack: four if built for and run with AVX2, else two.
 */
#include "grid/grid.hpp"
#include "platform/simd.hpp"

namespace peltrix {

int vector_width() {
#if PELTRIX_AVX2
  if (__builtin_cpu_supports("avx2")) return 4;
#endif
  return 2;
}

}  // namespace peltrix
