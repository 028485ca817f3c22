// Kernel: reproduces gridcon then limitao of src/reference bit for bit, in one sweep.

#include <cstdint>

#include "kernels/conlim.hpp"
#include "kernels/kernels.hpp"
#include "platform/view.hpp"

namespace peltrix {

// gridconq, then limitaoq on its result, with limitao's first pass made on
// each point as soon as its corrected value is known: the same operations
// on the same values in the same order as the two calls, one sweep fewer.
void conlimq(double* efielda, const double* fieldi, std::int64_t nlono, std::int64_t nlato, std::int64_t nlona,
             std::int64_t nlata, const double* dao, const double* betao, const NodeValues& nv,
             const std::int32_t* inode, double* bot, double* afield, double rmin, double rmax, std::int64_t mmtype,
             double* lwork, std::int32_t* ldirty, std::uint64_t* lbits) {
  if (mmtype < 1 || mmtype > 3) {
    // No limits: the correction alone.
    gridconq(efielda, fieldi, nlono, nlato, nlona, nlata, dao, betao, nv, inode, bot, afield);
    return;
  }
  conlim::with_clip(mmtype, lwork, ldirty, lbits, rmin, rmax, [&](auto clip) {
    conlim::correct(efielda, fieldi, nlono, nlato, nlona, nlata, dao, betao, nv, inode, bot, afield,
                    [&clip](double& a, double b, double d, std::int32_t v) {
                      if (v >= 0) clip.first(a, b, d, v >> 1);
                    });
    if (clip.second_needed()) {
      const View2<const double> bo{betao, 1, nlono, 1, nlato};
      const View2<const std::int32_t> node{inode, 1, nlono, 1, nlato};
      const View2<double> af{afield, 1, nlono, 1, nlato};
      clip.second(efielda, nv.oa, node, bo, af, nlono, nlato, computed_points(nlono, nv.ncomp));
    }
    clip.reset();
  });
}

}  // namespace peltrix
