#include <bit>

#include "driver/format.hpp"
#include "driver/xit.hpp"
#include "records/records.hpp"

namespace peltrix {

void decodr2(std::int64_t& ieeef, double& x) {
  if ((std::bit_cast<std::uint64_t>(1.4142135623730951) >> 32) != 1073127582u) {
    wrtfmt(6, "(A)", {"0 *** ERROR *** DECODR2: UNKNOWN MACHINE FORMAT."});
    abnormal_end();
  }
  if (ieeef == INT64_MIN) ieeef = 0;  // negative zero reads as positive zero
  x = std::bit_cast<double>(ieeef);
}

}  // namespace peltrix
