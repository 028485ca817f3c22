#include <cstring>

#include "records/names.hpp"

namespace peltrix {

std::int64_t inteflt(std::int64_t& /*idummy*/) {
  // sqrt(2) stored through an integer of the default width keeps all its bits
  // only when that integer is as wide as the real.
  double a = 1.4142135623730951;
  std::int64_t i;
  std::memcpy(&i, &a, sizeof i);
  double b;
  std::memcpy(&b, &i, sizeof b);
  return sizeof(std::int64_t) == sizeof(double) && a == b ? 1 : 2;
}

}  // namespace peltrix
