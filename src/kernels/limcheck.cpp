// Kernel: the check of a record against the limits before limitao of src/reference
// (or limitaoq) is called: which node's value lies beyond them.

#include "platform/simd.hpp"
#if PELTRIX_SSE2
#include <emmintrin.h>
#endif

#include <cmath>
#include <cstdint>

#include "kernels/kernels.hpp"

namespace peltrix {
namespace {

#if PELTRIX_SSE2
alignas(16) constexpr std::uint64_t ocean_masks[4][2] = {{0, 0}, {~std::uint64_t{0}, 0}, {0, ~std::uint64_t{0}},
                                                         {~std::uint64_t{0}, ~std::uint64_t{0}}};
#endif

// Whether value v lies beyond the limits of kind mmtype (1 lower, 2 upper, 3
// both); quiet comparisons, so a NaN lies beyond none.
inline bool beyond(double v, double rmin, double rmax, bool low, bool high) {
  return (low && std::isgreater(rmin, v)) || (high && std::isgreater(v, rmax));
}

// Whether some ocean-weighted node lies beyond the limits, by a scan without
// branches on the data (land and sea alternate irregularly), two nodes at a
// time.  The packed ordered comparisons would raise the invalid exception on
// a NaN, so a value that is not a number is first replaced by a limit (the
// quiet "ordered" comparison tells it) and its result discarded.  Limits that
// are not numbers take the node by node scan.
bool any_beyond(const double* efielda, const double* betaa, const std::uint8_t* ocean_pairs, std::int64_t nodes,
                double rmin, double rmax, bool low, bool high) {
  std::int64_t l = 0;
  unsigned any = 0;
#if PELTRIX_SSE2
  if (!std::isnan(rmin) && !std::isnan(rmax)) {
    const __m128d vmin = _mm_set1_pd(rmin);
    const __m128d vmax = _mm_set1_pd(rmax);
    const __m128d zero = _mm_setzero_pd();
    const __m128d lows = low ? _mm_castsi128_pd(_mm_set1_epi32(-1)) : zero;
    const __m128d highs = high ? _mm_castsi128_pd(_mm_set1_epi32(-1)) : zero;
    __m128d found = zero;
    const char* masks = reinterpret_cast<const char*>(ocean_masks);
    for (; l + 1 < nodes; l += 2) {
      const __m128d v = _mm_loadu_pd(efielda + l);
      const __m128d number = _mm_cmpord_pd(v, v);
      const __m128d w = _mm_or_pd(_mm_and_pd(number, v), _mm_andnot_pd(number, vmin));
      const __m128d out = _mm_or_pd(_mm_and_pd(lows, _mm_cmplt_pd(w, vmin)), _mm_and_pd(highs, _mm_cmpgt_pd(w, vmax)));
      const __m128d ocean = _mm_load_pd(reinterpret_cast<const double*>(masks + ocean_pairs[l / 2]));
      found = _mm_or_pd(found, _mm_and_pd(_mm_and_pd(out, number), ocean));
    }
    any = static_cast<unsigned>(_mm_movemask_pd(found));
  }
#else
  (void)ocean_pairs;
#endif
  for (; l < nodes; ++l) any |= (betaa[l] != 0.0 && beyond(efielda[l], rmin, rmax, low, high)) ? 1u : 0u;
  return any != 0;
}

}  // namespace

// Which nodes of the extended layout have ocean weight, two nodes to a byte:
// 16 times the number whose bit 0 tells that the first node's betaa is not
// 0.0 and bit 1 the second's (an offset into the scan's masks).
void limprep(const double* betaa, std::int64_t nodes, std::uint8_t* ocean_pairs) {
  for (std::int64_t l = 0; l + 1 < nodes; l += 2) {
    const unsigned two = (betaa[l] != 0.0 ? 1u : 0u) | (betaa[l + 1] != 0.0 ? 2u : 0u);
    ocean_pairs[l / 2] = static_cast<std::uint8_t>(two << 4);
  }
}

std::int64_t limcheck(const double* efielda, const double* betaa, const std::uint8_t* ocean_pairs,
                      std::int64_t nodes, double rmin, double rmax, std::int64_t mmtype) {
  const bool low = mmtype == 1 || mmtype == 3;
  const bool high = mmtype == 2 || mmtype == 3;
  if (!any_beyond(efielda, betaa, ocean_pairs, nodes, rmin, rmax, low, high)) return -1;
  for (std::int64_t l = 0; l < nodes; ++l) {
    if (betaa[l] != 0.0 && beyond(efielda[l], rmin, rmax, low, high)) return l;
  }
  return -1;
}

}  // namespace peltrix
