#include <cstring>

#include "records/names.hpp"

namespace peltrix {

std::int64_t me32o64(std::int64_t& /*idummy*/) {
  // Held as the default real and as a double, sqrt(2) compares equal only
  // when the default real is itself a double.
  volatile double a = 1.4142135623730951;
  volatile double b = 1.4142135623730951;
  return a == b && sizeof(double) == 8 ? 1 : 2;
}

}  // namespace peltrix
