// Kernel: reproduces bvintrp of src/reference bit for bit (its exceptions too), following
// the plan of bvprep/bvfillprep.

#include "platform/simd.hpp"
#if PELTRIX_SSE2
#include <immintrin.h>
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>

#include "reference/emptynode.hpp"
#include "reference/fillnode.hpp"
#include "kernels/fillplan.hpp"
#include "kernels/kernels.hpp"
#include "platform/view.hpp"

namespace peltrix {
namespace {

constexpr std::uint64_t negative_zero_bits = 0x8000000000000000u;

// The end of a node of the quick sweep from the sum of its terms: a zero
// sum made again from all nine as written (see below).
inline void fill_node_end(const double* b, const double* d, double* e, std::int64_t o, const std::int64_t* nine,
                          double sumf, double suma, double own) {
  if (sumf == 0.0) {
    sumf = 0.0;
    for (int t = 0; t < 9; ++t) {
      const std::int64_t n = o + nine[t];
      sumf = sumf + ((b[n] * e[n]) * d[n]);
    }
  }
  const double xf = sumf / suma;
  e[o] = ((1.0 - own) * xf) + (own * e[o]);
}

// One node of the quick sweep: node o (an offset into the extended layout)
// with the nodes of its nine that have both weight and area (`terms`, in
// summing order, see fillplan.hpp).  w points at the node's values in fillw:
// its suma and, when `listed`, its own weight and the weight (unless Unit)
// and area of each of those nodes; otherwise they are read from b and d.
// Returns the number of values taken.
//
// The term of every other node of the nine is (b * e) * d with b or d +0 and
// e finite: +0 or -0.  Leaving such terms out changes a running sum only
// while it is a zero (it starts +0, and once it is not a zero, adding a zero
// keeps it), so a sum of the other terms that is not a zero is the sum of all
// nine, bit for bit.  A zero sum, whose sign may depend on the terms left
// out, is made again from all nine as written.  Without such nodes suma is 0
// and so is xf.
template <bool Unit>
inline std::int64_t fill_node_quick(const double* b, const double* d, double* e, std::int64_t o,
                                    std::uint32_t terms, bool listed, const std::int64_t* nine, const double* w) {
  const double suma = w[0];
  double xf = 0.0;
  double own;
  std::int64_t used;
  if (listed) {
    own = w[1];
    used = 2;
    if (terms != 0) {
      double sumf = 0.0;
      for (std::uint32_t m = terms; m != 0; m &= m - 1) {
        const std::int64_t n = o + nine[std::countr_zero(m)];
        if constexpr (Unit) {
          sumf = sumf + (e[n] * w[used]);
          used += 1;
        } else {
          sumf = sumf + ((w[used] * e[n]) * w[used + 1]);
          used += 2;
        }
      }
      xf = sumf;
    }
  } else {
    own = b[o];
    used = 1;
    if (terms != 0) {
      double sumf = 0.0;
      for (std::uint32_t m = terms; m != 0; m &= m - 1) {
        const std::int64_t n = o + nine[std::countr_zero(m)];
        sumf = sumf + ((b[n] * e[n]) * d[n]);
      }
      xf = sumf;
    }
  }
  if (terms != 0) {
    fill_node_end(b, d, e, o, nine, xf, suma, own);
  } else {
    e[o] = ((1.0 - own) * xf) + (own * e[o]);
  }
  return used;
}

// Two listed nodes of a row, oa and then ob, neither of them one of the
// other's nine, swept together: each lane of a packed operation gives the
// bits of the scalar one, so each node gets the sum of fill_node_quick,
// term by term in the same order.  The node with fewer terms has terms
// (+0 * e) * +0 added after its own, zeros which leave a sum that is not a
// zero as it is (and a zero sum is made again from the nine).  Since
// neither node reads the other's value, making them at once reads what
// making them one after the other reads, except for a zero sum, which is
// made again once the node before it is stored.  w: the values of the pair
// in fillw (without the weights of the terms when Unit).  Returns the number
// of values taken.
template <bool Unit>
inline std::int64_t fill_pair_quick(const double* b, const double* d, double* e, std::int64_t oa, std::int64_t ob,
                                    std::int64_t nterms, const std::int64_t* nine, const double* w) {
  constexpr std::int64_t values = fillplan::pair_term_values(Unit);
#if PELTRIX_SSE2
  __m128d sumf = _mm_setzero_pd();
  const double* t = w + 4;
  for (std::int64_t m = 0; m < nterms; ++m, t += values) {
    const fillplan::PairOffsets at = fillplan::pair_offsets(t[values - 1]);
    const __m128d ev = _mm_loadh_pd(_mm_load_sd(e + at.a), e + at.b);
    if constexpr (Unit) {
      sumf = _mm_add_pd(sumf, _mm_mul_pd(ev, _mm_loadu_pd(t)));
    } else {
      sumf = _mm_add_pd(sumf, _mm_mul_pd(_mm_mul_pd(_mm_loadu_pd(t), ev), _mm_loadu_pd(t + 2)));
    }
  }
  const __m128d suma = _mm_loadu_pd(w);
  const __m128d own = _mm_loadu_pd(w + 2);
  if (_mm_movemask_pd(_mm_cmpeq_pd(sumf, _mm_setzero_pd())) == 0) {
    const __m128d xf = _mm_div_pd(sumf, suma);
    const __m128d eo = _mm_loadh_pd(_mm_load_sd(e + oa), e + ob);
    const __m128d r = _mm_add_pd(_mm_mul_pd(_mm_sub_pd(_mm_set1_pd(1.0), own), xf), _mm_mul_pd(own, eo));
    _mm_storel_pd(e + oa, r);
    _mm_storeh_pd(e + ob, r);
  } else {
    fill_node_end(b, d, e, oa, nine, _mm_cvtsd_f64(sumf), w[0], w[2]);
    fill_node_end(b, d, e, ob, nine, _mm_cvtsd_f64(_mm_unpackhi_pd(sumf, sumf)), w[1], w[3]);
  }
#else
  // The two lanes one after the other, each with the scalar operations of
  // its lane.
  double sa = 0.0, sb = 0.0;
  const double* t = w + 4;
  for (std::int64_t m = 0; m < nterms; ++m, t += values) {
    const fillplan::PairOffsets at = fillplan::pair_offsets(t[values - 1]);
    if constexpr (Unit) {
      sa = sa + (e[at.a] * t[0]);
      sb = sb + (e[at.b] * t[1]);
    } else {
      sa = sa + ((t[0] * e[at.a]) * t[2]);
      sb = sb + ((t[1] * e[at.b]) * t[3]);
    }
  }
  if (sa != 0.0 && sb != 0.0) {
    const double xa = sa / w[0], xb = sb / w[1];
    const double ea = e[oa], eb = e[ob];
    e[oa] = ((1.0 - w[2]) * xa) + (w[2] * ea);
    e[ob] = ((1.0 - w[3]) * xb) + (w[3] * eb);
  } else {
    fill_node_end(b, d, e, oa, nine, sa, w[0], w[2]);
    fill_node_end(b, d, e, ob, nine, sb, w[1], w[3]);
  }
#endif
  return 4 + values * nterms;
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

// Whether x is a -0.0.
inline std::uint32_t negative_zero(double x) {
  return std::bit_cast<std::uint64_t>(x) == negative_zero_bits ? 1u : 0u;
}

#if PELTRIX_SSE2
// Bits of the ocean weights +0.0 (the sign bit of the product kept) or 1.0
// (every bit kept) of two neighbouring points, at the byte offsets opairs
// holds.
alignas(16) constexpr std::uint64_t weight_masks[4][2] = {
    {negative_zero_bits, negative_zero_bits},
    {~std::uint64_t{0}, negative_zero_bits},
    {negative_zero_bits, ~std::uint64_t{0}},
    {~std::uint64_t{0}, ~std::uint64_t{0}},
};

// inter * bo for two points of the quick path: with ocean weights of +0.0 and
// 1.0 only, the product keeps every bit of inter or only its sign (inter is
// finite and, being the result of a sum, never subnormal where results are
// flushed), so the weights come from two bits instead of from betao.
template <bool Bits>
inline __m128d weigh(__m128d inter, const double* b_row, const std::uint8_t* w_row, std::int64_t i) {
  if constexpr (!Bits) {
    return _mm_mul_pd(inter, _mm_loadu_pd(b_row + i));
  } else {
    const char* masks = reinterpret_cast<const char*>(weight_masks);
    return _mm_and_pd(inter, _mm_load_pd(reinterpret_cast<const double*>(masks + w_row[i / 2])));
  }
}

// Points i and i+1 of a row of a separable grid on the quick path (see
// separable_pairs); the sign bits of `negative` gather the -0.0 results.
template <bool Bits>
inline void separable_pair(const double* e_row, std::int64_t ext, const std::int32_t* ioff, const double* pbil,
                           __m128d qq, __m128d omq, const double* b_row, const std::uint8_t* w_row, double* f_row,
                           std::int64_t i, __m128d& negative) {
  const __m128d one = _mm_set1_pd(1.0);
  const double* e0 = e_row + ioff[i];
  const double* e1 = e_row + ioff[i + 1];
  const __m128d p = _mm_loadu_pd(pbil + i);
  __m128d a00, a10, a01, a11;
  if (e1 == e0 + 1) {
    // Cells side by side (the usual case): each pair of corners lies
    // side by side in its row.
    a00 = _mm_loadu_pd(e0);
    a10 = _mm_loadu_pd(e0 + 1);
    a01 = _mm_loadu_pd(e0 + ext);
    a11 = _mm_loadu_pd(e0 + ext + 1);
  } else {
    a00 = _mm_loadh_pd(_mm_load_sd(e0), e1);
    a10 = _mm_loadh_pd(_mm_load_sd(e0 + 1), e1 + 1);
    a01 = _mm_loadh_pd(_mm_load_sd(e0 + ext), e1 + ext);
    a11 = _mm_loadh_pd(_mm_load_sd(e0 + ext + 1), e1 + ext + 1);
  }
  const __m128d omp = _mm_sub_pd(one, p);
  __m128d inter = _mm_mul_pd(_mm_mul_pd(omp, omq), a00);
  inter = _mm_add_pd(inter, _mm_mul_pd(_mm_mul_pd(p, omq), a10));
  inter = _mm_add_pd(inter, _mm_mul_pd(_mm_mul_pd(qq, omp), a01));
  inter = _mm_add_pd(inter, _mm_mul_pd(_mm_mul_pd(p, qq), a11));
  const __m128d r = weigh<Bits>(inter, b_row, w_row, i);
  _mm_storeu_pd(f_row + i, r);
  negative = _mm_or_pd(negative, _mm_and_pd(_mm_cmpeq_pd(r, _mm_setzero_pd()), r));
}

// The points 0..n-1 of a row of a separable grid on the quick path, two at a
// time: cell columns ioff and weights p per point, q for the row, whose cells
// start at e_row.  Returns how many points were made (n or n - 1); the sign
// bits of `zeros` tell whether one of them is a -0.0.
template <bool Bits>
std::int64_t separable_pairs(const double* e_row, std::int64_t ext, const std::int32_t* ioff, const double* pbil,
                             double q, const double* b_row, const std::uint8_t* w_row, double* f_row,
                             std::int64_t n, __m128d& zeros) {
  const __m128d qq = _mm_set1_pd(q);
  const __m128d omq = _mm_sub_pd(_mm_set1_pd(1.0), qq);
  std::int64_t i = 0;
  for (; i + 1 < n; i += 2) separable_pair<Bits>(e_row, ext, ioff, pbil, qq, omq, b_row, w_row, f_row, i, zeros);
  return i;
}

#if PELTRIX_AVX2
// Bits of the ocean weights of four neighbouring points, as weight_masks
// holds them for two: entry 4 * (two of points 2, 3) + (two of points 0, 1).
alignas(32) constexpr auto quad_weight_masks = [] {
  std::array<std::uint64_t, 16 * 4> masks{};
  for (std::size_t m = 0; m < 16; ++m) {
    for (std::size_t k = 0; k < 4; ++k) masks[4 * m + k] = ((m >> k) & 1) != 0 ? ~std::uint64_t{0} : negative_zero_bits;
  }
  return masks;
}();

// The row's arrays for separable_quad (q, a double that the stores of
// results could alias for all the compiler knows, is passed apart).
struct SeparableRow {
  const double* e_row;
  std::int64_t ext;
  const std::int32_t* ioff;
  const double* pbil;
  const double* b_row;
  const std::uint8_t* w_row;
  double* f_row;
};

// Points i..i+3 of a row of a separable grid on the quick path, on
// processors with 256-bit operations: at once where their four cells lie
// side by side (the usual case) or where cells are skipped among them one at
// a time (an ocean a little coarser than the atmosphere), each lane of a
// packed operation giving the bits of the scalar one; otherwise two at a
// time as separable_pairs makes them.  The sign bits of `negative` and of
// `negative_pairs` gather the -0.0 results.
template <bool Bits>
__attribute__((target("avx2"))) inline void separable_quad(SeparableRow r, __m256d qq, __m256d omq, std::int64_t i,
                                                           __m256d& negative, __m128d& negative_pairs) {
  const __m256d one = _mm256_set1_pd(1.0);
  // Cell columns past those of four cells side by side from the first.
  const __m128i cols = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r.ioff + i));
  const __m128i skips =
      _mm_sub_epi32(_mm_sub_epi32(cols, _mm_shuffle_epi32(cols, 0)), _mm_setr_epi32(0, 1, 2, 3));
  const double* e0 = r.e_row + r.ioff[i];
  __m256d a00, a10, a01, a11;
  if (_mm_testz_si128(skips, skips)) {
    a00 = _mm256_loadu_pd(e0);
    a10 = _mm256_loadu_pd(e0 + 1);
    a01 = _mm256_loadu_pd(e0 + r.ext);
    a11 = _mm256_loadu_pd(e0 + r.ext + 1);
  } else if (_mm_testz_si128(skips, _mm_set1_epi32(~1))) {
    // The lanes past a skipped cell (all ones) take their corners one node
    // further on; only their own corners are read there.
    const __m256i later = _mm256_cvtepi32_epi64(_mm_sub_epi32(_mm_setzero_si128(), skips));
    const __m256d r1 = _mm256_loadu_pd(e0 + 1);
    const __m256d r2 = _mm256_loadu_pd(e0 + r.ext + 1);
    a00 = _mm256_blendv_pd(_mm256_loadu_pd(e0), r1, _mm256_castsi256_pd(later));
    a10 = _mm256_blendv_pd(r1, _mm256_maskload_pd(e0 + 2, later), _mm256_castsi256_pd(later));
    a01 = _mm256_blendv_pd(_mm256_loadu_pd(e0 + r.ext), r2, _mm256_castsi256_pd(later));
    a11 = _mm256_blendv_pd(r2, _mm256_maskload_pd(e0 + r.ext + 2, later), _mm256_castsi256_pd(later));
  } else {
    const __m128d q2 = _mm256_castpd256_pd128(qq), omq2 = _mm256_castpd256_pd128(omq);
    separable_pair<Bits>(r.e_row, r.ext, r.ioff, r.pbil, q2, omq2, r.b_row, r.w_row, r.f_row, i, negative_pairs);
    separable_pair<Bits>(r.e_row, r.ext, r.ioff, r.pbil, q2, omq2, r.b_row, r.w_row, r.f_row, i + 2, negative_pairs);
    return;
  }
  const __m256d p = _mm256_loadu_pd(r.pbil + i);
  const __m256d omp = _mm256_sub_pd(one, p);
  __m256d inter = _mm256_mul_pd(_mm256_mul_pd(omp, omq), a00);
  inter = _mm256_add_pd(inter, _mm256_mul_pd(_mm256_mul_pd(p, omq), a10));
  inter = _mm256_add_pd(inter, _mm256_mul_pd(_mm256_mul_pd(qq, omp), a01));
  inter = _mm256_add_pd(inter, _mm256_mul_pd(_mm256_mul_pd(p, qq), a11));
  __m256d v;
  if constexpr (Bits) {
    const std::size_t m = static_cast<std::size_t>((r.w_row[i / 2] >> 4) | ((r.w_row[i / 2 + 1] >> 4) << 2));
    v = _mm256_and_pd(inter, _mm256_load_pd(reinterpret_cast<const double*>(quad_weight_masks.data() + 4 * m)));
  } else {
    v = _mm256_mul_pd(inter, _mm256_loadu_pd(r.b_row + i));
  }
  _mm256_storeu_pd(r.f_row + i, v);
  negative = _mm256_or_pd(negative, _mm256_and_pd(_mm256_cmp_pd(v, _mm256_setzero_pd(), _CMP_EQ_OQ), v));
}

// separable_pairs four points at a time (separable_quad).
template <bool Bits>
__attribute__((target("avx2"))) std::int64_t separable_quads(SeparableRow r, double q, std::int64_t n,
                                                             __m128d& zeros) {
  const __m256d qq = _mm256_set1_pd(q);
  const __m256d omq = _mm256_sub_pd(_mm256_set1_pd(1.0), qq);
  __m256d negative = _mm256_setzero_pd();
  __m128d negative_pairs = zeros;
  std::int64_t i = 0;
  for (; i + 3 < n; i += 4) separable_quad<Bits>(r, qq, omq, i, negative, negative_pairs);
  const __m128d q2 = _mm256_castpd256_pd128(qq), omq2 = _mm256_castpd256_pd128(omq);
  for (; i + 1 < n; i += 2) {
    separable_pair<Bits>(r.e_row, r.ext, r.ioff, r.pbil, q2, omq2, r.b_row, r.w_row, r.f_row, i, negative_pairs);
  }
  zeros = _mm_or_pd(negative_pairs, _mm_or_pd(_mm256_castpd256_pd128(negative), _mm256_extractf128_pd(negative, 1)));
  return i;
}

#endif

// separable_pairs, four points at a time when `width` allows.
template <bool Bits>
std::int64_t separable_row(int width, const double* e_row, std::int64_t ext, const std::int32_t* ioff,
                           const double* pbil, double q, const double* b_row, const std::uint8_t* w_row,
                           double* f_row, std::int64_t n, __m128d& zeros) {
#if PELTRIX_AVX2
  if (width >= 4) return separable_quads<Bits>({e_row, ext, ioff, pbil, b_row, w_row, f_row}, q, n, zeros);
#else
  (void)width;
#endif
  return separable_pairs<Bits>(e_row, ext, ioff, pbil, q, b_row, w_row, f_row, n, zeros);
}

#endif

// The points of the plan where an empty corner has a non-zero weight, made
// again once the field is swept, as bvintrp makes them (corner_value), over
// what the interpolation of their rows gave; point nlono of a row copies
// point 1.  Tells whether one of them is a -0.0.
bool special_points(const BilinearPlan& plan, std::int64_t nlono, std::int64_t ext, const double* efielda,
                    const double* betao, double* fieldi) {
  std::uint32_t neg = 0;
  for (std::int64_t s = 0; s < plan.nspecial; ++s) {
    const std::int32_t* entry = plan.special + 3 * s;
    const std::int64_t k = entry[0];
    const std::int64_t cell = entry[1];
    const auto empty = static_cast<unsigned>(entry[2]);
    const std::int64_t i0 = k % nlono;
    const double p = plan.sep ? plan.pbil[i0] : plan.pbil[k];
    const double q = plan.sep ? plan.qbil[k / nlono] : plan.qbil[k];
    const std::int64_t at[4] = {cell, cell + 1, cell + ext, cell + ext + 1};
    double a[4];
    double own[4];
    for (unsigned c = 0; c < 4; ++c) {
      a[c] = efielda[at[c]];
      own[c] = (empty >> c & 1u) != 0 ? plan.eown[at[c]] : 0.0;
    }
    const double r = corner_value(p, q, a, empty, own) * betao[k];
    fieldi[k] = r;
    if (i0 == 0) fieldi[k + nlono - 1] = r;
    neg |= negative_zero(r);
  }
  return neg != 0;
}

}  // namespace

