#include <emmintrin.h>

#include <bit>
#include <cstdint>

#include "grid/fillnode.hpp"
#include "grid/grid.hpp"
#include "platform/view.hpp"

namespace peltrix {
namespace {

// Upper halves of the bit patterns of the smallest normal number and of the
// bound on the values of the quick path.
constexpr std::int32_t min_normal_hi = 0x00100000;
constexpr auto fmax_hi = static_cast<std::int32_t>(std::bit_cast<std::uint64_t>(bvfill_fmax) >> 32);
constexpr std::uint64_t negative_zero_bits = 0x8000000000000000u;

// The same for node o (an offset into the extended layout) on the quick path,
// with the node's suma from bvprep.  The term of the western neighbour, the
// node swept just before, is (b * e) * d; when that neighbour's b or d is +0
// (zero_west, marked by bvprep) the term is +0 or -0 for every finite e, and
// adding it leaves the running sum as it is unless the sum is -0.  The e of
// the term is then read from node o itself, which is finite and not yet
// written, so that the sweep need not wait for the neighbour's new value; a
// running sum of -0 takes the neighbour's own e, as written.
inline void fill_node_quick(const double* b, const double* d, double* e, std::int64_t o, bool zero_west,
                            std::int64_t ext, double suma) {
  if (suma == 0.0) {
    // No neighbour has both weight and area (inside a continent): xf is 0,
    // and the sum of the terms, which cannot raise anything here, is not
    // needed.
    e[o] = ((1.0 - b[o]) * 0.0) + (b[o] * e[o]);
    return;
  }
  const std::int64_t s = o - ext;  // the node south of o
  const std::int64_t n = o + ext;  // and north of it
  const std::int64_t w = o - 1;
  double sumf = 0.0;
  sumf = sumf + ((b[s - 1] * e[s - 1]) * d[s - 1]);
  sumf = sumf + ((b[s] * e[s]) * d[s]);
  sumf = sumf + ((b[s + 1] * e[s + 1]) * d[s + 1]);
  const std::int64_t ew = zero_west && std::bit_cast<std::uint64_t>(sumf) != negative_zero_bits ? o : w;
  sumf = sumf + ((b[w] * e[ew]) * d[w]);
  sumf = sumf + ((b[o] * e[o]) * d[o]);
  sumf = sumf + ((b[o + 1] * e[o + 1]) * d[o + 1]);
  sumf = sumf + ((b[n - 1] * e[n - 1]) * d[n - 1]);
  sumf = sumf + ((b[n] * e[n]) * d[n]);
  sumf = sumf + ((b[n + 1] * e[n + 1]) * d[n + 1]);
  const double xf = (suma == 0.0) ? 0.0 : (sumf / suma);
  e[o] = ((1.0 - b[o]) * xf) + (b[o] * e[o]);
}

// One ocean point of the interpolation, exactly as bvintrp makes it.
inline double interpolate(const double* e, std::int64_t ext, double p, double q, double bo) {
  const double a00 = e[0];
  const double a10 = e[1];
  const double a01 = e[ext];
  const double a11 = e[ext + 1];
  const double inter = (((((1.0 - p) * (1.0 - q)) * a00) + ((p * (1.0 - q)) * a10)) + ((q * (1.0 - p)) * a01)) +
                       ((p * q) * a11);
  return inter * bo;
}

}  // namespace

// bvintrp for one record with the geometry of bvprep.
//
// With plus_zero every -0.0 of fielda is taken as +0.0 (as a reader of whole
// values makes it); fineg tells whether fieldi holds a -0.0 (a writer of
// whole values must make it +0.0).
//
// Stage 1 copies the field and at the same time tells whether every value is
// +0 or a normal number of magnitude below bvfill_fmax.  When it is and
// fillok holds, the record takes the quick path: the sweep passes over the
// nodes of weight exactly 1, where it would compute (1 - 1) * xf + 1 * e =
// (+-0) + e, which is e itself because xf is then finite and e is not -0 nor
// subnormal; and since no operation of stages 2 and 4 can then raise an
// exception, the interpolation handles two points at a time (each lane of a
// packed operation gives the bits of the scalar one).  Any other record is
// swept and interpolated point by point as bvintrp does.
void bvintrpq(const double* fielda, std::int64_t nlona, std::int64_t nlata, std::int64_t nlono,
              std::int64_t nlato, const double* pbil, const double* qbil, const std::int32_t* ioff,
              const std::int32_t* irow, bool sep, const std::int32_t* fillnode, const double* fillsuma,
              std::int64_t nfill, bool fillok, const double* betao, const double* betaa, const double* daa,
              bool plus_zero, double* fieldi, double* efielda, bool& fineg) {
  fineg = false;
  if (nlona < 2 || nlata < 1) return;

  const View2<const double> fa{fielda, 1, nlona, 1, nlata};
  const View2<double> ef{efielda, 0, nlona, 0, nlata + 1};
  const View2<const double> ba{betaa, 0, nlona, 0, nlata + 1};
  const View2<const double> dsum{daa, 0, nlona, 0, nlata + 1};
  const View2<const double> pb{pbil, 1, nlono, 1, nlato};
  const View2<const double> qb{qbil, 1, nlono, 1, nlato};
  const View2<const std::int32_t> off{ioff, 1, nlono, 1, nlato};
  const View2<const double> bo{betao, 1, nlono, 1, nlato};
  const View2<double> fi{fieldi, 1, nlono, 1, nlato};
  const View1<const std::int32_t> plan{fillnode, 1, nfill};
  const View1<const double> plan_suma{fillsuma, 1, nfill};
  const std::int64_t ext = nlona + 1;  // row length of the extended layout

  // 1. Extension, and the check of the values: +0, or a normal number below
  // the bound, told by the upper half of its bits (so that the loop runs on
  // packed 32-bit operations): -0 and the subnormals lie below the smallest
  // normal, infinities and NaNs above the bound.
  // With plus_zero a -0.0 of fielda is copied as +0.0.
  const std::uint32_t clear_negative_zero = plus_zero ? 1u : 0u;
  std::uint32_t bad = 0;
  for (std::int64_t j = 1; j <= nlata; ++j) {
    const double* src = &fa(1, j);
    double* dst = &ef(1, j);
    for (std::int64_t i = 0; i < nlona; ++i) {
      std::uint64_t u = std::bit_cast<std::uint64_t>(src[i]);
      auto hi = static_cast<std::uint32_t>(u >> 32);
      const auto lo = static_cast<std::uint32_t>(u);
      const std::uint32_t negative_zero =
          static_cast<std::uint32_t>(hi == 0x80000000u) & static_cast<std::uint32_t>(lo == 0u) & clear_negative_zero;
      hi &= ~(negative_zero << 31);
      u = (static_cast<std::uint64_t>(hi) << 32) | lo;
      dst[i] = std::bit_cast<double>(u);
      const auto mag = static_cast<std::int32_t>(hi & 0x7fffffffu);
      const bool good = (hi | lo) == 0 || (mag >= min_normal_hi && mag < fmax_hi);
      bad |= good ? 0u : 1u;
    }
  }
  // The halo: copies of the values just made.
  for (std::int64_t j = 1; j <= nlata; ++j) ef(0, j) = ef(nlona - 1, j);
  for (std::int64_t i = 0; i <= nlona; ++i) {
    ef(i, 0) = ef(i, 1);
    ef(i, nlata + 1) = ef(i, nlata);
  }
  const bool quick = fillok && bad == 0;

  // 2. Land fill, in place, row by row; after each row its halo column and
  // repeat column are refreshed before the next row reads them.
  if (quick) {
    std::int64_t k = 1;
    for (std::int64_t j = 1; j <= nlata; ++j) {
      const std::int64_t row_end = (j + 1) * ext;
      for (; k <= nfill; ++k) {
        // A negative entry marks a node whose western neighbour has b or d +0.
        const std::int64_t v = plan(k);
        const std::int64_t o = v < 0 ? -v : v;
        if (o >= row_end) break;
        fill_node_quick(betaa, daa, efielda, o, v < 0, ext, plan_suma(k));
      }
      ef(0, j) = ef(nlona - 1, j);
      ef(nlona, j) = ef(1, j);
    }
  } else {
    for (std::int64_t j = 1; j <= nlata; ++j) {
      const double* brow[3] = {&ba(0, j - 1), &ba(0, j), &ba(0, j + 1)};
      const double* drow[3] = {&dsum(0, j - 1), &dsum(0, j), &dsum(0, j + 1)};
      double* e0 = &ef(0, j);
      const double* erow[3] = {&ef(0, j - 1), e0, &ef(0, j + 1)};
      for (std::int64_t i = 1; i <= nlona - 1; ++i) fill_node(brow, drow, erow, e0, brow[1], i);
      e0[0] = e0[nlona - 1];
      e0[nlona] = e0[1];
    }
  }

  // 3. Halo rows from the swept field.
  for (std::int64_t i = 0; i <= nlona; ++i) {
    ef(i, 0) = ef(i, 1);
    ef(i, nlata + 1) = ef(i, nlata);
  }

  // 4. Interpolation with the weights of bvprep; a point it left unplaced
  // (offset -1) gets 0.  Per row: the weights and cell offsets of its points,
  // either from the full arrays or, on a separable grid, from the per-column
  // arrays and the row's own q and row offset.
  const __m128d one = _mm_set1_pd(1.0);
  for (std::int64_t j = 1; j <= nlato; ++j) {
    const double* b_row = &bo(1, j);
    double* f_row = &fi(1, j);
    const std::int64_t n = nlono - 1;  // points 1 .. nlono-1 of the row
    std::int64_t i = 0;
    if (sep) {
      // Every point is interpolated.
      const double q = qbil[j - 1];
      const double* e_row = efielda + irow[j - 1];
      if (quick) {
        const __m128d qq = _mm_set1_pd(q);
        const __m128d omq = _mm_sub_pd(one, qq);
        for (; i + 1 < n; i += 2) {
          const double* e0 = e_row + ioff[i];
          const double* e1 = e_row + ioff[i + 1];
          const __m128d p = _mm_loadu_pd(pbil + i);
          const __m128d a00 = _mm_loadh_pd(_mm_load_sd(e0), e1);
          const __m128d a10 = _mm_loadh_pd(_mm_load_sd(e0 + 1), e1 + 1);
          const __m128d a01 = _mm_loadh_pd(_mm_load_sd(e0 + ext), e1 + ext);
          const __m128d a11 = _mm_loadh_pd(_mm_load_sd(e0 + ext + 1), e1 + ext + 1);
          const __m128d omp = _mm_sub_pd(one, p);
          __m128d inter = _mm_mul_pd(_mm_mul_pd(omp, omq), a00);
          inter = _mm_add_pd(inter, _mm_mul_pd(_mm_mul_pd(p, omq), a10));
          inter = _mm_add_pd(inter, _mm_mul_pd(_mm_mul_pd(qq, omp), a01));
          inter = _mm_add_pd(inter, _mm_mul_pd(_mm_mul_pd(p, qq), a11));
          _mm_storeu_pd(f_row + i, _mm_mul_pd(inter, _mm_loadu_pd(b_row + i)));
        }
      }
      for (; i < n; ++i) f_row[i] = interpolate(e_row + ioff[i], ext, pbil[i], q, b_row[i]);
    } else {
      const double* p_row = &pb(1, j);
      const double* q_row = &qb(1, j);
      const std::int32_t* o_row = &off(1, j);
      if (quick) {
        for (; i + 1 < n; i += 2) {
          const std::int32_t o0 = o_row[i];
          const std::int32_t o1 = o_row[i + 1];
          if (o0 < 0 || o1 < 0) {
            f_row[i] = o0 < 0 ? 0.0 : interpolate(efielda + o0, ext, p_row[i], q_row[i], b_row[i]);
            f_row[i + 1] = o1 < 0 ? 0.0 : interpolate(efielda + o1, ext, p_row[i + 1], q_row[i + 1], b_row[i + 1]);
            continue;
          }
          const double* e0 = efielda + o0;
          const double* e1 = efielda + o1;
          const __m128d p = _mm_loadu_pd(p_row + i);
          const __m128d q = _mm_loadu_pd(q_row + i);
          const __m128d a00 = _mm_loadh_pd(_mm_load_sd(e0), e1);
          const __m128d a10 = _mm_loadh_pd(_mm_load_sd(e0 + 1), e1 + 1);
          const __m128d a01 = _mm_loadh_pd(_mm_load_sd(e0 + ext), e1 + ext);
          const __m128d a11 = _mm_loadh_pd(_mm_load_sd(e0 + ext + 1), e1 + ext + 1);
          const __m128d omp = _mm_sub_pd(one, p);
          const __m128d omq = _mm_sub_pd(one, q);
          __m128d inter = _mm_mul_pd(_mm_mul_pd(omp, omq), a00);
          inter = _mm_add_pd(inter, _mm_mul_pd(_mm_mul_pd(p, omq), a10));
          inter = _mm_add_pd(inter, _mm_mul_pd(_mm_mul_pd(q, omp), a01));
          inter = _mm_add_pd(inter, _mm_mul_pd(_mm_mul_pd(p, q), a11));
          _mm_storeu_pd(f_row + i, _mm_mul_pd(inter, _mm_loadu_pd(b_row + i)));
        }
      }
      for (; i < n; ++i) {
        const std::int32_t o = o_row[i];
        f_row[i] = o < 0 ? 0.0 : interpolate(efielda + o, ext, p_row[i], q_row[i], b_row[i]);
      }
    }
    if (nlono >= 1) fi(nlono, j) = fi(1, j);
    // Whether the row holds a -0.0, while it is in the cache.
    std::uint32_t neg = 0;
    for (std::int64_t k = 0; k < nlono; ++k) {
      const std::uint64_t u = std::bit_cast<std::uint64_t>(f_row[k]);
      neg |= static_cast<std::uint32_t>(static_cast<std::uint32_t>(u >> 32) == 0x80000000u) &
             static_cast<std::uint32_t>(static_cast<std::uint32_t>(u) == 0u);
    }
    fineg = fineg || neg != 0;
  }
}

}  // namespace peltrix
