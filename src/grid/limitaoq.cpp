#include <cmath>
#include <cstdint>

#include "driver/format.hpp"
#include "driver/xit.hpp"
#include "grid/grid.hpp"
#include "platform/view.hpp"

namespace peltrix {

// limitao with the node offsets of conprep: the same operations on the same
// values in the same order.  A node's avgb and mm sit side by side in lwork
// (one cache line serves both), and are reset by the node's first point in
// the first pass, before anything reads them, so nodes no point is nearest to
// are never touched.  With both limits, when no point
// was clipped every marker is still 2 and the second pass, which would change
// nothing, is not made.
void limitaoq(const double* efielda, double* afield, std::int64_t nlono, std::int64_t nlato, std::int64_t nlona,
              std::int64_t nlata, const double* dao, const double* betao, const double* daa,
              const std::int32_t* inode, double rmin, double rmax, std::int64_t mmtype, double* lwork) {
  if (nlata > max_nlata || nlona > max_nlona) {
    wrtfmt(6, "(A)", {"NUMBER OF LON/LAT OVER MAXIMUM"});
    wrtfmt(6, "(A,I8,A,I8)", {"NLONA: ", nlona, "  MAXIMUM: ", max_nlona});
    wrtfmt(6, "(A,I8,A,I8)", {"NLATA: ", nlata, "  MAXIMUM: ", max_nlata});
    xit("LIMITAO", -24);
  }
  if (mmtype < 1 || mmtype > 3) return;

  const View2<double> af{afield, 1, nlono, 1, nlato};
  const View2<const double> da{dao, 1, nlono, 1, nlato};
  const View2<const double> bo{betao, 1, nlono, 1, nlato};
  const View2<const std::int32_t> node{inode, 1, nlono, 1, nlato};

  auto avgb = [lwork](std::int32_t o) -> double& { return lwork[2 * o]; };
  auto mm = [lwork](std::int32_t o) -> double& { return lwork[2 * o + 1]; };

  // Second pass of one limit r, as in limitao.
  auto give_back = [&](double& a, double b, std::int32_t o, double r) {
    const double avg = (efielda[o] - r) * daa[o];
    const double avga = avg - avgb(o);
    const double adjm = (avga == 0.0) ? 0.0 : (avg / avga);
    a = (((a - r) * adjm) + r) * b;
  };

  bool clipped = false;
  // First pass: reset the node at its first point, then clip.
  for (std::int64_t j = 1; j <= nlato; ++j) {
    const std::int32_t* nd = &node(1, j);
    const double* b = &bo(1, j);
    const double* d = &da(1, j);
    double* a = &af(1, j);
    for (std::int64_t i = 0; i < nlono - 1; ++i) {
      const std::int32_t v = nd[i];
      if (v < 0) continue;
      const std::int32_t o = v >> 1;
      if ((v & 1) != 0) {
        avgb(o) = 0.0;
        mm(o) = 2.0;
      }
      if (mmtype == 1) {
        if (std::isgreater(rmin, a[i])) {
          avgb(o) = avgb(o) + ((a[i] - rmin) * d[i]);
          a[i] = b[i] * rmin;
        }
      } else if (mmtype == 2) {
        if (std::isgreater(a[i], rmax)) {
          avgb(o) = avgb(o) + ((a[i] - rmax) * d[i]);
          a[i] = b[i] * rmax;
        }
      } else {
        if (std::isgreater(rmin, a[i])) {
          avgb(o) = avgb(o) + ((a[i] - rmin) * d[i]);
          a[i] = b[i] * rmin;
          mm(o) = 0.0;
          clipped = true;
        }
        if (std::isgreater(a[i], rmax)) {  // on the value as it now stands
          avgb(o) = avgb(o) + ((a[i] - rmax) * d[i]);
          a[i] = b[i] * rmax;
          mm(o) = 1.0;
          clipped = true;
        }
      }
    }
    if (nlono >= 1) af(nlono, j) = af(1, j);
  }
  if (mmtype == 3 && !clipped) return;

  // Second pass.
  for (std::int64_t j = 1; j <= nlato; ++j) {
    const std::int32_t* nd = &node(1, j);
    const double* b = &bo(1, j);
    double* a = &af(1, j);
    for (std::int64_t i = 0; i < nlono - 1; ++i) {
      const std::int32_t v = nd[i];
      if (v < 0) continue;
      const std::int32_t o = v >> 1;
      if (mmtype == 1) {
        if (std::isgreater(a[i], rmin)) give_back(a[i], b[i], o, rmin);
      } else if (mmtype == 2) {
        if (std::isgreater(rmax, a[i])) give_back(a[i], b[i], o, rmax);
      } else {
        const double m = mm(o);
        if (m != 2.0) {
          const double thresh = ((1.0 - m) * rmin) + (m * rmax);
          give_back(a[i], b[i], o, thresh);
        }
      }
    }
    if (nlono >= 1) af(nlono, j) = af(1, j);
  }
}

}  // namespace peltrix
