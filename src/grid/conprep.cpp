#include <cstdint>

#include "reference/emptynode.hpp"
#include "grid/grid.hpp"
#include "platform/view.hpp"

namespace peltrix {

// The node of every ocean point as one offset into the extended layout, for
// the per-record conservation and limiting: 2 * (ii + jj * (nlona + 1)) +
// first, where (ii, jj) is the nearest node with column 0 taken as column
// nlona - 1 and column nlona as column 1 (one node per place), and first is
// 1 for the first point of the node in scan order (j, then i); -1 for a point whose nearest node is not a node of
// the grid (indjj outside 1..nlata, or indii outside 0..nlona: the mapping
// left it unplaced), which gridcon and limitao pass over.  A repeat column
// nlono (ncomp as in BilinearPlan), which they never visit, gets -1.
void conprep(const std::int64_t* indii, const std::int64_t* indjj, std::int64_t nlono, std::int64_t nlato,
             std::int64_t nlona, std::int64_t nlata, std::int32_t* inode, std::uint8_t* seen, std::int64_t ncomp) {
  const std::int64_t n = computed_points(nlono, ncomp);
  const View2<const std::int64_t> ni{indii, 1, nlono, 1, nlato};
  const View2<const std::int64_t> nj{indjj, 1, nlono, 1, nlato};
  const View2<std::int32_t> node{inode, 1, nlono, 1, nlato};
  const View2<std::uint8_t> hit{seen, 0, nlona, 0, nlata + 1};
  const std::int64_t ext = nlona + 1;

  for (std::int64_t j = 0; j <= nlata + 1; ++j) {
    for (std::int64_t i = 0; i <= nlona; ++i) hit(i, j) = 0;
  }
  for (std::int64_t j = 1; j <= nlato; ++j) {
    for (std::int64_t i = 1; i <= nlono; ++i) {
      const std::int64_t jj = nj(i, j);
      if (i > n || ni(i, j) < 0 || ni(i, j) > nlona || jj < 1 || jj > nlata) {
        node(i, j) = -1;
        continue;
      }
      const std::int64_t ii = node_column(ni(i, j), nlona);
      const std::int32_t first = hit(ii, jj) == 0 ? 1 : 0;
      hit(ii, jj) = 1;
      node(i, j) = static_cast<std::int32_t>(2 * (ii + jj * ext)) + first;
    }
  }
}

// The ocean area of each node in scan order; a node's first point starts it
// from +0.0, as after a reset to 0.
void oaprep(const std::int32_t* inode, std::int64_t nlono, std::int64_t nlato, const double* betao,
            const double* dao, double* oa) {
  const std::int64_t n = nlono * nlato;
  for (std::int64_t k = 0; k < n; ++k) {
    const std::int32_t v = inode[k];
    if (v < 0) continue;
    const std::int32_t o = v >> 1;
    const double before = (v & 1) != 0 ? 0.0 : oa[o];
    oa[o] = before + (betao[k] * dao[k]);
  }
}

}  // namespace peltrix
