#include <emmintrin.h>

#include <bit>
#include <cstdint>

#include "grid/grid.hpp"

namespace peltrix {
namespace {

// Upper halves of the bit patterns of the smallest normal number and of the
// bound on the values of the quick path.
constexpr std::int32_t min_normal_hi = 0x00100000;
constexpr auto fmax_hi = static_cast<std::int32_t>(std::bit_cast<std::uint64_t>(bvfill_fmax) >> 32);

inline std::uint32_t negative_zero(double x) {
  return std::bit_cast<std::uint64_t>(x) == 0x8000000000000000u ? 1u : 0u;
}

}  // namespace

// Each value is told by the upper half of its bits (so that the loop runs on
// packed 32-bit operations): -0 and the subnormals lie below the smallest
// normal, infinities and NaNs above the bound.
bool bvcheck(const double* src, double* dst, std::int64_t n, bool plus_zero) {
  const __m128i sign = _mm_set1_epi32(static_cast<int>(0x80000000u));
  const __m128i magnitude = _mm_set1_epi32(0x7fffffff);
  const __m128i zero_mask = plus_zero ? magnitude : _mm_set1_epi32(-1);
  const __m128i low = _mm_set1_epi32(min_normal_hi);
  // x - low below fmax_hi - low, unsigned, as a signed comparison with the
  // sign bits flipped.
  const __m128i span = _mm_set1_epi32(static_cast<int>(static_cast<std::uint32_t>(fmax_hi - min_normal_hi) ^ 0x80000000u));
  const __m128i none = _mm_setzero_si128();
  __m128i bad = none;
  __m128i negative = none;
  const double* from = src != nullptr ? src : dst;
  std::int64_t i = 0;
  for (; i + 3 < n; i += 4) {
    const __m128 w0 = _mm_castpd_ps(_mm_loadu_pd(from + i));
    const __m128 w1 = _mm_castpd_ps(_mm_loadu_pd(from + i + 2));
    const __m128i hi = _mm_castps_si128(_mm_shuffle_ps(w0, w1, _MM_SHUFFLE(3, 1, 3, 1)));
    const __m128i lo = _mm_castps_si128(_mm_shuffle_ps(w0, w1, _MM_SHUFFLE(2, 0, 2, 0)));
    const __m128i mag = _mm_and_si128(hi, magnitude);
    const __m128i in_range = _mm_cmpgt_epi32(span, _mm_xor_si128(_mm_sub_epi32(mag, low), sign));
    const __m128i zero_ok = _mm_cmpeq_epi32(_mm_or_si128(_mm_and_si128(hi, zero_mask), lo), none);
    bad = _mm_or_si128(bad, _mm_andnot_si128(_mm_or_si128(in_range, zero_ok), _mm_set1_epi32(-1)));
    negative = _mm_or_si128(negative, _mm_cmpeq_epi32(_mm_or_si128(_mm_xor_si128(hi, sign), lo), none));
    if (src != nullptr) {
      _mm_storeu_pd(dst + i, _mm_castps_pd(w0));
      _mm_storeu_pd(dst + i + 2, _mm_castps_pd(w1));
    }
  }
  std::uint32_t any_bad = _mm_movemask_epi8(bad) != 0 ? 1u : 0u;
  std::uint32_t any_negative = _mm_movemask_epi8(negative) != 0 ? 1u : 0u;
  for (; i < n; ++i) {
    const double x = from[i];
    dst[i] = x;
    const std::uint64_t u = std::bit_cast<std::uint64_t>(x);
    const auto hi = static_cast<std::uint32_t>(u >> 32);
    const auto lo = static_cast<std::uint32_t>(u);
    const auto mag = static_cast<std::int32_t>(hi & 0x7fffffffu);
    const bool zero_ok = ((plus_zero ? (hi & 0x7fffffffu) : hi) | lo) == 0;
    any_bad |= zero_ok || (mag >= min_normal_hi && mag < fmax_hi) ? 0u : 1u;
    any_negative |= negative_zero(x);
  }
  if (plus_zero && any_negative != 0) {
    for (std::int64_t k = 0; k < n; ++k) {
      if (negative_zero(dst[k]) != 0) dst[k] = 0.0;
    }
  }
  return any_bad != 0;
}

}  // namespace peltrix
