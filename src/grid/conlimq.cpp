#include <cstdint>
#include <type_traits>

#include "grid/conlim.hpp"
#include "grid/grid.hpp"
#include "grid/sizecheck.hpp"
#include "platform/view.hpp"

namespace peltrix {

// gridconq, then limitaoq on its result, with limitao's first pass made on
// each point as soon as its corrected value is known: the same operations
// on the same values in the same order as the two calls, one sweep fewer.
void conlimq(const double* efielda, const double* fieldi, std::int64_t nlono, std::int64_t nlato,
             std::int64_t nlona, std::int64_t nlata, const double* dao, const double* betao, const double* daa,
             const double* betaa, const std::int32_t* inode, double* bot, double* afield, double rmin, double rmax,
             std::int64_t mmtype, double* lwork, std::int32_t* ldirty, std::uint64_t* lbits) {
  if (mmtype < 1 || mmtype > 3) {
    // No limits: the correction alone.
    gridconq(efielda, fieldi, nlono, nlato, nlona, nlata, dao, betao, daa, betaa, inode, bot, afield);
    return;
  }
  // The limiting's own size check refuses the same grids as this one.
  gridcon_size_check(nlona, nlata);

  const View2<const double> ef{efielda, 0, nlona, 0, nlata + 1};
  const View2<const double> fi{fieldi, 1, nlono, 1, nlato};
  const View2<const double> da{dao, 1, nlono, 1, nlato};
  const View2<const double> bo{betao, 1, nlono, 1, nlato};
  const View2<const std::int32_t> node{inode, 1, nlono, 1, nlato};
  const View2<double> af{afield, 1, nlono, 1, nlato};

  const bool shift = conlim::shifts(ef, nlona, nlata);
  conlim::integrate(node, bo, fi, da, nlono, nlato, bot);

  const conlim::Correction corr{efielda, daa, betaa, bot};
  auto correct_and_clip = [&](auto shifted, auto& clip) {
    constexpr bool s = decltype(shifted)::value;
    for (std::int64_t j = 1; j <= nlato; ++j) {
      const std::int32_t* nd = &node(1, j);
      const double* b = &bo(1, j);
      const double* f = &fi(1, j);
      const double* d = &da(1, j);
      double* a = &af(1, j);
      for (std::int64_t i = 0; i < nlono - 1; ++i) {
        const std::int32_t v = nd[i];
        a[i] = corr.at<s>(v, b[i], f[i]);
        if (v >= 0) clip.first(a[i], b[i], d[i], v >> 1);
      }
      if (nlono >= 1) af(nlono, j) = af(1, j);
    }
  };

  conlim::with_clip(mmtype, lwork, ldirty, lbits, rmin, rmax, [&](auto clip) {
    if (shift) {
      correct_and_clip(std::true_type{}, clip);
    } else {
      correct_and_clip(std::false_type{}, clip);
    }
    if (clip.second_needed()) clip.second(efielda, daa, node, bo, af, nlono, nlato);
    clip.reset();
  });
}

}  // namespace peltrix
