#pragma once
// Four doubles as two packed vectors of their 32-bit halves, for scans that
// test values by their bits with packed 32-bit operations.

#include "platform/simd.hpp"
#if PELTRIX_SSE2
#include <emmintrin.h>

namespace peltrix {

struct Halves {
  __m128i hi;  // the upper halves (sign, exponent, top of the fraction), in order
  __m128i lo;  // the lower halves, in order
};

inline Halves halves(const double* p) {
  const __m128 w0 = _mm_castpd_ps(_mm_loadu_pd(p));
  const __m128 w1 = _mm_castpd_ps(_mm_loadu_pd(p + 2));
  return {_mm_castps_si128(_mm_shuffle_ps(w0, w1, _MM_SHUFFLE(3, 1, 3, 1))),
          _mm_castps_si128(_mm_shuffle_ps(w0, w1, _MM_SHUFFLE(2, 0, 2, 0)))};
}

}  // namespace peltrix
#endif
