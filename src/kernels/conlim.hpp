#pragma once
// Kernel: reproduces gridcon and limitao of src/reference bit for bit (the steps
// gridconq, limitaoq and conlimq share).
// The steps of the per-record conservation correction and limiting, shared
// by gridconq, limitaoq and conlimq (the two in one sweep).  Each step does
// the operations of gridcon and limitao on the same values in the same order.

#include <bit>
#include <cmath>
#include <cstdint>
#include <type_traits>

#include "kernels/kernels.hpp"
#include "platform/lanes.hpp"
#include "platform/simd.hpp"
#include "platform/view.hpp"

namespace peltrix::conlim {

// Whether values i..n-1 are each +0 or a positive finite number: their bits
// below those of +infinity, as unsigned numbers (which the upper halves
// decide); N at a time, then fewer, down to one.
template <int N>
[[gnu::always_inline]] inline bool finite_nonnegative(const double* e, std::int64_t i, std::int64_t n) {
  constexpr std::uint64_t infinity_bits = 0x7ff0000000000000u;
  BitTest<N> all = BitTest<N>::every();
  for (; i + 2 * N <= n; i += 2 * N) {
    const BitPair<N> both = BitPair<N>::of(BitLanes<N>::load(e + i), BitLanes<N>::load(e + i + N));
    all = all & every_value(below<infinity_bits>(both));
  }
  if (i + N <= n) {
    all = all & below<infinity_bits>(BitLanes<N>::load(e + i));
    i += N;
  }
  bool ok = all_pass(all);
  if constexpr (N > 1) ok = finite_nonnegative<N / 2>(e, i, n) && ok;
  return ok;
}

#if PELTRIX_AVX2
PELTRIX_LANES_256 inline bool all_finite_nonnegative_256(const double* e, std::int64_t n) {
  return finite_nonnegative<4>(e, 0, n);
}
#endif

// Whether every one of the n values is +0 or a positive finite number,
// `width` values at a time (4 only where vector_width() is 4).
inline bool all_finite_nonnegative(const double* e, std::int64_t n, int width) {
#if PELTRIX_AVX2
  if (width >= 4) return all_finite_nonnegative_256(e, n);
#endif
  if (width >= 2) return finite_nonnegative<2>(e, 0, n);
  return finite_nonnegative<1>(e, 0, n);
}

// Whether the correction shifts (the interior of the field holds values
// both zero or positive and negative) or scales.  A value is zero or
// positive when its bits are those of +0 .. +infinity, or of -0; everything
// else (negative numbers, NaNs of either sign) is negative here, as for the
// quiet comparison with 0.
inline bool shifts(const View2<const double>& ef, std::int64_t nlona, std::int64_t nlata) {
  const int width = vector_width();
  bool ip = false;
  bool im = false;
  for (std::int64_t j = 1; j <= nlata && !(ip && im); ++j) {
    const double* e = &ef(1, j);
    // Most rows hold only +0 and finite positive numbers.
    if (nlona > 0 && all_finite_nonnegative(e, nlona, width)) {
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
  return ip && im;
}

// The ocean integral of each node into bot; the repeat column nlono is left
// out.  A node's first point starts from +0.0.
inline void integrate(const View2<const std::int32_t>& node, const View2<const double>& bo,
                      const View2<const double>& fi, const View2<const double>& da, std::int64_t n,
                      std::int64_t nlato, double* bot) {
  for (std::int64_t j = 1; j <= nlato; ++j) {
    const std::int32_t* nd = &node(1, j);
    const double* b = &bo(1, j);
    const double* f = &fi(1, j);
    const double* d = &da(1, j);
    for (std::int64_t i = 0; i < n; ++i) {
      const std::int32_t v = nd[i];
      if (v < 0) continue;
      const std::int32_t o = v >> 1;
      const double before = (v & 1) != 0 ? 0.0 : bot[o];
      bot[o] = before + ((b[i] * f[i]) * d[i]);
    }
  }
}

// The record's own values written into efielda at the empty nodes that
// points belong to (see NodeValues).
inline void take_own_values(double* efielda, const NodeValues& nv) {
  for (std::int64_t k = 0; k < nv.nempty; ++k) efielda[nv.empty[k]] = nv.own[nv.empty[k]];
}

// The corrected value of a point with node entry v, ocean weight b and
// interpolated value f: shifted by the node's missing amount per ocean area,
// or scaled by the ratio of the node's amount to its ocean integral.
struct Correction {
  const double* efielda;
  const double* oa;
  const double* bot;

  template <bool Shift>
  double at(std::int32_t v, double b, double f) const {
    if (v < 0) return 0.0;
    const std::int32_t o = v >> 1;
    if constexpr (Shift) {
      if (oa[o] == 0.0) return b * f;
      const double t = ((efielda[o] * oa[o]) - bot[o]) / oa[o];
      return (t + f) * b;
    } else {
      if (bot[o] == 0.0) return 0.0;
      return (((efielda[o] * oa[o]) / bot[o]) * f) * b;
    }
  }
};

// The whole correction of gridcon into afield: the sign scan, the own values
// of the empty nodes, the ocean integrals, then each point's corrected
// value, row by row, handed with the point's ocean weight, area and node
// entry to `then` (which may change it) before the row's repeat column is
// copied.
template <class Then>
void correct(double* efielda, const double* fieldi, std::int64_t nlono, std::int64_t nlato, std::int64_t nlona,
             std::int64_t nlata, const double* dao, const double* betao, const NodeValues& nv,
             const std::int32_t* inode, double* bot, double* afield, Then&& then) {
  const View2<const double> ef{efielda, 0, nlona, 0, nlata + 1};
  const View2<const double> fi{fieldi, 1, nlono, 1, nlato};
  const View2<const double> da{dao, 1, nlono, 1, nlato};
  const View2<const double> bo{betao, 1, nlono, 1, nlato};
  const View2<const std::int32_t> node{inode, 1, nlono, 1, nlato};
  const View2<double> af{afield, 1, nlono, 1, nlato};

  const bool shift = shifts(ef, nlona, nlata);
  take_own_values(efielda, nv);
  const std::int64_t n = computed_points(nlono, nv.ncomp);
  integrate(node, bo, fi, da, n, nlato, bot);

  const Correction corr{efielda, nv.oa, bot};
  auto rows = [&](auto shifted) {
    constexpr bool s = decltype(shifted)::value;
    for (std::int64_t j = 1; j <= nlato; ++j) {
      const std::int32_t* nd = &node(1, j);
      const double* b = &bo(1, j);
      const double* f = &fi(1, j);
      const double* d = &da(1, j);
      double* a = &af(1, j);
      for (std::int64_t i = 0; i < n; ++i) {
        const std::int32_t v = nd[i];
        a[i] = corr.at<s>(v, b[i], f[i]);
        then(a[i], b[i], d[i], v);
      }
      if (n < nlono && nlono >= 1) af(nlono, j) = af(1, j);
    }
  };
  if (shift) {
    rows(std::true_type{});
  } else {
    rows(std::false_type{});
  }
}

// The limiting of kind Mm (1 lower limit, 2 upper, 3 both).  A node's
// clipped amount (avgb) and clip state sit side by side in lwork (one cache
// line serves both): state 0 = nothing clipped (limitao's marker 2), 1 =
// last clipped at the lower limit (marker 0), 2 = at the upper one (marker
// 1), 3 = clipped at the single limit.  lwork is all zero between records,
// as after limitao's reset: the nodes a record clips are listed in ldirty
// and made zero again by reset(); lbits, one bit per node, zero between
// records too, marks the clipped nodes.
template <int Mm>
struct Clip {
  double* lwork;
  std::int32_t* ldirty;
  std::uint64_t* lbits;
  double rmin;
  double rmax;
  std::int64_t ndirty = 0;
  bool any = false;  // some point clipped (kept for both limits only)

  double& avgb(std::int32_t o) const { return lwork[2 * o]; }
  double& state(std::int32_t o) const { return lwork[2 * o + 1]; }

  // A clip at node o to state `to`; the node's first clip lists it.
  void mark(std::int32_t o, double to) {
    if (state(o) == 0.0) {
      ldirty[ndirty++] = o;
      lbits[o >> 6] |= std::uint64_t{1} << (o & 63);
    }
    state(o) = to;
  }

  // First pass at a point of node o with value a, ocean weight b and area d;
  // land (weight 0) is left alone.
  void first(double& a, double b, double d, std::int32_t o) {
    if (b == 0.0) return;
    if constexpr (Mm == 1) {
      if (std::isgreater(rmin, a)) {
        avgb(o) = avgb(o) + ((a - rmin) * d);
        a = b * rmin;
        mark(o, 3.0);
      }
    } else if constexpr (Mm == 2) {
      if (std::isgreater(a, rmax)) {
        avgb(o) = avgb(o) + ((a - rmax) * d);
        a = b * rmax;
        mark(o, 3.0);
      }
    } else {
      if (std::isgreater(rmin, a)) {
        avgb(o) = avgb(o) + ((a - rmin) * d);
        a = b * rmin;
        mark(o, 1.0);
        any = true;
      }
      if (std::isgreater(a, rmax)) {  // on the value as it now stands
        avgb(o) = avgb(o) + ((a - rmax) * d);
        a = b * rmax;
        mark(o, 2.0);
        any = true;
      }
    }
  }

  // Whether the second pass can change anything: with both limits, not when
  // no point was clipped.
  bool second_needed() const { return Mm != 3 || any; }

  // Second pass: the clipped amount given back to the points of a node,
  // land left alone.
  void second(const double* efielda, const double* oa, const View2<const std::int32_t>& node,
              const View2<const double>& bo, const View2<double>& af, std::int64_t nlono,
              std::int64_t nlato, std::int64_t n) const {
    auto give_back = [&](double& a, double b, std::int32_t o, double r) {
      const double avg = (efielda[o] - r) * oa[o];
      const double avga = avg - avgb(o);
      const double adjm = (avga == 0.0) ? 0.0 : (avg / avga);
      a = (((a - r) * adjm) + r) * b;
    };
    for (std::int64_t j = 1; j <= nlato; ++j) {
      const std::int32_t* nd = &node(1, j);
      const double* b = &bo(1, j);
      double* a = &af(1, j);
      for (std::int64_t i = 0; i < n; ++i) {
        const std::int32_t v = nd[i];
        if (v < 0 || b[i] == 0.0) continue;
        const std::int32_t o = v >> 1;
        if constexpr (Mm == 1) {
          if (std::isgreater(a[i], rmin)) give_back(a[i], b[i], o, rmin);
        } else if constexpr (Mm == 2) {
          if (std::isgreater(rmax, a[i])) give_back(a[i], b[i], o, rmax);
        } else {
          // The bit of a clipped node, from a small array that stays in the
          // cache, before the node's own entry is read.
          if ((lbits[o >> 6] >> (o & 63) & 1u) == 0) continue;
          const double st = state(o);
          if (st != 0.0) {
            const double m = st == 1.0 ? 0.0 : 1.0;  // limitao's marker
            const double thresh = ((1.0 - m) * rmin) + (m * rmax);
            give_back(a[i], b[i], o, thresh);
          }
        }
      }
      if (n < nlono && nlono >= 1) af(nlono, j) = af(1, j);
    }
  }

  // lwork and lbits all zero again.
  void reset() const {
    for (std::int64_t k = 0; k < ndirty; ++k) {
      const std::int32_t o = ldirty[k];
      avgb(o) = 0.0;
      state(o) = 0.0;
      lbits[o >> 6] = 0;
    }
  }
};

// Calls f with the limiting of kind mmtype (1 to 3) as a Clip.
template <class F>
void with_clip(std::int64_t mmtype, double* lwork, std::int32_t* ldirty, std::uint64_t* lbits, double rmin,
               double rmax, F&& f) {
  if (mmtype == 1) {
    f(Clip<1>{lwork, ldirty, lbits, rmin, rmax});
  } else if (mmtype == 2) {
    f(Clip<2>{lwork, ldirty, lbits, rmin, rmax});
  } else {
    f(Clip<3>{lwork, ldirty, lbits, rmin, rmax});
  }
}

}  // namespace peltrix::conlim
