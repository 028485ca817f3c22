#include <cstring>

#include "records/names.hpp"

namespace peltrix {

bool lendian() {
  std::uint32_t probe = 16909060;  // bytes 01 02 03 04, most significant first
  unsigned char b[4];
  std::memcpy(b, &probe, 4);
  return b[2] == 2;
}

}  // namespace peltrix
