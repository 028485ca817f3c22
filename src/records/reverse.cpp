/*
 * Reverses a word's bytes in place; a width other than 8 or 4 is refused with ix unchanged.
 */
#include "platform/fault.hpp"
#include "records/names.hpp"

namespace peltrix {

Faulted reverse(std::int64_t& ix, std::int64_t nbytes) {
  auto u = static_cast<std::uint64_t>(ix);
  if (nbytes == 8) {
    reverse8(ix);
  } else if (nbytes == 4) {
    // The upper half comes back zero: 0x01020304 becomes 0x04030201.
    ix = static_cast<std::int64_t>(__builtin_bswap32(static_cast<std::uint32_t>(u)));
  } else {
    Fault f = normal_fault("REVERSE");
    f.note = "REVERSE CALLED WITH INVALID NBYTES";
    return f;
  }
  return std::nullopt;
}

}  // namespace peltrix