// bvintrp for one record with the plan of bvprep.
//
// Stage 1 extends the field and at the same time tells whether every value is
// +0 or a normal number of magnitude below bvfill_fmax.  When it is and
// fillok holds, the record takes the quick path: the sweep passes over the
// nodes of weight exactly 1, where it would compute (1 - 1) * xf + 1 * e =
// (+-0) + e, which is e itself because xf is then finite and e is not -0 nor
// subnormal; and since no operation of stages 2 and 4 can then raise an
// exception, the interpolation handles two points at a time (each lane of a
// packed operation gives the bits of the scalar one), and each ocean row as
// soon as the atmosphere rows it uses are swept, while they are still in the
// cache.  Any other record is swept and interpolated point by point as
// bvintrp does.
void bvintrpq(const double* fielda, std::int64_t nlona, std::int64_t nlata, std::int64_t nlono,
              std::int64_t nlato, const BilinearPlan& plan, const double* betao, const double* betaa,
              const double* daa, bool plus_zero, Checked checked, double* fieldi, double* efielda, bool& fineg) {
  fineg = false;
  if (nlona < 2 || nlata < 1) return;

  const View2<const double> fa{fielda, 1, nlona, 1, nlata};
  const View2<double> ef{efielda, 0, nlona, 0, nlata + 1};
  const View2<const double> ba{betaa, 0, nlona, 0, nlata + 1};
  const View2<const double> dsum{daa, 0, nlona, 0, nlata + 1};
  const View2<const double> pb{plan.pbil, 1, nlono, 1, nlato};
  const View2<const double> qb{plan.qbil, 1, nlono, 1, nlato};
  const View2<const std::int32_t> off{plan.ioff, 1, nlono, 1, nlato};
  const View2<const double> bo{betao, 1, nlono, 1, nlato};
  const View2<double> fi{fieldi, 1, nlono, 1, nlato};
  const View1<const fillplan::Entry> fill{plan.fillnode, 1, plan.nfill};
  const std::int64_t ext = nlona + 1;  // row length of the extended layout

  // 1. Extension, and the check of the values.  The values are copied from
  // fielda or, without it, already stand in their rows of efielda.
  // From the last row to the first, so that the rows the sweep starts with
  // are the ones still in the cache.  A caller that had the rows checked as
  // they were read says how that went.
  bool bad = checked == Checked::some_not;
  if (checked == Checked::not_yet) {
    for (std::int64_t j = nlata; j >= 1; --j) {
      bad = bvcheck(fielda != nullptr ? &fa(1, j) : nullptr, &ef(1, j), nlona, plus_zero) || bad;
    }
  }
  // The halo: copies of the values just made.
  for (std::int64_t j = 1; j <= nlata; ++j) ef(0, j) = ef(nlona - 1, j);
  for (std::int64_t i = 0; i <= nlona; ++i) {
    ef(i, 0) = ef(i, 1);
    ef(i, nlata + 1) = ef(i, nlata);
  }
  const bool quick = plan.fillok && !bad;
  // The own values of the empty nodes that the interpolation or the
  // conservation will take, before the fill makes them 0.
  for (std::int64_t k = 0; k < plan.nown; ++k) plan.eown[plan.own[k]] = efielda[plan.own[k]];

  // 4. Interpolation of ocean row j with the weights of bvprep; a point it
  // left unplaced (offset -1) gets 0.  The weights and cell offsets of the
  // row's points come either from the full arrays or, on a separable grid,
  // from the per-column arrays and the row's own q and row offset.  The
  // points of the plan's special list are left at 0 here: special_points
  // makes them once the field is swept, and their plain value, which is
  // never kept, must not raise an exception that bvintrp would not (an
  // infinite ocean weight times the 0 of an empty corner).  So the row is
  // made in the pieces between its special points.  Tells whether the row
  // holds a -0.0.
  const std::int64_t pairs = (nlono + 1) / 2;
  auto interpolate_row = [&](std::int64_t j) {
    const double* b_row = &bo(1, j);
    const std::uint8_t* w_row = quick && plan.obinary ? plan.opairs + (j - 1) * pairs : nullptr;
    double* f_row = &fi(1, j);
    const std::int64_t n = nlono - 1;  // points 1 .. nlono-1 of the row
    const std::int64_t row_first = (j - 1) * nlono;
    std::uint32_t neg = 0;  // a point made one by one is a -0.0
#if PELTRIX_SSE2
    const __m128d one = _mm_set1_pd(1.0);
    const __m128d zero = _mm_setzero_pd();
    __m128d zeros = zero;  // sign bits: the packed loops made a -0.0
#else
    (void)w_row;
#endif
    // The first special point of the row: the list is in the order of the
    // ocean field.
    std::int64_t s = 0;
    {
      std::int64_t hi = plan.nspecial;
      while (s < hi) {
        const std::int64_t mid = s + (hi - s) / 2;
        if (plan.special[3 * mid] < row_first) {
          s = mid + 1;
        } else {
          hi = mid;
        }
      }
    }
    for (std::int64_t a = 0;;) {
      const std::int64_t b =
          s < plan.nspecial && plan.special[3 * s] < row_first + n ? plan.special[3 * s] - row_first : n;
      std::int64_t i = a;  // points a .. b-1, the packed loops first
      // The bits of the ocean weights go by pairs of the row: a piece that
      // starts at an odd point multiplies by the weights themselves.
      const std::uint8_t* w_piece = w_row != nullptr && a % 2 == 0 ? w_row + a / 2 : nullptr;
      if (plan.sep) {
        const double q = plan.qbil[j - 1];
        const double* e_row = efielda + plan.irow[j - 1];
        const double* pbil = plan.pbil;
        const std::int32_t* ioff = plan.ioff;
#if PELTRIX_SSE2
        if (quick) {
          i += w_piece != nullptr ? separable_row<true>(plan.width, e_row, ext, ioff + a, pbil + a, q, b_row + a,
                                                        w_piece, f_row + a, b - a, zeros)
                                  : separable_row<false>(plan.width, e_row, ext, ioff + a, pbil + a, q, b_row + a,
                                                         w_piece, f_row + a, b - a, zeros);
        }
#endif
        for (std::int64_t k = i; k < b; ++k) f_row[k] = interpolate(e_row + ioff[k], ext, pbil[k], q, b_row[k]);
      } else {
        const double* p_row = &pb(1, j);
        const double* q_row = &qb(1, j);
        const std::int32_t* o_row = &off(1, j);
#if PELTRIX_SSE2
        if (quick) {
          for (; i + 1 < b; i += 2) {
            const std::int32_t o0 = o_row[i];
            const std::int32_t o1 = o_row[i + 1];
            if (o0 < 0 || o1 < 0) {
              f_row[i] = o0 < 0 ? 0.0 : interpolate(efielda + o0, ext, p_row[i], q_row[i], b_row[i]);
              f_row[i + 1] =
                  o1 < 0 ? 0.0 : interpolate(efielda + o1, ext, p_row[i + 1], q_row[i + 1], b_row[i + 1]);
              neg |= negative_zero(f_row[i]) | negative_zero(f_row[i + 1]);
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
            const __m128d r = w_piece != nullptr ? weigh<true>(inter, b_row, w_row, i)
                                                 : weigh<false>(inter, b_row, w_row, i);
            _mm_storeu_pd(f_row + i, r);
            zeros = _mm_or_pd(zeros, _mm_and_pd(_mm_cmpeq_pd(r, zero), r));
          }
        }
#endif
        for (std::int64_t k = i; k < b; ++k) {
          const std::int32_t o = o_row[k];
          f_row[k] = o < 0 ? 0.0 : interpolate(efielda + o, ext, p_row[k], q_row[k], b_row[k]);
        }
      }
      // The points the packed loops did not make, while they are in the cache.
      for (std::int64_t k = i; k < b; ++k) neg |= negative_zero(f_row[k]);
      if (b == n) break;
      f_row[b] = 0.0;  // a special point
      a = b + 1;
      ++s;
    }
    // Point nlono copies point 1 (special_points copies it again where point
    // 1 is special).
    if (nlono >= 1) fi(nlono, j) = fi(1, j);
#if PELTRIX_SSE2
    neg |= _mm_movemask_pd(zeros) != 0 ? 1u : 0u;
#endif
    return neg != 0;
  };

  if (quick) {
    // 2. Land fill, in place, row by row, following the plan; after each row
    // its halo column and repeat column are refreshed before the next row
    // reads them.  3. The halo rows are made from rows 1 and nlata once
    // those are swept.  4. Each ocean row is interpolated once the rows it
    // uses are final.
    std::int64_t k = 1;
    std::int64_t next = 0;
    const double* w = plan.fillw;  // the values of the next entry
    // Offsets of a node's nine from the node, in summing order.
    const std::int64_t nine[9] = {-ext - 1, -ext, -ext + 1, -1, 0, 1, ext - 1, ext, ext + 1};
    // The entries of the nodes before row_end.
    auto sweep = [&]<bool Unit>(std::int64_t row_end) {
      for (; k <= plan.nfill; ++k) {
        const fillplan::Entry v = fill(k);
        const std::int64_t o = fillplan::offset(v);
        if (o >= row_end) break;
        if ((v & fillplan::run) != 0) {
          std::fill_n(efielda + o, fillplan::run_length(v), 0.0);
          continue;
        }
        if ((v & fillplan::paired) != 0) {
          const fillplan::Entry second = fill(k + 1);
          const std::int64_t nterms = std::max(fillplan::terms_of(v), fillplan::terms_of(second));
          w += fill_pair_quick<Unit>(betaa, daa, efielda, o, fillplan::offset(second), nterms, nine, w);
          ++k;
          continue;
        }
        w += fill_node_quick<Unit>(betaa, daa, efielda, o, fillplan::terms(v), (v & fillplan::listed) != 0, nine,
                                   w);
      }
    };
    for (std::int64_t j = 1; j <= nlata; ++j) {
      const std::int64_t row_end = (j + 1) * ext;
      if (plan.unit) {
        sweep.template operator()<true>(row_end);
      } else {
        sweep.template operator()<false>(row_end);
      }
      ef(0, j) = ef(nlona - 1, j);
      ef(nlona, j) = ef(1, j);
      if (j == 1) {
        for (std::int64_t i = 0; i <= nlona; ++i) ef(i, 0) = ef(i, 1);
      }
      if (j == nlata) {
        for (std::int64_t i = 0; i <= nlona; ++i) ef(i, nlata + 1) = ef(i, nlata);
      }
      for (; next < nlato && plan.oneed[plan.orow[next] - 1] <= j; ++next) {
        fineg = interpolate_row(plan.orow[next]) || fineg;
      }
    }
    fineg = special_points(plan, nlono, ext, efielda, betao, fieldi) || fineg;
    return;
  }

  // 2. Land fill, in place, row by row, as bvintrp sweeps.
  for (std::int64_t j = 1; j <= nlata; ++j) {
    const double* brow[3] = {&ba(0, j - 1), &ba(0, j), &ba(0, j + 1)};
    const double* drow[3] = {&dsum(0, j - 1), &dsum(0, j), &dsum(0, j + 1)};
    double* e0 = &ef(0, j);
    const double* erow[3] = {&ef(0, j - 1), e0, &ef(0, j + 1)};
    for (std::int64_t i = 1; i <= nlona - 1; ++i) fill_node(brow, drow, erow, e0, brow[1], i);
    e0[0] = e0[nlona - 1];
    e0[nlona] = e0[1];
  }

  // 3. Halo rows from the swept field.
  for (std::int64_t i = 0; i <= nlona; ++i) {
    ef(i, 0) = ef(i, 1);
    ef(i, nlata + 1) = ef(i, nlata);
  }

  // 4. Interpolation, row by row.
  for (std::int64_t j = 1; j <= nlato; ++j) fineg = interpolate_row(j) || fineg;
  fineg = special_points(plan, nlono, ext, efielda, betao, fieldi) || fineg;
}

}  // namespace peltrix
