#include <cstdint>

#include "reference/reference.hpp"
#include "platform/view.hpp"

namespace peltrix {
namespace {

// One weight exactly 0 and the other exactly 1, in either order.
inline bool coast(double a, double b) { return (a == 0.0 && b == 1.0) || (a == 1.0 && b == 0.0); }

}  // namespace

// A velocity point is ocean when its own scalar point, the one east of it or
// (below the top row) the one north of it is ocean; weights other than exactly
// 0 and 1 are copied unchanged and never trigger the rule.
void betaws(std::int64_t nlono, std::int64_t nlato, const double* betao, double* betauv) {
  const View2<const double> bo{betao, 1, nlono, 1, nlato};
  const View2<double> bv{betauv, 1, nlono, 1, nlato};

  for (std::int64_t j = 1; j <= nlato; ++j) {
    for (std::int64_t i = 1; i <= nlono - 1; ++i) {
      if (coast(bo(i, j), bo(i + 1, j))) {
        bv(i, j) = 1.0;
      } else if (j < nlato && coast(bo(i, j), bo(i, j + 1))) {
        bv(i, j) = 1.0;
      } else {
        bv(i, j) = bo(i, j);
      }
    }
    if (nlono >= 1) bv(nlono, j) = bv(1, j);
  }
}

}  // namespace peltrix
