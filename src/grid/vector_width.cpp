#include "grid/grid.hpp"

namespace peltrix {

int vector_width() {
#if defined(__x86_64__)
  if (__builtin_cpu_supports("avx2")) return 4;
#endif
  return 2;
}

}  // namespace peltrix
