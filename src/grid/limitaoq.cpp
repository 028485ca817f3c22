#include <cmath>
#include <cstdint>
#include <type_traits>

#include "grid/grid.hpp"
#include "grid/sizecheck.hpp"
#include "platform/view.hpp"

namespace peltrix {

// limitao with the node offsets of conprep: the same operations on the same
// values in the same order.  A node's avgb and clip state sit side by side in
// lwork (one cache line serves both): state 0 = nothing clipped (limitao's
// marker 2), 1 = last clipped at the lower limit (marker 0), 2 = at the upper
// one (marker 1), 3 = clipped at the single limit.  lwork is all zero between
// calls, as after limitao's reset: the nodes a call clips are listed in
// ldirty and made zero again at its end, so a call touches no other node's
// entry but to read it; lbits, one bit per node, zero between calls too,
// marks the clipped nodes.  With both limits, when no point was clipped the
// second pass, which would change nothing, is not made.
void limitaoq(const double* efielda, double* afield, std::int64_t nlono, std::int64_t nlato, std::int64_t nlona,
              std::int64_t nlata, const double* dao, const double* betao, const double* daa,
              const std::int32_t* inode, double rmin, double rmax, std::int64_t mmtype, double* lwork,
              std::int32_t* ldirty, std::uint64_t* lbits) {
  limitao_size_check(nlona, nlata);
  if (mmtype < 1 || mmtype > 3) return;

  const View2<double> af{afield, 1, nlono, 1, nlato};
  const View2<const double> da{dao, 1, nlono, 1, nlato};
  const View2<const double> bo{betao, 1, nlono, 1, nlato};
  const View2<const std::int32_t> node{inode, 1, nlono, 1, nlato};

  auto avgb = [lwork](std::int32_t o) -> double& { return lwork[2 * o]; };
  auto state = [lwork](std::int32_t o) -> double& { return lwork[2 * o + 1]; };
  std::int64_t ndirty = 0;
  // A clip at node o to state `to`; the node's first clip lists it.
  auto mark = [&](std::int32_t o, double to) {
    if (state(o) == 0.0) {
      ldirty[ndirty++] = o;
      lbits[o >> 6] |= std::uint64_t{1} << (o & 63);
    }
    state(o) = to;
  };

  // Second pass of one limit r, as in limitao.
  auto give_back = [&](double& a, double b, std::int32_t o, double r) {
    const double avg = (efielda[o] - r) * daa[o];
    const double avga = avg - avgb(o);
    const double adjm = (avga == 0.0) ? 0.0 : (avg / avga);
    a = (((a - r) * adjm) + r) * b;
  };

  // First pass: reset the node at its first point, then clip.  One loop per
  // kind of limit, so that the kind is not tested at every point.
  auto first_pass = [&](auto kind) {
    constexpr std::int64_t mm = decltype(kind)::value;
    bool any = false;
    for (std::int64_t j = 1; j <= nlato; ++j) {
      const std::int32_t* nd = &node(1, j);
      const double* b = &bo(1, j);
      const double* d = &da(1, j);
      double* a = &af(1, j);
      for (std::int64_t i = 0; i < nlono - 1; ++i) {
        const std::int32_t v = nd[i];
        if (v < 0) continue;
        const std::int32_t o = v >> 1;
        if constexpr (mm == 1) {
          if (std::isgreater(rmin, a[i])) {
            avgb(o) = avgb(o) + ((a[i] - rmin) * d[i]);
            a[i] = b[i] * rmin;
            mark(o, 3.0);
          }
        } else if constexpr (mm == 2) {
          if (std::isgreater(a[i], rmax)) {
            avgb(o) = avgb(o) + ((a[i] - rmax) * d[i]);
            a[i] = b[i] * rmax;
            mark(o, 3.0);
          }
        } else {
          if (std::isgreater(rmin, a[i])) {
            avgb(o) = avgb(o) + ((a[i] - rmin) * d[i]);
            a[i] = b[i] * rmin;
            mark(o, 1.0);
            any = true;
          }
          if (std::isgreater(a[i], rmax)) {  // on the value as it now stands
            avgb(o) = avgb(o) + ((a[i] - rmax) * d[i]);
            a[i] = b[i] * rmax;
            mark(o, 2.0);
            any = true;
          }
        }
      }
      if (nlono >= 1) af(nlono, j) = af(1, j);
    }
    return any;
  };
  bool clipped = false;
  if (mmtype == 1) {
    clipped = first_pass(std::integral_constant<std::int64_t, 1>{});
  } else if (mmtype == 2) {
    clipped = first_pass(std::integral_constant<std::int64_t, 2>{});
  } else {
    clipped = first_pass(std::integral_constant<std::int64_t, 3>{});
  }
  if (mmtype == 3 && !clipped) return;

  // Second pass, one loop per kind of limit again.
  auto second_pass = [&](auto kind) {
    constexpr std::int64_t mm = decltype(kind)::value;
    for (std::int64_t j = 1; j <= nlato; ++j) {
      const std::int32_t* nd = &node(1, j);
      const double* b = &bo(1, j);
      double* a = &af(1, j);
      for (std::int64_t i = 0; i < nlono - 1; ++i) {
        const std::int32_t v = nd[i];
        if (v < 0) continue;
        const std::int32_t o = v >> 1;
        if constexpr (mm == 1) {
          if (std::isgreater(a[i], rmin)) give_back(a[i], b[i], o, rmin);
        } else if constexpr (mm == 2) {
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
      if (nlono >= 1) af(nlono, j) = af(1, j);
    }
  };
  if (mmtype == 1) {
    second_pass(std::integral_constant<std::int64_t, 1>{});
  } else if (mmtype == 2) {
    second_pass(std::integral_constant<std::int64_t, 2>{});
  } else {
    second_pass(std::integral_constant<std::int64_t, 3>{});
  }
  for (std::int64_t k = 0; k < ndirty; ++k) {
    const std::int32_t o = ldirty[k];
    avgb(o) = 0.0;
    state(o) = 0.0;
    lbits[o >> 6] = 0;
  }
}

}  // namespace peltrix
