#include "records/negzero.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <vector>

namespace peltrix {
namespace {

// Values that share half of their bits with -0.0 but are not -0.0, and the
// value itself.
const std::uint64_t near_misses[] = {
    0x8000000000000001u,  // the smallest negative subnormal
    0x0000000080000000u,  // the halves the other way round
    0x0000000000000000u,  // +0.0
    0x8000000100000000u,  // the upper half one off
    0xfff8000000000000u,  // a NaN with its sign bit set
};
constexpr std::uint64_t negzero = 0x8000000000000000u;

TEST(NegativeZero, FoundAndClearedAtEveryPositionAndLength) {
  for (std::int64_t n = 0; n <= 11; ++n) {
    for (std::int64_t at = -1; at < n; ++at) {  // -1: no -0.0 at all
      std::vector<double> x(static_cast<std::size_t>(n) + 1);
      for (std::int64_t i = 0; i < n; ++i) {
        x[static_cast<std::size_t>(i)] = std::bit_cast<double>(near_misses[i % 5]);
      }
      x[static_cast<std::size_t>(n)] = -0.0;  // just past the end: never looked at
      if (at >= 0) x[static_cast<std::size_t>(at)] = -0.0;
      SCOPED_TRACE(testing::Message() << "n " << n << " -0.0 at " << at);
      EXPECT_EQ(has_negative_zero(x.data(), n), at >= 0);
      clear_negative_zero(x.data(), n);
      for (std::int64_t i = 0; i < n; ++i) {
        const std::uint64_t want = i == at ? 0u : near_misses[i % 5];
        EXPECT_EQ(std::bit_cast<std::uint64_t>(x[static_cast<std::size_t>(i)]), want) << "value " << i;
      }
      EXPECT_EQ(std::bit_cast<std::uint64_t>(x[static_cast<std::size_t>(n)]), negzero);
    }
  }
}

TEST(NegativeZero, BlocksWithAndWithoutOne) {
  std::vector<double> x(1500, 1.0);
  for (std::size_t i : {std::size_t{3}, std::size_t{1100}, std::size_t{1499}}) x[i] = -0.0;
  x[700] = std::bit_cast<double>(near_misses[0]);
  clear_negative_zero_blocks(x.data(), 1500);
  EXPECT_FALSE(has_negative_zero(x.data(), 1500));
  EXPECT_EQ(std::bit_cast<std::uint64_t>(x[3]), 0u);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(x[1499]), 0u);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(x[700]), near_misses[0]);
  EXPECT_EQ(x[4], 1.0);
}

}  // namespace
}  // namespace peltrix
