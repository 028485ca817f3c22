#include <bit>

#include "driver/format.hpp"
#include "driver/xit.hpp"
#include "records/records.hpp"

namespace peltrix {

void encodr2(std::int64_t& ieeef, double x) {
  if ((std::bit_cast<std::uint64_t>(1.4142135623730951) >> 32) != 1073127582u) {
    wrtfmt(6, "(A)", {"0 *** ERROR *** ENCODR2: UNKNOWN MACHINE FORMAT."});
    abnormal_end();
  }
  const std::int64_t w = std::bit_cast<std::int64_t>(x);
  ieeef = w == INT64_MIN ? 0 : w;  // negative zero is stored as positive zero
}

}  // namespace peltrix
