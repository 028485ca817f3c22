#include <cstdint>

#include "grid/grid.hpp"
#include "platform/view.hpp"

namespace peltrix {

// The atmosphere value each ocean point takes by the tile method, as an
// offset into fielda (1:nlona, 1:nlata): (i - 1) + (j - 1) * nlona of its
// nearest node, with node column 0 read from column nlona - 1 on the same
// meridian; -1 for a point tiles gives 0 (its nearest node is not a node of
// the grid) and for a repeat column nlono (ncomp as in BilinearPlan).
void tileprep(const std::int64_t* indii, const std::int64_t* indjj, std::int64_t nlono, std::int64_t nlato,
              std::int64_t nlona, std::int64_t nlata, std::int32_t* itile, std::int64_t ncomp) {
  const std::int64_t n = computed_points(nlono, ncomp);
  const View2<const std::int64_t> ni{indii, 1, nlono, 1, nlato};
  const View2<const std::int64_t> nj{indjj, 1, nlono, 1, nlato};
  const View2<std::int32_t> tile{itile, 1, nlono, 1, nlato};
  for (std::int64_t j = 1; j <= nlato; ++j) {
    for (std::int64_t i = 1; i <= nlono; ++i) {
      const std::int64_t ii = ni(i, j);
      const std::int64_t jj = nj(i, j);
      if (i > n || jj < 1 || jj > nlata || ii < 0 || ii > nlona || (ii == 0 && nlona < 2)) {
        tile(i, j) = -1;
      } else {
        const std::int64_t col = ii == 0 ? nlona - 1 : ii;
        tile(i, j) = static_cast<std::int32_t>((col - 1) + (jj - 1) * nlona);
      }
    }
  }
}

}  // namespace peltrix
