// Kernel: how many values at a time the kernels' packed loops take on this
// processor; every width reproduces src/reference bit for bit.

#include "kernels/kernels.hpp"
#include "platform/simd.hpp"

namespace peltrix {

int vector_width() {
#if PELTRIX_AVX2
  if (__builtin_cpu_supports("avx2")) return 4;
#endif
  return 2;
}

}  // namespace peltrix
