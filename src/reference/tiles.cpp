#include <cstdint>

#include "reference/reference.hpp"
#include "platform/view.hpp"

namespace peltrix {

// Each ocean point takes the value of its nearest atmosphere node times its
// ocean weight.  Node column 0 is the halo one spacing west of longitude 0,
// on the meridian of column nlona - 1.  A point whose nearest node is not a
// node of the grid (the mapping left it unplaced: indjj 0) gets 0.
void tiles(const double* fielda, std::int64_t nlona, std::int64_t nlata, const std::int64_t* indii,
           const std::int64_t* indjj, std::int64_t nlono, std::int64_t nlato, const double* betao,
           double* afield) {
  const View2<const double> fa{fielda, 1, nlona, 1, nlata};
  const View2<const std::int64_t> ni{indii, 1, nlono, 1, nlato};
  const View2<const std::int64_t> nj{indjj, 1, nlono, 1, nlato};
  const View2<const double> bo{betao, 1, nlono, 1, nlato};
  const View2<double> af{afield, 1, nlono, 1, nlato};

  for (std::int64_t j = 1; j <= nlato; ++j) {
    for (std::int64_t i = 1; i <= nlono - 1; ++i) {
      const std::int64_t ii = ni(i, j);
      const std::int64_t jj = nj(i, j);
      if (jj < 1 || jj > nlata || ii < 0 || ii > nlona || (ii == 0 && nlona < 2)) {
        af(i, j) = 0.0;
      } else {
        const double v = (ii == 0) ? fa(nlona - 1, jj) : fa(ii, jj);
        af(i, j) = bo(i, j) * v;
      }
    }
    if (nlono >= 1) af(nlono, j) = af(1, j);
  }
}

}  // namespace peltrix
