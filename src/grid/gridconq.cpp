#include <emmintrin.h>

#include <bit>
#include <cstdint>

#include "grid/grid.hpp"
#include "grid/sizecheck.hpp"
#include "platform/view.hpp"

namespace peltrix {
namespace {

// Whether every one of the n values is +0 or a positive finite number.
bool all_finite_nonnegative(const double* e, std::int64_t n) {
  const __m128i bias = _mm_set1_epi32(static_cast<int>(0x80000000u));
  const __m128i limit = _mm_set1_epi32(static_cast<int>(0x7ff00000u ^ 0x80000000u));
  __m128i all = _mm_set1_epi32(-1);
  std::int64_t i = 0;
  for (; i + 3 < n; i += 4) {
    const __m128 w0 = _mm_castpd_ps(_mm_loadu_pd(e + i));
    const __m128 w1 = _mm_castpd_ps(_mm_loadu_pd(e + i + 2));
    const __m128i hi = _mm_castps_si128(_mm_shuffle_ps(w0, w1, _MM_SHUFFLE(3, 1, 3, 1)));
    all = _mm_and_si128(all, _mm_cmplt_epi32(_mm_xor_si128(hi, bias), limit));
  }
  bool ok = _mm_movemask_epi8(all) == 0xffff;
  for (; i < n; ++i) ok = ok && static_cast<std::uint32_t>(std::bit_cast<std::uint64_t>(e[i]) >> 32) < 0x7ff00000u;
  return ok;
}

}  // namespace

// gridcon with the node offsets of conprep: the same operations on the same
// values in the same order.  bot is reset at each node by the node's first
// point (0.0 plus its term, as after a reset to 0), so nodes no point is
// nearest to are never touched.
void gridconq(const double* efielda, const double* fieldi, std::int64_t nlono, std::int64_t nlato,
              std::int64_t nlona, std::int64_t nlata, const double* dao, const double* betao, const double* daa,
              const double* betaa, const std::int32_t* inode, double* bot, double* afield) {
  gridcon_size_check(nlona, nlata);

  const View2<const double> ef{efielda, 0, nlona, 0, nlata + 1};
  const View2<const double> fi{fieldi, 1, nlono, 1, nlato};
  const View2<const double> da{dao, 1, nlono, 1, nlato};
  const View2<const double> bo{betao, 1, nlono, 1, nlato};
  const View2<const std::int32_t> node{inode, 1, nlono, 1, nlato};
  const View2<double> af{afield, 1, nlono, 1, nlato};

  // Signs of the interior of the field: a value is zero or positive when its
  // bits are those of +0 .. +infinity, or of -0; everything else (negative
  // numbers, NaNs of either sign) is negative here, as for the quiet
  // comparison with 0.
  bool ip = false;
  bool im = false;
  for (std::int64_t j = 1; j <= nlata && !(ip && im); ++j) {
    const double* e = &ef(1, j);
    // Most rows hold only +0 and finite positive numbers, told by the upper
    // halves of their bits alone (below that of +infinity, as unsigned).
    if (nlona > 0 && all_finite_nonnegative(e, nlona)) {
      ip = true;
      continue;
    }
    std::uint32_t pos = 0;
    std::uint32_t neg = 0;
    for (std::int64_t i = 0; i < nlona; ++i) {
      // By the two 32-bit halves of the bits, so that the loop runs on packed
      // operations: +0 .. +infinity, or -0.
      const std::uint64_t u = std::bit_cast<std::uint64_t>(e[i]);
      const auto hi = static_cast<std::uint32_t>(u >> 32);
      const auto lo = static_cast<std::uint32_t>(u);
      const std::uint32_t nonneg =
          static_cast<std::uint32_t>(hi < 0x7ff00000u) | (static_cast<std::uint32_t>(hi == 0x7ff00000u) & (lo == 0u)) |
          (static_cast<std::uint32_t>(hi == 0x80000000u) & (lo == 0u));
      pos |= nonneg;
      neg |= nonneg ^ 1u;
    }
    ip = ip || pos != 0;
    im = im || neg != 0;
  }

  // Ocean integral per node; the repeat column nlono is left out.
  for (std::int64_t j = 1; j <= nlato; ++j) {
    const std::int32_t* nd = &node(1, j);
    const double* b = &bo(1, j);
    const double* f = &fi(1, j);
    const double* d = &da(1, j);
    for (std::int64_t i = 0; i < nlono - 1; ++i) {
      const std::int32_t v = nd[i];
      if (v < 0) continue;
      const std::int32_t o = v >> 1;
      // The node's first point starts from +0.0.
      const double before = (v & 1) != 0 ? 0.0 : bot[o];
      bot[o] = before + ((b[i] * f[i]) * d[i]);
    }
  }

  for (std::int64_t j = 1; j <= nlato; ++j) {
    const std::int32_t* nd = &node(1, j);
    const double* b = &bo(1, j);
    const double* f = &fi(1, j);
    double* a = &af(1, j);
    if (ip && im) {
      // Shift.
      for (std::int64_t i = 0; i < nlono - 1; ++i) {
        const std::int32_t v = nd[i];
        if (v < 0) {
          a[i] = 0.0;
          continue;
        }
        const std::int32_t o = v >> 1;
        if (daa[o] == 0.0) {
          a[i] = b[i] * f[i];
        } else {
          const double t = (((betaa[o] * efielda[o]) * daa[o]) - bot[o]) / daa[o];
          a[i] = (t + f[i]) * b[i];
        }
      }
    } else {
      // Scale.
      for (std::int64_t i = 0; i < nlono - 1; ++i) {
        const std::int32_t v = nd[i];
        const std::int32_t o = v >> 1;
        if (v < 0 || bot[o] == 0.0) {
          a[i] = 0.0;
        } else {
          a[i] = ((((betaa[o] * efielda[o]) * daa[o]) / bot[o]) * f[i]) * b[i];
        }
      }
    }
    if (nlono >= 1) af(nlono, j) = af(1, j);
  }
}

}  // namespace peltrix
