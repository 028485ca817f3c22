// Kernel: reproduces tiles of src/reference bit for bit, on the offsets of tileprep.

#include <bit>
#include <cstdint>

#include "kernels/kernels.hpp"
#include "platform/view.hpp"

namespace peltrix {

// tiles with the offsets of tileprep; tells whether afield holds a -0.0,
// seen as the values are made.
bool tilesq(const double* fielda, const std::int32_t* itile, std::int64_t nlono, std::int64_t nlato,
            const double* betao, double* afield, std::int64_t ncomp) {
  const std::int64_t n = computed_points(nlono, ncomp);
  const View2<const std::int32_t> tile{itile, 1, nlono, 1, nlato};
  const View2<const double> bo{betao, 1, nlono, 1, nlato};
  const View2<double> af{afield, 1, nlono, 1, nlato};
  std::uint64_t negative = 0;
  for (std::int64_t j = 1; j <= nlato; ++j) {
    const std::int32_t* t = &tile(1, j);
    const double* b = &bo(1, j);
    double* a = &af(1, j);
    for (std::int64_t i = 0; i < n; ++i) {
      const std::int32_t k = t[i];
      a[i] = k < 0 ? 0.0 : b[i] * fielda[k];
      negative |= static_cast<std::uint64_t>(std::bit_cast<std::uint64_t>(a[i]) == 0x8000000000000000u);
    }
    if (n < nlono && nlono >= 1) af(nlono, j) = af(1, j);
    if (n < nlono && nlono == 1) negative |= static_cast<std::uint64_t>(std::bit_cast<std::uint64_t>(af(1, j)) == 0x8000000000000000u);
  }
  return negative != 0;
}

}  // namespace peltrix
