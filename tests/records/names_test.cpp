// Host probes, byte reversal and name words.

#include <gtest/gtest.h>

#include <cstring>

#include "driver/xit.hpp"
#include "records/machtyp.hpp"
#include "records/names.hpp"

namespace peltrix {
namespace {

TEST(NameWords, GridIsFourCharactersThenFourBlanks) {
  const std::int64_t w = nc4to8("GRID");
  // On a little-endian host this is 0x2020202044495247: G (0x47) is the lowest byte and the four
  // blanks fill the upper half.
  EXPECT_EQ(w, 2314885531425133127);
  char b[8];
  std::memcpy(b, &w, 8);
  EXPECT_EQ(std::string(b, 8), "GRID    ");
  // Checked after nc4to8 has run, because that call sets up the host block.
  EXPECT_EQ(machtyp.machine, 1);
  EXPECT_EQ(machtyp.intsize, 1);
}

TEST(NameWords, ShortNamesArePaddedAndOnlyFourCharactersCount) {
  EXPECT_EQ(nc4to8("ST"), nc4to8("ST  "));
  EXPECT_EQ(nc4to8("GRIDXYZ"), nc4to8("GRID"));
  // The name wildcard "  -1" is a name word, not the integer -1.
  EXPECT_NE(nc4to8("  -1"), -1);
  char b[8];
  const std::int64_t w = nc4to8("  -1");
  std::memcpy(b, &w, 8);
  EXPECT_EQ(std::string(b, 8), "  -1    ");
}

TEST(Reverse, EightBytesTwiceGivesTheWordBack) {
  std::int64_t w = 0x0102030405060708;
  // A Faulted that tests false means the call went through; the word is reversed in place.
  EXPECT_FALSE(reverse(w, 8));
  EXPECT_EQ(static_cast<std::uint64_t>(w), 0x0807060504030201u);
  EXPECT_FALSE(reverse(w, 8));
  EXPECT_EQ(w, 0x0102030405060708);
  std::int64_t g = nc4to8("GRID");
  EXPECT_FALSE(reverse(g, 8));
  EXPECT_EQ(static_cast<std::uint64_t>(g), 0x4752494420202020u);  // bytes 20 20 20 20 44 49 52 47
}

TEST(Reverse, FourBytesReverseTheLowHalfAndDropTheHighOne) {
  std::int64_t w = 67305985;  // 04 03 02 01
  EXPECT_FALSE(reverse(w, 4));
  EXPECT_EQ(w, 16909060);
  // The upper half is filled to show that none of it reaches the result: 0x04030201 becomes
  // 0x01020304 with zeros above.
  std::int64_t high = static_cast<std::int64_t>(0xAABBCCDD04030201u);
  EXPECT_FALSE(reverse(high, 4));
  EXPECT_EQ(high, 16909060);
  std::int64_t top = 0x00000000F0000000;  // reversed, a non-negative 32-bit value
  EXPECT_FALSE(reverse(top, 4));
  EXPECT_EQ(top, 0xF0);
}

TEST(Reverse, AnyOtherCountEndsTheRunNormally) {
  auto body = [&] {
    std::int64_t w = 1;
    const Faulted f = reverse(w, 3);
    // If reverse accepted 3 or changed w, body would return without exiting and EXPECT_EXIT would
    // fail.
    if (f && w == 1) end_run(*f);  // refused, the word untouched
  };
  // The text is matched against the child's stderr; this refusal exits with 0, not with an error
  // code.
  EXPECT_EXIT(body(), testing::ExitedWithCode(0), "REVERSE CALLED WITH INVALID NBYTES");
}

TEST(Probes, LittleEndianSixtyFourBitHost) {
  // The word values expected in the tests above hold only for this byte order.
  EXPECT_TRUE(lendian());
  std::int64_t dummy = 0;
  EXPECT_EQ(me32o64(dummy), 1);
  EXPECT_EQ(inteflt(dummy), 1);
}

}  // namespace
}  // namespace peltrix
