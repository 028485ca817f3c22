#include <unistd.h>

#include "driver/xit.hpp"
#include "records/names.hpp"

namespace peltrix {

void reverse(std::int64_t& ix, std::int64_t nbytes) {
  auto u = static_cast<std::uint64_t>(ix);
  if (nbytes == 8) {
    ix = static_cast<std::int64_t>(__builtin_bswap64(u));
  } else if (nbytes == 4) {
    ix = static_cast<std::int64_t>(__builtin_bswap32(static_cast<std::uint32_t>(u)));
  } else {
    static constexpr char message[] = "REVERSE CALLED WITH INVALID NBYTES\n";
    (void)!write(2, message, sizeof message - 1);
    normal_stop();
  }
}

}  // namespace peltrix
