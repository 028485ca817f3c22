#pragma once
// Host probes, byte reversal and four-character name words.

#include <cstdint>
#include <string_view>

#include "platform/fault.hpp"

namespace peltrix {

// 1 when the default real is a 64-bit double, 2 otherwise.
std::int64_t me32o64(std::int64_t& idummy);
// 1 when the default integer is as wide as the default real, 2 otherwise.
std::int64_t inteflt(std::int64_t& idummy);
// True when integers are stored least significant byte first.
bool lendian();
// Reverses the 8 bytes of ix, or its low 4 bytes (nbytes 4, result in the low
// half, high half zero).  Any other count is refused, ix untouched ("REVERSE",
// a line for standard error, and the run ends with status 0).
[[nodiscard]] Faulted reverse(std::int64_t& ix, std::int64_t nbytes);
// The 8-byte reversal of a name word or a text word.
inline void reverse8(std::int64_t& ix) {
  ix = static_cast<std::int64_t>(__builtin_bswap64(static_cast<std::uint64_t>(ix)));
}
// The name word of a four-character name: eight bytes in memory, the four
// characters then four blanks.  A shorter name counts as blank-padded.
std::int64_t nc4to8(std::string_view cho4);

}  // namespace peltrix
