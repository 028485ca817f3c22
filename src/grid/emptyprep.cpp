#include <cstdint>

#include "reference/emptynode.hpp"
#include "grid/grid.hpp"
#include "platform/view.hpp"

namespace peltrix {

// The empty nodes of the geometry, found once: the points whose value the
// rule of empty corners gives (those where an empty corner has a non-zero
// weight, with the weights the interpolation uses), the empty nodes some
// point belongs to in the conservation, and the nodes whose own value in the
// record those need.  work: bit 0 marks an empty node, bit 1 a node listed
// in own, bits 2 to 5 the empty corners of the cell whose lower-left corner
// the node is (a00, a10, a01, a11).
void emptyprep(std::int64_t nlona, std::int64_t nlata, std::int64_t nlono, std::int64_t nlato, const double* betaa,
               const double* daa, const std::int32_t* inode, BilinearPlan& plan, std::uint8_t* work,
               std::int32_t* cempty, std::int64_t& ncempty) {
  plan.nspecial = 0;
  plan.nown = 0;
  ncempty = 0;
  if (nlona < 2 || nlata < 1) return;
  const std::int64_t ext = nlona + 1;
  const View2<const double> ba{betaa, 0, nlona, 0, nlata + 1};
  const View2<const double> dsum{daa, 0, nlona, 0, nlata + 1};
  const View2<std::uint8_t> flag{work, 0, nlona, 0, nlata + 1};

  // The nodes of the sweep, then the halo and the repeat column as copies.
  for (std::int64_t j = 1; j <= nlata; ++j) {
    for (std::int64_t i = 1; i <= nlona - 1; ++i) flag(i, j) = swept_node_empty(ba, dsum, i, j) ? 1 : 0;
  }
  for (std::int64_t j = 1; j <= nlata; ++j) {
    flag(0, j) = flag(nlona - 1, j);
    flag(nlona, j) = flag(1, j);
  }
  for (std::int64_t i = 0; i <= nlona; ++i) {
    flag(i, 0) = flag(i, 1);
    flag(i, nlata + 1) = flag(i, nlata);
  }
  std::uint8_t any = 0;
  for (std::int64_t j = 0; j <= nlata; ++j) {
    for (std::int64_t i = 0; i <= nlona - 1; ++i) {
      const auto corners = static_cast<std::uint8_t>((flag(i, j) & 1u) | ((flag(i + 1, j) & 1u) << 1) |
                                                     ((flag(i, j + 1) & 1u) << 2) | ((flag(i + 1, j + 1) & 1u) << 3));
      flag(i, j) = static_cast<std::uint8_t>(flag(i, j) | (corners << 2));
      any = static_cast<std::uint8_t>(any | corners);
    }
  }

  auto keep_own = [&](std::int64_t o) {
    if ((work[o] & 2u) != 0) return;
    work[o] = static_cast<std::uint8_t>(work[o] | 2u);
    plan.own[plan.nown++] = static_cast<std::int32_t>(o);
  };

  const std::int64_t corner[4] = {0, 1, ext, ext + 1};
  for (std::int64_t j = 1; j <= nlato && any != 0; ++j) {
    for (std::int64_t i = 1; i <= computed_points(nlono, plan.ncomp); ++i) {
      const std::int64_t k = (i - 1) + (j - 1) * nlono;
      std::int64_t cell;
      double p;
      double q;
      if (plan.sep) {
        cell = plan.irow[j - 1] + plan.ioff[i - 1];
        p = plan.pbil[i - 1];
        q = plan.qbil[j - 1];
      } else {
        cell = plan.ioff[k];
        p = plan.pbil[k];
        q = plan.qbil[k];
      }
      if (cell < 0) continue;
      const unsigned empty = static_cast<unsigned>(work[cell] >> 2) & 15u;
      if (empty == 0 || !corner_rule_applies(p, q, empty)) continue;
      std::int32_t* e = plan.special + 3 * plan.nspecial++;
      e[0] = static_cast<std::int32_t>(k);
      e[1] = static_cast<std::int32_t>(cell);
      e[2] = static_cast<std::int32_t>(empty);
      for (unsigned c = 0; c < 4; ++c) {
        if ((empty >> c & 1u) != 0) keep_own(cell + corner[c]);
      }
    }
  }

  if (inode == nullptr) return;
  const std::int64_t n = nlono * nlato;
  for (std::int64_t k = 0; k < n; ++k) {
    const std::int32_t v = inode[k];
    if (v < 0 || (v & 1) == 0) continue;
    const std::int32_t o = v >> 1;
    if ((work[o] & 1u) == 0) continue;
    cempty[ncempty++] = o;
    keep_own(o);
  }
}

}  // namespace peltrix
