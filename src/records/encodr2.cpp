#include <bit>

#include "records/records.hpp"

namespace peltrix {

void encodr2(std::int64_t& ieeef, double x) {
  const std::int64_t w = std::bit_cast<std::int64_t>(x);
  ieeef = w == INT64_MIN ? 0 : w;  // negative zero is stored as positive zero
}

}  // namespace peltrix
