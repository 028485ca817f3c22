#include <bit>

#include "records/records.hpp"

namespace peltrix {

void decodr2(std::int64_t& ieeef, double& x) {
  if (ieeef == INT64_MIN) ieeef = 0;  // negative zero reads as positive zero
  x = std::bit_cast<double>(ieeef);
}

}  // namespace peltrix
