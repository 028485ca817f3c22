#pragma once
// The layout of packed codes shared by the bit packer and unpacker: codes of
// nbits bits, npack32 to a 32-bit half, the high half first, the first code
// of a half highest; at most 31 bits of a code are kept.

#include <cstdint>
#include <string>

#include "platform/fault.hpp"
#include "records/machtyp.hpp"

namespace peltrix {

struct BitLayout {
  std::int64_t npack32 = 0;
  std::int64_t npack64 = 0;
  std::uint64_t mask = 0;
  int shift[64] = {};  // least significant bit of each slot of a word
};

// Checks the code width and the host block for `routine` ("SBYTESB" or
// "GBYTESB") and gives the layout; a fault is returned with the routine's
// message (an abnormal end), the layout then left alone.
[[nodiscard]] inline Faulted bit_layout(const char* routine, std::int64_t nbits, BitLayout& l) {
  auto refuse = [routine](const char* what) {
    return abnormal_fault(routine).line("(A)", {std::string("0*** ERROR *** ") + routine + what});
  };
  if (nbits > 32) return refuse(": NBITS > 32 IS ILLEGAL.");
  if (machtyp.machine != 1 && machtyp.machine != 2) return refuse(": ILLEGAL MACHINE TYPE.");
  // No code can have fewer than one bit (and the layout would divide by 0).
  if (nbits < 1) return refuse(": NBITS < 1 IS ILLEGAL.");
  l.npack32 = 32 / nbits;
  l.npack64 = 2 * l.npack32;
  l.mask = (std::uint64_t{1} << (nbits < 31 ? nbits : 31)) - 1;
  for (std::int64_t s = 0; s < l.npack64; ++s) {
    const std::int64_t h = s / l.npack32, q = s % l.npack32;
    l.shift[s] = static_cast<int>(32 * (1 - h) + (l.npack32 - 1 - q) * nbits);
  }
  return std::nullopt;
}

}  // namespace peltrix
