#include <cstdint>

#include "grid/conlim.hpp"
#include "grid/grid.hpp"
#include "grid/sizecheck.hpp"
#include "platform/view.hpp"

namespace peltrix {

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

  const bool shift = conlim::shifts(ef, nlona, nlata);
  conlim::integrate(node, bo, fi, da, nlono, nlato, bot);

  const conlim::Correction corr{efielda, daa, betaa, bot};
  auto correct = [&](auto shifted) {
    constexpr bool s = decltype(shifted)::value;
    for (std::int64_t j = 1; j <= nlato; ++j) {
      const std::int32_t* nd = &node(1, j);
      const double* b = &bo(1, j);
      const double* f = &fi(1, j);
      double* a = &af(1, j);
      for (std::int64_t i = 0; i < nlono - 1; ++i) a[i] = corr.at<s>(nd[i], b[i], f[i]);
      if (nlono >= 1) af(nlono, j) = af(1, j);
    }
  };
  if (shift) {
    correct(std::true_type{});
  } else {
    correct(std::false_type{});
  }
}

}  // namespace peltrix
