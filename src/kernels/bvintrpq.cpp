// Kernel: reproduces bvintrp of src/reference bit for bit (its exceptions too), following
// the plan of bvprep/bvfillprep.


#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "reference/emptynode.hpp"
#include "reference/fillnode.hpp"
#include "kernels/fillplan.hpp"
#include "kernels/kernels.hpp"
#include "platform/lanes.hpp"
#include "platform/simd.hpp"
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
  using L = Lanes<2>;
  constexpr std::int64_t values = fillplan::pair_term_values(Unit);
  L sumf = L::broadcast(0.0);
  const double* t = w + 4;
  for (std::int64_t m = 0; m < nterms; ++m, t += values) {
    const fillplan::PairOffsets at = fillplan::pair_offsets(t[values - 1]);
    const L ev = L::gather([&](int k) { return e[k == 0 ? at.a : at.b]; });
    if constexpr (Unit) {
      sumf = sumf + (ev * L::load(t));
    } else {
      sumf = sumf + ((L::load(t) * ev) * L::load(t + 2));
    }
  }
  if (!any_zero(sumf)) {
    const L own = L::load(w + 2);
    const L xf = sumf / L::load(w);
    const L eo = L::gather([&](int k) { return e[k == 0 ? oa : ob]; });
    const L r = ((L::broadcast(1.0) - own) * xf) + (own * eo);
    e[oa] = r[0];
    e[ob] = r[1];
  } else {
    fill_node_end(b, d, e, oa, nine, sumf[0], w[0], w[2]);
    fill_node_end(b, d, e, ob, nine, sumf[1], w[1], w[3]);
  }
  return 4 + values * nterms;
}

// The bilinear value of as many points as L has lanes, exactly as bvintrp
// makes it: weights p and q, omq = 1 - q, corners a00, a10, a01, a11.
template <class L>
[[gnu::always_inline]] inline L bilinear(const L& p, const L& q, const L& omq, const L& a00, const L& a10, const L& a01,
                                          const L& a11) {
  const L omp = L::broadcast(1.0) - p;
  return ((((omp * omq) * a00) + ((p * omq) * a10)) + ((q * omp) * a01)) + ((p * q) * a11);
}

// One ocean point of the interpolation, exactly as bvintrp makes it.
inline double interpolate(const double* e, std::int64_t ext, double p, double q, double bo) {
  using L = Lanes<1>;
  const L inter = bilinear(L{p}, L{q}, L{1.0 - q}, L{e[0]}, L{e[1]}, L{e[ext]}, L{e[ext + 1]});
  return inter.v * bo;
}

// Whether x is a -0.0.
inline std::uint32_t negative_zero(double x) {
  return std::bit_cast<std::uint64_t>(x) == negative_zero_bits ? 1u : 0u;
}

// Bits of the ocean weights +0.0 (the sign bit of the product kept) or 1.0
// (every bit kept) of N neighbouring points: entry m, N values, for the
// points whose weight is 1.0 given by the bits of m.
template <int N>
alignas(8 * N) constexpr auto weight_masks = [] {
  std::array<std::uint64_t, (std::size_t{1} << N) * N> masks{};
  for (std::size_t m = 0; m < (std::size_t{1} << N); ++m) {
    for (std::size_t k = 0; k < N; ++k) masks[N * m + k] = ((m >> k) & 1) != 0 ? ~std::uint64_t{0} : negative_zero_bits;
  }
  return masks;
}();

// inter * bo for N points i.. of the quick path: with ocean weights of +0.0
// and 1.0 only, the product keeps every bit of inter or only its sign (inter
// is finite and, being the result of a sum, never subnormal where results
// are flushed), so the weights come from their bits in opairs (w_row, the
// row's pairs) instead of from betao.
template <class L, bool Bits>
[[gnu::always_inline]] inline L weigh(const L& inter, const double* b_row, const std::uint8_t* w_row, std::int64_t i) {
  constexpr int n = L::width;
  if constexpr (!Bits) {
    return inter * L::load(b_row + i);
  } else if constexpr (n == 1) {
    const std::size_t m = static_cast<std::size_t>((w_row[i / 2] >> (4 + i % 2)) & 1);
    return and_bits(inter, L::load_bits(weight_masks<1>.data() + m));
  } else {
    std::size_t m = 0;
    for (int h = 0; h < n / 2; ++h) m |= static_cast<std::size_t>(w_row[i / 2 + h] >> 4) << (2 * h);
    return and_bits(inter, L::load_bits(weight_masks<n>.data() + n * m));
  }
}

