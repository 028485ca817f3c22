// Kernel: part of bvintrpq (reproduces bvintrp of src/reference bit for bit): the
// check of a record's values that lets it take the quick path.

#include "platform/simd.hpp"
#if PELTRIX_SSE2
#include <immintrin.h>
#endif

#include <bit>
#include <cstdint>

#include "kernels/kernels.hpp"
#include "kernels/halves.hpp"

namespace peltrix {
namespace {

constexpr std::uint64_t negative_zero_bits = 0x8000000000000000u;
constexpr std::uint64_t magnitude_bits = 0x7fffffffffffffffu;
// The smallest normal number, and the bound on the magnitudes of the quick
// path: a value is told by its upper 32 bits, so the bound is rounded down
// to a whole upper half.
constexpr std::uint64_t min_normal_bits = 0x0010000000000000u;
constexpr std::uint64_t bound_bits = std::bit_cast<std::uint64_t>(bvfill_fmax) >> 32 << 32;

// +0 (or, with plus_zero, -0), or a normal number of magnitude below the
// bound: -0 and the subnormals lie below the smallest normal, infinities and
// NaNs above the bound.
inline bool quick_value(std::uint64_t u, bool plus_zero) {
  const std::uint64_t a = u & magnitude_bits;
  return (plus_zero ? a : u) == 0 || a - min_normal_bits < bound_bits - min_normal_bits;
}

// The scan of the usual case on processors with 256-bit integer operations,
// four values at a time on their whole bits: the same test as quick_value
// (the bound and the smallest normal have zero lower halves, so the test on
// whole bits is the one on upper halves below).
#if PELTRIX_AVX2
// All ones in the lanes of u that pass quick_value (plus_zero false).
__attribute__((target("avx2"))) inline __m256i quick_lanes(__m256i u) {
  const __m256i sign = _mm256_set1_epi64x(static_cast<long long>(negative_zero_bits));
  const __m256i magnitude = _mm256_set1_epi64x(static_cast<long long>(magnitude_bits));
  const __m256i low = _mm256_set1_epi64x(static_cast<long long>(min_normal_bits));
  // x - low below the bound less low, unsigned, as a signed comparison with
  // the sign bits flipped.
  const __m256i span = _mm256_set1_epi64x(static_cast<long long>((bound_bits - min_normal_bits) ^ negative_zero_bits));
  const __m256i above_low = _mm256_sub_epi64(_mm256_and_si256(u, magnitude), low);
  const __m256i in_range = _mm256_cmpgt_epi64(span, _mm256_xor_si256(above_low, sign));
  return _mm256_or_si256(in_range, _mm256_cmpeq_epi64(u, _mm256_setzero_si256()));
}

__attribute__((target("avx2"))) bool strict_scan_wide(const double* from, double* dst, std::int64_t n, bool copy) {
  __m256i all_ok = _mm256_set1_epi64x(-1);
  std::int64_t i = 0;
  for (; i + 7 < n; i += 8) {
    const __m256i u0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + i));
    const __m256i u1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + i + 4));
    all_ok = _mm256_and_si256(all_ok, _mm256_and_si256(quick_lanes(u0), quick_lanes(u1)));
    if (copy) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), u0);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i + 4), u1);
    }
  }
  bool bad = _mm256_movemask_epi8(all_ok) != -1;
  for (; i < n; ++i) {
    const std::uint64_t u = std::bit_cast<std::uint64_t>(from[i]);
    if (copy) dst[i] = from[i];
    bad = bad || !quick_value(u, false);
  }
  return bad;
}
#endif

// The scan of the usual case, by the upper halves of the bits so that the
// loop runs on packed 32-bit operations, copying the values when `copy`:
// false when every value is +0 or a normal number below the bound (a -0.0
// counts against).
bool strict_scan(const double* from, double* dst, std::int64_t n, bool copy, int width) {
#if PELTRIX_AVX2
  if (width >= 4) return strict_scan_wide(from, dst, n, copy);
#else
  (void)width;
#endif
  std::int64_t i = 0;
  bool bad = false;
#if PELTRIX_SSE2
  const __m128i sign = _mm_set1_epi32(static_cast<int>(0x80000000u));
  const __m128i magnitude = _mm_set1_epi32(0x7fffffff);
  const __m128i low = _mm_set1_epi32(static_cast<int>(min_normal_bits >> 32));
  // x - low below the bound less low, unsigned, as a signed comparison with
  // the sign bits flipped.
  const auto span_hi = static_cast<std::uint32_t>((bound_bits - min_normal_bits) >> 32);
  const __m128i span = _mm_set1_epi32(static_cast<int>(span_hi ^ 0x80000000u));
  const __m128i none = _mm_setzero_si128();
  __m128i all_ok = _mm_set1_epi32(-1);
  for (; i + 3 < n; i += 4) {
    const Halves h = halves(from + i);
    const __m128i above_low = _mm_sub_epi32(_mm_and_si128(h.hi, magnitude), low);
    const __m128i in_range = _mm_cmpgt_epi32(span, _mm_xor_si128(above_low, sign));
    const __m128i zero = _mm_cmpeq_epi32(_mm_or_si128(h.hi, h.lo), none);
    all_ok = _mm_and_si128(all_ok, _mm_or_si128(in_range, zero));
    if (copy) {
      _mm_storeu_pd(dst + i, _mm_loadu_pd(from + i));
      _mm_storeu_pd(dst + i + 2, _mm_loadu_pd(from + i + 2));
    }
  }
  bad = _mm_movemask_epi8(all_ok) != 0xffff;
#endif
  for (; i < n; ++i) {
    const std::uint64_t u = std::bit_cast<std::uint64_t>(from[i]);
    if (copy) dst[i] = from[i];
    bad = bad || !quick_value(u, false);
  }
  return bad;
}

}  // namespace

// A row with anything but +0 and quick normal numbers is looked at again
// value by value: with plus_zero its -0.0 are made +0.0 and count as +0.
bool bvcheck(const double* src, double* dst, std::int64_t n, bool plus_zero) {
  static const int width = vector_width();
  return bvcheck_scan(src, dst, n, plus_zero, width);
}

bool bvcheck_scan(const double* src, double* dst, std::int64_t n, bool plus_zero, int width) {
  if (!strict_scan(src != nullptr ? src : dst, dst, n, src != nullptr, width)) return false;
  if (!plus_zero) return true;
  bool bad = false;
  for (std::int64_t i = 0; i < n; ++i) {
    std::uint64_t u = std::bit_cast<std::uint64_t>(dst[i]);
    if (u == negative_zero_bits) {
      u = 0;
      dst[i] = 0.0;
    }
    bad = bad || !quick_value(u, false);
  }
  return bad;
}

}  // namespace peltrix
