#include <cstdint>
#include <vector>

#include "reference/reference.hpp"
#include "platform/view.hpp"

namespace peltrix {

// Extended coordinates of the atmosphere grid: column 0 one spacing west of
// longitude 0, column nlona exactly 360, rows 1..nlata the Gaussian latitudes
// from south to north and halo rows 100 degrees beyond the outermost ones.
// Every column holds the same latitudes and every row the same longitudes.
void alatlon_build(std::int64_t nlona, std::int64_t nlata, double* elona, double* elata) {
  if (nlona < 2 || nlata < 2 || nlata % 2 != 0) return;
  std::vector<double> lon1(static_cast<std::size_t>(nlona + 1)), lat1(static_cast<std::size_t>(nlata + 2));
  alatlon_axes(nlona, nlata, lon1.data(), lat1.data());
  const View2<double> lon{elona, 0, nlona, 0, nlata + 1};
  const View2<double> lat{elata, 0, nlona, 0, nlata + 1};
  for (std::int64_t j = 0; j <= nlata + 1; ++j) {
    for (std::int64_t i = 0; i <= nlona; ++i) {
      lon(i, j) = lon1[static_cast<std::size_t>(i)];
      lat(i, j) = lat1[static_cast<std::size_t>(j)];
    }
  }
}

}  // namespace peltrix