// A row of the interpolation on the quick path: the cell of point k at
// offset ioff[k] from e_row (ext values a row of the extended layout), with
// weights pbil[k] and qbil[k] or, on a separable grid (Sep), qbil[0] for
// the whole row; b_row and w_row its ocean weights.
struct QuickRow {
  const double* e_row;
  std::int64_t ext;
  const std::int32_t* ioff;
  const double* pbil;
  const double* qbil;
  const double* b_row;
  const std::uint8_t* w_row;
  double* f_row;
};

// Points i.. of a quick row, as many as L has lanes, each lane giving the
// bits of interpolate; the sign bits of `negative` gather the -0.0 results.
// The corners of cells side by side (the usual case) are loaded side by
// side; so are those of cells where some are skipped one at a time (an ocean
// a little coarser than the atmosphere), the lanes past a skipped cell
// taking theirs one node further on (the last lane is one of them, so
// nothing is read beyond its corners); those of other cells lane by lane.
// A point left unplaced (offset -1) is left to the caller.
// How the cells of n points lie: side by side, with cells skipped one at a
// time (the last point past a skipped one), or otherwise.
enum class Cells { side, skips, apart };

#if PELTRIX_SSE2
// n cell offsets as one vector, and as whole 64-bit words.
template <int n>
struct OffsetVectors;
template <>
struct OffsetVectors<2> {
  typedef std::int32_t Offsets __attribute__((vector_size(8)));
  typedef std::uint64_t Words __attribute__((vector_size(8)));
};
template <>
struct OffsetVectors<4> {
  typedef std::int32_t Offsets __attribute__((vector_size(16)));
  typedef std::uint64_t Words __attribute__((vector_size(16)));
};
#endif

template <int n>
[[gnu::always_inline]] inline Cells cells_of(const std::int32_t* o) {
  if constexpr (n == 1) {
    return Cells::side;
  } else {
#if PELTRIX_SSE2
    // All n offsets at once: d[k] = o[k] - o[0] - k, tested as whole words.
    using Offsets = typename OffsetVectors<n>::Offsets;
    using Words = typename OffsetVectors<n>::Words;
    Offsets c;
    std::memcpy(&c, o, sizeof c);
    Offsets iota;
    for (int k = 0; k < n; ++k) iota[k] = k;
    const Offsets d = c - o[0] - iota;
    const Words u = (Words)d;
    std::uint64_t any = 0;
    for (int h = 0; h < n / 2; ++h) any |= u[h];
    if (any == 0) return Cells::side;
    if ((any & ~std::uint64_t{0x0000000100000001}) == 0 && d[n - 1] == 1) return Cells::skips;
    return Cells::apart;
#else
    bool side = true;
    bool skips = o[n - 1] == o[0] + n;
    for (int k = 1; k < n; ++k) {
      side = side && o[k] == o[0] + k;
      skips = skips && (o[k] == o[0] + k || o[k] == o[0] + k + 1);
    }
    return side ? Cells::side : skips ? Cells::skips : Cells::apart;
#endif
  }
}

template <class L, bool Bits>
[[gnu::always_inline]] inline void quick_points(const QuickRow& r, std::int64_t i, const L& q, const L& omq,
                                             L& negative) {
  constexpr int n = L::width;
  const std::int32_t* o = r.ioff + i;
  const double* e0 = r.e_row + o[0];
  const Cells cells = cells_of<n>(o);
  L a00, a10, a01, a11;
  if (cells == Cells::side) {
    a00 = L::load(e0);
    a10 = L::load(e0 + 1);
    a01 = L::load(e0 + r.ext);
    a11 = L::load(e0 + r.ext + 1);
  } else if (cells == Cells::skips) {
    const L later = L::mask([&](int k) { return o[k] != o[0] + k; });
    const L r1 = L::load(e0 + 1);
    const L r2 = L::load(e0 + r.ext + 1);
    a00 = select(later, L::load(e0), r1);
    a10 = select(later, r1, L::load(e0 + 2));
    a01 = select(later, L::load(e0 + r.ext), r2);
    a11 = select(later, r2, L::load(e0 + r.ext + 2));
  } else {
    const double* e = r.e_row;
    a00 = L::gather([&](int k) { return e[o[k]]; });
    a10 = L::gather([&](int k) { return e[o[k] + 1]; });
    a01 = L::gather([&](int k) { return e[o[k] + r.ext]; });
    a11 = L::gather([&](int k) { return e[o[k] + r.ext + 1]; });
  }
  const L p = L::load(r.pbil + i);
  const L v = weigh<L, Bits>(bilinear(p, q, omq, a00, a10, a01, a11), r.b_row, r.w_row, i);
  v.store(r.f_row + i);
  negative = or_bits(negative, zeros_of(v));
}

