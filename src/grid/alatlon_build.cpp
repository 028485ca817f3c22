#include <cmath>
#include <cstdint>
#include <vector>

#include "grid/grid.hpp"
#include "platform/view.hpp"

namespace peltrix {

// Extended coordinates of the atmosphere grid: column 0 one spacing west of
// longitude 0, column nlona exactly 360, rows 1..nlata the Gaussian latitudes
// from south to north and halo rows 100 degrees beyond the outermost ones.
void alatlon_build(std::int64_t nlona, std::int64_t nlata, double* elona, double* elata) {
  constexpr double pi = 3.1415926535898;
  if (nlona < 2 || nlata < 2 || nlata % 2 != 0) return;

  // The Gaussian latitudes' work arrays, of the grid's size; only the sines
  // are used.
  const std::int64_t ilath = nlata / 2;
  std::vector<double> work(static_cast<std::size_t>(5 * nlata));
  double* sl = work.data();
  double* wl = sl + nlata;
  double* cl = wl + nlata;
  double* radl = cl + nlata;
  double* wossl = radl + nlata;
  const double rad = 180.0 / pi;
  gaussg(ilath, sl, wl, cl, radl, wossl);
  trigl(ilath, sl, wl, cl, radl, wossl);

  const double dlon = 360.0 / static_cast<double>(nlona - 1);
  const View1<double> s{sl, 1, nlata};
  const View2<double> lon{elona, 0, nlona, 0, nlata + 1};
  const View2<double> lat{elata, 0, nlona, 0, nlata + 1};

  // Every column holds the same latitudes and every row the same longitudes.
  for (std::int64_t j = 1; j <= nlata; ++j) {
    const double y = std::asin(s(j)) * rad;
    for (std::int64_t i = 0; i <= nlona; ++i) lat(i, j) = y;
  }
  for (std::int64_t i = 0; i <= nlona; ++i) {
    lat(i, 0) = lat(i, 1) - 100.0;
    lat(i, nlata + 1) = lat(i, nlata) + 100.0;
  }
  // Column nlona is exactly 360, not (nlona - 1) * dlon.
  for (std::int64_t j = 0; j <= nlata + 1; ++j) {
    for (std::int64_t i = 0; i < nlona; ++i) lon(i, j) = static_cast<double>(i - 1) * dlon;
    lon(nlona, j) = 360.0;
  }
}

}  // namespace peltrix
