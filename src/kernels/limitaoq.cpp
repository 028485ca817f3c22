// Kernel: reproduces limitao of src/reference bit for bit, on the node offsets of conprep.

#include <cstdint>

#include "kernels/conlim.hpp"
#include "kernels/kernels.hpp"
#include "platform/view.hpp"

namespace peltrix {

// limitao with the node offsets of conprep: the same operations on the same
// values in the same order.  A call touches no node's entry of lwork but to
// read it, except the nodes it clips, which it leaves zero again.  With both
// limits, when no point was clipped the second pass, which would change
// nothing, is not made.
void limitaoq(double* efielda, double* afield, std::int64_t nlono, std::int64_t nlato, std::int64_t /*nlona*/,
              std::int64_t /*nlata*/, const double* dao, const double* betao, const NodeValues& nv,
              const std::int32_t* inode, double rmin, double rmax, std::int64_t mmtype, double* lwork,
              std::int32_t* ldirty, std::uint64_t* lbits) {
  if (mmtype < 1 || mmtype > 3) return;
  conlim::take_own_values(efielda, nv);

  const View2<double> af{afield, 1, nlono, 1, nlato};
  const View2<const double> da{dao, 1, nlono, 1, nlato};
  const View2<const double> bo{betao, 1, nlono, 1, nlato};
  const View2<const std::int32_t> node{inode, 1, nlono, 1, nlato};
  const std::int64_t n = computed_points(nlono, nv.ncomp);

  conlim::with_clip(mmtype, lwork, ldirty, lbits, rmin, rmax, [&](auto clip) {
    // First pass: clip, row by row.
    for (std::int64_t j = 1; j <= nlato; ++j) {
      const std::int32_t* nd = &node(1, j);
      const double* b = &bo(1, j);
      const double* d = &da(1, j);
      double* a = &af(1, j);
      for (std::int64_t i = 0; i < n; ++i) {
        const std::int32_t v = nd[i];
        if (v >= 0) clip.first(a[i], b[i], d[i], v >> 1);
      }
      if (n < nlono && nlono >= 1) af(nlono, j) = af(1, j);
    }
    if (clip.second_needed()) clip.second(efielda, nv.oa, node, bo, af, nlono, nlato, n);
    clip.reset();
  });
}

}  // namespace peltrix