// The points 0..n-1 of a quick row, L's width at a time, then fewer, down to
// one: where the grid is not separable, a group with a point left unplaced
// (offset -1) is made point by point.  Tells whether a point is a -0.0.
template <class L, bool Bits, bool Sep>
[[gnu::always_inline]] inline bool quick_row(const QuickRow row, std::int64_t from, std::int64_t n) {
  // A copy of its own: the stores of results could alias the caller's for all
  // the compiler knows, which would have every field read again per point.
  const QuickRow& r = row;
  constexpr int w = L::width;
  L negative = L::broadcast(0.0);
  std::uint32_t neg = 0;
  std::int64_t i = from;
  if constexpr (Sep) {
    const L q = L::broadcast(r.qbil[0]);
    const L omq = L::broadcast(1.0) - q;
    for (; i + w <= n; i += w) quick_points<L, Bits>(r, i, q, omq, negative);
  } else {
    for (; i + w <= n; i += w) {
      bool placed = true;
      for (int k = 0; k < w; ++k) placed = placed && r.ioff[i + k] >= 0;
      if (placed) {
        const L q = L::load(r.qbil + i);
        quick_points<L, Bits>(r, i, q, L::broadcast(1.0) - q, negative);
        continue;
      }
      for (int k = 0; k < w; ++k) {
        const std::int32_t o = r.ioff[i + k];
        r.f_row[i + k] = o < 0 ? 0.0 : interpolate(r.e_row + o, r.ext, r.pbil[i + k], r.qbil[i + k], r.b_row[i + k]);
        neg |= negative_zero(r.f_row[i + k]);
      }
    }
  }
  bool any = neg != 0 || any_sign(negative);
  if constexpr (w > 1) any = quick_row<Lanes<w / 2>, Bits, Sep>(r, i, n) || any;
  return any;
}

#if PELTRIX_AVX2
template <bool Bits, bool Sep>
PELTRIX_LANES_256 bool quick_row_256(const QuickRow& r, std::int64_t n) {
  return quick_row<Lanes<4>, Bits, Sep>(r, 0, n);
}
#endif

// quick_row at the plan's width: 4 only where vector_width() is 4; plain
// lanes only on a processor without packed operations.
template <bool Bits, bool Sep>
bool quick_row_lanes(int width, const QuickRow& r, std::int64_t n) {
#if PELTRIX_AVX2
  if (width >= 4) return quick_row_256<Bits, Sep>(r, n);
#endif
#if PELTRIX_SSE2
  if (width >= 2) return quick_row<Lanes<2>, Bits, Sep>(r, 0, n);
#endif
  (void)width;
  return quick_row<Lanes<1>, Bits, Sep>(r, 0, n);
}

// quick_row_lanes with the row's kinds of weights and grid.
inline bool quick_row_any(int width, bool bits, bool sep, const QuickRow& r, std::int64_t n) {
  if (sep) return bits ? quick_row_lanes<true, true>(width, r, n) : quick_row_lanes<false, true>(width, r, n);
  return bits ? quick_row_lanes<true, false>(width, r, n) : quick_row_lanes<false, false>(width, r, n);
}

