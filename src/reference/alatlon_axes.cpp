#include <cmath>
#include <cstdint>
#include <vector>

#include "reference/gausstab.hpp"
#include "reference/reference.hpp"

namespace peltrix {

// One row of the extended longitudes and one column of the extended
// latitudes: every row of elona and every column of elata holds these
// values.  The sines of the Gaussian latitudes, from south to north, are the
// roots of gaussg mirrored as trigl mirrors them, from the table of the usual
// grids' roots or worked out here.
void alatlon_axes(std::int64_t nlona, std::int64_t nlata, double* elon, double* elat) {
  constexpr double pi = 3.1415926535898;
  if (nlona < 2 || nlata < 2 || nlata % 2 != 0) return;

  const std::int64_t ilath = nlata / 2;
  std::vector<double> work(static_cast<std::size_t>(5 * nlata));
  double* sl = work.data();
  if (const double* roots = gausstab::roots(nlata); roots != nullptr) {
    for (std::int64_t j = 1; j <= ilath; ++j) {
      sl[2 * ilath - j] = roots[j - 1];
      sl[j - 1] = -roots[j - 1];
    }
  } else {
    double* wl = sl + nlata;
    double* cl = wl + nlata;
    double* radl = cl + nlata;
    double* wossl = radl + nlata;
    gaussg(ilath, sl, wl, cl, radl, wossl);
    trigl(ilath, sl, wl, cl, radl, wossl);
  }
  const double rad = 180.0 / pi;
  for (std::int64_t j = 1; j <= nlata; ++j) elat[j] = std::asin(sl[j - 1]) * rad;
  elat[0] = elat[1] - 100.0;
  elat[nlata + 1] = elat[nlata] + 100.0;

  // Column nlona is exactly 360, not (nlona - 1) * dlon.
  const double dlon = 360.0 / static_cast<double>(nlona - 1);
  for (std::int64_t i = 0; i < nlona; ++i) elon[i] = static_cast<double>(i - 1) * dlon;
  elon[nlona] = 360.0;
}

}  // namespace peltrix
