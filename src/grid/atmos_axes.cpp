#include <cstdint>

#include "grid/grid.hpp"
#include "reference/reference.hpp"

namespace peltrix {

// The extended coordinates by axis (as alatlon_axes makes them) of an
// atmosphere grid whose latitudes may be given and whose first column may
// lie elsewhere than on longitude 0: column i on (i - 1) * dlon + lon0, the
// repeat column on 360 + lon0; the halo rows 100 degrees beyond the
// outermost rows, as on a Gaussian grid.
void atmos_axes(std::int64_t nlona, std::int64_t nlata, const double* lat, double lon0, double* elon, double* elat) {
  if (lat == nullptr) {
    alatlon_axes(nlona, nlata, elon, elat);
  } else {
    for (std::int64_t j = 1; j <= nlata; ++j) elat[j] = lat[j - 1];
    elat[0] = elat[1] - 100.0;
    elat[nlata + 1] = elat[nlata] + 100.0;
  }
  // Column nlona is exactly 360 + lon0, not (nlona - 1) * dlon + lon0.
  const double dlon = 360.0 / static_cast<double>(nlona - 1);
  if (lat != nullptr || lon0 != 0.0) {
    for (std::int64_t i = 0; i < nlona; ++i) elon[i] = static_cast<double>(i - 1) * dlon + lon0;
    elon[nlona] = 360.0 + lon0;
  }
}

}  // namespace peltrix