// The points of the plan where an empty corner has a non-zero weight, made
// again once the field is swept, as bvintrp makes them (corner_value), over
// what the interpolation of their rows gave; point nlono of a row copies
// point 1.  Tells whether one of them is a -0.0.
//
// A point whose four corners are all empty (inland, the usual case) takes
// corner_value's last form: the plain interpolation of the corners' own
// values, the operations of interpolate in the same order, so it is made by
// interpolate over eown.  The list is in the order of the ocean field, so
// the row of a point is followed as the list goes instead of divided out.
bool special_points(const BilinearPlan& plan, std::int64_t nlono, std::int64_t ext, const double* efielda,
                    const double* betao, double* fieldi) {
  const bool repeat = computed_points(nlono, plan.ncomp) < nlono;
  std::uint32_t neg = 0;
  std::int64_t row = 0;        // the ocean row of the point, from 0
  std::int64_t row_first = 0;  // the offset of its first point
  for (std::int64_t s = 0; s < plan.nspecial; ++s) {
    const std::int32_t* entry = plan.special + 3 * s;
    const std::int64_t k = entry[0];
    const std::int64_t cell = entry[1];
    const auto empty = static_cast<unsigned>(entry[2]);
    while (k >= row_first + nlono) {
      ++row;
      row_first += nlono;
    }
    const std::int64_t i0 = k - row_first;
    const double p = plan.sep ? plan.pbil[i0] : plan.pbil[k];
    const double q = plan.sep ? plan.qbil[row] : plan.qbil[k];
    double r;
    if (empty == 15u) {
      r = interpolate(plan.eown + cell, ext, p, q, betao[k]);
    } else {
      const std::int64_t at[4] = {cell, cell + 1, cell + ext, cell + ext + 1};
      double a[4];
      double own[4];
      for (unsigned c = 0; c < 4; ++c) {
        a[c] = efielda[at[c]];
        own[c] = (empty >> c & 1u) != 0 ? plan.eown[at[c]] : 0.0;
      }
      r = corner_value(p, q, a, empty, own) * betao[k];
    }
    fieldi[k] = r;
    if (repeat && i0 == 0) fieldi[k + nlono - 1] = r;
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
  // points of the plan's special list are made by special_points once the
  // field is swept, over what this gives them.  On the literal path their
  // plain value, which is never kept, must not raise an exception that
  // bvintrp would not (an infinite ocean weight times the 0 of an empty
  // corner), so there the row is made in the pieces between its special
  // points, which it leaves at 0.  The
  // quick path makes whole rows: with fillok and a record it takes, no
  // operation of the interpolation can overflow or be invalid, special
  // points included.  Tells whether the row holds a -0.0.
  const std::int64_t pairs = (nlono + 1) / 2;
  auto interpolate_row = [&](std::int64_t j) {
    const double* b_row = &bo(1, j);
    const std::uint8_t* w_row = quick && plan.obinary ? plan.opairs + (j - 1) * pairs : nullptr;
    double* f_row = &fi(1, j);
    const std::int64_t n = computed_points(nlono, plan.ncomp);  // the points the row makes
    const std::int64_t row_first = (j - 1) * nlono;
    std::uint32_t neg = 0;  // a point made one by one is a -0.0
    bool lanes_neg = false;  // a point made by quick_row is a -0.0
    // The first special point of the row on the literal path (the list is
    // in the order of the ocean field); none on the quick path.
    std::int64_t s = quick ? plan.nspecial : 0;
    if (!quick) {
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
      if (quick) {
        // The bits of the ocean weights go by pairs of the row: a piece that
        // starts at an odd point multiplies by the weights themselves.
        const std::uint8_t* w_piece = w_row != nullptr && a % 2 == 0 ? w_row + a / 2 : nullptr;
        const QuickRow r = plan.sep ? QuickRow{efielda + plan.irow[j - 1], ext, plan.ioff + a, plan.pbil + a,
                                               plan.qbil + (j - 1), b_row + a, w_piece, f_row + a}
                                    : QuickRow{efielda, ext, &off(1, j) + a, &pb(1, j) + a, &qb(1, j) + a,
                                               b_row + a, w_piece, f_row + a};
        lanes_neg = quick_row_any(plan.width, w_piece != nullptr, plan.sep, r, b - a) || lanes_neg;
      } else if (plan.sep) {
        const double q = plan.qbil[j - 1];
        const double* e_row = efielda + plan.irow[j - 1];
        for (std::int64_t k = a; k < b; ++k) {
          f_row[k] = interpolate(e_row + plan.ioff[k], ext, plan.pbil[k], q, b_row[k]);
          neg |= negative_zero(f_row[k]);
        }
      } else {
        const double* p_row = &pb(1, j);
        const double* q_row = &qb(1, j);
        const std::int32_t* o_row = &off(1, j);
        for (std::int64_t k = a; k < b; ++k) {
          const std::int32_t o = o_row[k];
          f_row[k] = o < 0 ? 0.0 : interpolate(efielda + o, ext, p_row[k], q_row[k], b_row[k]);
          neg |= negative_zero(f_row[k]);
        }
      }
      if (b == n) break;
      f_row[b] = 0.0;  // a special point
      a = b + 1;
      ++s;
    }
    // Point nlono, where it repeats point 1, copies it (special_points
    // copies it again where point 1 is special).
    if (n < nlono && nlono >= 1) fi(nlono, j) = fi(1, j);
    return neg != 0 || lanes_neg;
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
