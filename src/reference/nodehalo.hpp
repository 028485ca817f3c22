#pragma once
// The halo of the per-node arrays of the index mapping, daa and betaa: the
// halo rows copy the outermost rows, then the halo column and the repeat
// column copy their meridians, replacing whatever the points nearest to
// them had put there.

#include <cstdint>

#include "platform/view.hpp"

namespace peltrix {

inline void node_halo(const View2<double>& dsum, const View2<double>& ba, std::int64_t nlona, std::int64_t nlata) {
  for (std::int64_t i = 1; i <= nlona - 1; ++i) {
    dsum(i, 0) = dsum(i, 1);
    dsum(i, nlata + 1) = dsum(i, nlata);
    ba(i, 0) = ba(i, 1);
    ba(i, nlata + 1) = ba(i, nlata);
  }
  for (std::int64_t j = 0; j <= nlata + 1; ++j) {
    dsum(0, j) = dsum(nlona - 1, j);
    dsum(nlona, j) = dsum(1, j);
    ba(0, j) = ba(nlona - 1, j);
    ba(nlona, j) = ba(1, j);
  }
}

}  // namespace peltrix
