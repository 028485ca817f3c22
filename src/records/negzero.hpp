#pragma once
// -0.0 in fields of whole values: found and made +0.0 by the bit patterns,
// two values at a time on packed 32-bit operations (a value is -0.0 when
// its upper half is 0x80000000 and its lower half 0).

#include "platform/simd.hpp"
#if PELTRIX_SSE2
#include <emmintrin.h>
#endif

#include <bit>
#include <cstdint>

namespace peltrix {

inline bool is_negative_zero_bits(std::uint64_t u) {
  return static_cast<std::uint32_t>(u >> 32) == 0x80000000u && static_cast<std::uint32_t>(u) == 0u;
}

#if PELTRIX_SSE2
namespace negzero_detail {

// The bits of -0.0 in both lanes.
inline __m128i pattern() { return _mm_set_epi32(static_cast<int>(0x80000000u), 0, static_cast<int>(0x80000000u), 0); }

// All ones in the lanes of v that hold -0.0: both halves of the lane match.
inline __m128i lanes(__m128i v, __m128i pat) {
  const __m128i eq = _mm_cmpeq_epi32(v, pat);
  return _mm_and_si128(eq, _mm_shuffle_epi32(eq, _MM_SHUFFLE(2, 3, 0, 1)));
}

}  // namespace negzero_detail

// Whether x(1..n) holds a -0.0.
inline bool has_negative_zero(const double* x, std::int64_t n) {
  const __m128i pat = negzero_detail::pattern();
  __m128i any = _mm_setzero_si128();
  std::int64_t i = 0;
  for (; i + 3 < n; i += 4) {
    const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i));
    const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i + 2));
    any = _mm_or_si128(any, _mm_or_si128(negzero_detail::lanes(v0, pat), negzero_detail::lanes(v1, pat)));
  }
  bool found = _mm_movemask_epi8(any) != 0;
  for (; i < n; ++i) found = found || is_negative_zero_bits(std::bit_cast<std::uint64_t>(x[i]));
  return found;
}

// Makes every -0.0 of x(1..n) +0.0; every other value keeps its bits.
inline void clear_negative_zero(double* x, std::int64_t n) {
  const __m128i pat = negzero_detail::pattern();
  std::int64_t i = 0;
  for (; i + 1 < n; i += 2) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i));
    // The sign bit taken off the lanes that hold -0.0.
    const __m128i cleared = _mm_andnot_si128(_mm_and_si128(negzero_detail::lanes(v, pat), pat), v);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(x + i), cleared);
  }
  for (; i < n; ++i) {
    const std::uint64_t u = std::bit_cast<std::uint64_t>(x[i]);
    x[i] = std::bit_cast<double>(is_negative_zero_bits(u) ? std::uint64_t{0} : u);
  }
}
#else
inline bool has_negative_zero(const double* x, std::int64_t n) {
  std::uint64_t found = 0;
  for (std::int64_t i = 0; i < n; ++i) found |= is_negative_zero_bits(std::bit_cast<std::uint64_t>(x[i])) ? 1u : 0u;
  return found != 0;
}

inline void clear_negative_zero(double* x, std::int64_t n) {
  for (std::int64_t i = 0; i < n; ++i) {
    const std::uint64_t u = std::bit_cast<std::uint64_t>(x[i]);
    x[i] = std::bit_cast<double>(is_negative_zero_bits(u) ? std::uint64_t{0} : u);
  }
}
#endif

// The same, a block at a time: each block is scanned and, only when it holds
// a -0.0, rewritten while it is still in the cache.
inline void clear_negative_zero_blocks(double* x, std::int64_t n) {
  constexpr std::int64_t block = 512;
  for (std::int64_t b = 0; b < n; b += block) {
    const std::int64_t m = n - b < block ? n - b : block;
    if (has_negative_zero(x + b, m)) clear_negative_zero(x + b, m);
  }
}

}  // namespace peltrix
