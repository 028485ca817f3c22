/*
 * Asks the running x86-64 processor for AVX2; other architectures get false.
 */
#include "grid/grid.hpp"

namespace peltrix {

bool wide_operations() {
#if defined(__x86_64__)
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

}  // namespace peltrix
