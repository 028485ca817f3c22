// Kernel: part of bvintrpq (reproduces bvintrp of src/reference bit for bit): the
// check of a record's values that lets it take the quick path.

#include <bit>
#include <cstdint>

#include "kernels/kernels.hpp"
#include "platform/lanes.hpp"
#include "platform/simd.hpp"

namespace peltrix {
namespace {

constexpr std::uint64_t magnitude_bits = 0x7fffffffffffffffu;
// The smallest normal number, and the bound on the magnitudes of the quick
// path: the bound is rounded down to a whole upper half, so that the upper
// halves of the bits decide the test (the smallest normal number has a zero
// lower half too).
constexpr std::uint64_t min_normal_bits = 0x0010000000000000u;
constexpr std::uint64_t bound_bits = std::bit_cast<std::uint64_t>(bvfill_fmax) >> 32 << 32;

// The lanes of u (bit lanes, or a pair of packs) that are quick values: +0 (or, with PlusZero, -0, which is
// then made +0 in u), or a normal number of magnitude below the bound.  -0
// and the subnormals lie below the smallest normal, infinities and NaNs
// above the bound: the magnitude less the smallest normal is below the
// bound less the smallest normal, as unsigned numbers, for the normal
// numbers below the bound only.
template <bool PlusZero, class B>
[[gnu::always_inline]] inline auto quick_lanes(B& u) {
  const B magnitude = u & B::broadcast(magnitude_bits);
  const auto normal = below<bound_bits - min_normal_bits>(magnitude - B::broadcast(min_normal_bits));
  if constexpr (PlusZero) {
    const auto zero = is_zero(magnitude);
    u = u & ~top_bits(zero);
    return normal | zero;
  } else {
    return normal | is_zero(u);
  }
}

// Values i..n-1 of a row, N at a time, then fewer, down to one: whether
// every one is quick.  Each value is copied from `from` to dst as it stands
// (Copy) or, with PlusZero, with -0 made +0 (from may be dst).  Two packs at
// a time are tested as a pair where no value is changed.
template <int N, bool Copy, bool PlusZero>
[[gnu::always_inline]] inline bool quick_values(const double* from, double* dst, std::int64_t i, std::int64_t n) {
  BitTest<N> all = BitTest<N>::every();
  for (; i + 2 * N <= n; i += 2 * N) {
    BitLanes<N> u0 = BitLanes<N>::load(from + i);
    BitLanes<N> u1 = BitLanes<N>::load(from + i + N);
    if constexpr (PlusZero) {
      all = all & (quick_lanes<PlusZero>(u0) & quick_lanes<PlusZero>(u1));
    } else {
      BitPair<N> both = BitPair<N>::of(u0, u1);
      all = all & every_value(quick_lanes<PlusZero>(both));
    }
    if constexpr (Copy || PlusZero) {
      u0.store(dst + i);
      u1.store(dst + i + N);
    }
  }
  if (i + N <= n) {
    BitLanes<N> u = BitLanes<N>::load(from + i);
    all = all & quick_lanes<PlusZero>(u);
    if constexpr (Copy || PlusZero) u.store(dst + i);
    i += N;
  }
  bool quick = all_pass(all);
  if constexpr (N > 1) quick = quick_values<N / 2, Copy, PlusZero>(from, dst, i, n) && quick;
  return quick;
}

#if PELTRIX_AVX2
template <bool Copy, bool PlusZero>
PELTRIX_LANES_256 bool quick_values_256(const double* from, double* dst, std::int64_t n) {
  return quick_values<4, Copy, PlusZero>(from, dst, 0, n);
}
#endif

// quick_values at the given width: 4 only where vector_width() is 4.
template <bool Copy, bool PlusZero>
bool quick_row(const double* from, double* dst, std::int64_t n, int width) {
#if PELTRIX_AVX2
  if (width >= 4) return quick_values_256<Copy, PlusZero>(from, dst, n);
#endif
  if (width >= 2) return quick_values<2, Copy, PlusZero>(from, dst, 0, n);
  return quick_values<1, Copy, PlusZero>(from, dst, 0, n);
}

}  // namespace

// A row with anything but +0 and quick normal numbers is looked at again
// with plus_zero: its -0.0 are made +0.0 and count as +0.
bool bvcheck(const double* src, double* dst, std::int64_t n, bool plus_zero) {
  static const int width = vector_width();
  return bvcheck_scan(src, dst, n, plus_zero, width);
}

bool bvcheck_scan(const double* src, double* dst, std::int64_t n, bool plus_zero, int width) {
  const bool quick = src != nullptr ? quick_row<true, false>(src, dst, n, width)
                                    : quick_row<false, false>(dst, dst, n, width);
  if (quick) return false;
  if (!plus_zero) return true;
  return !quick_row<false, true>(dst, dst, n, width);
}

}  // namespace peltrix
