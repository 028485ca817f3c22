#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "grid/grid.hpp"
#include "support/testsupport.hpp"

namespace peltrix {
namespace {

using test::bits;

// One value that is not 1.0 at every position of rows of several lengths
// (whole blocks of the packed scan and the values after them): the row is
// quick exactly when that value is +0 or a normal number below the bound
// (rounded down to a whole upper half of the bits), or -0 taken as +0;
// copied or checked in place, the values arrive unchanged, NaNs included,
// but for -0 made +0.  Scanned one value at a time, two, and four where the
// processor can.
TEST(Bvcheck, TellsEveryValueThatIsNotQuickWhereverItStands) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  const double bound = std::bit_cast<double>(bits(bvfill_fmax) >> 32 << 32);
  const double below_bound = std::bit_cast<double>(bits(bound) - 1);
  const double signalling = std::bit_cast<double>(std::uint64_t{0x7ff0000000000001});
  struct Case {
    double value;
    bool quick;
  };
  const Case cases[] = {
      {0.0, true},
      {-0.0, false},
      {std::numeric_limits<double>::min(), true},
      {-std::numeric_limits<double>::min(), true},
      {std::numeric_limits<double>::denorm_min(), false},
      {-std::numeric_limits<double>::denorm_min(), false},
      {std::bit_cast<double>(bits(std::numeric_limits<double>::min()) - 1), false},  // the largest subnormal
      {-std::numeric_limits<double>::min() / 2.0, false},
      {-1.0e149, true},
      {1.0e149, true},
      {below_bound, true},
      {-below_bound, true},
      {bound, false},
      {-bound, false},
      {bvfill_fmax, false},
      {-1.0e151, false},
      {std::numeric_limits<double>::max(), false},
      {inf, false},
      {-inf, false},
      {std::numeric_limits<double>::quiet_NaN(), false},
      {-std::numeric_limits<double>::quiet_NaN(), false},
      {signalling, false},
      {std::bit_cast<double>(bits(signalling) | bits(-0.0)), false},
  };
  for (const Case& c : cases) {
    for (bool plus_zero : {false, true}) {
      const bool quick = c.quick || (plus_zero && bits(c.value) == bits(-0.0));
      const double arrives = plus_zero && c.value == 0.0 ? 0.0 : c.value;
      for (std::int64_t n : {1, 3, 7, 8, 13, 16, 21}) {
        for (std::int64_t at = 0; at < n; ++at) {
          for (bool copy : {false, true}) {
            for (int width : {1, 2, 4}) {
              if (width > vector_width()) continue;
              std::vector<double> src(static_cast<std::size_t>(n), 1.0), dst(src.size(), 5.0);
              src[static_cast<std::size_t>(at)] = c.value;
              if (!copy) dst = src;
              SCOPED_TRACE(testing::Message() << "value " << c.value << " plus_zero " << plus_zero << " n " << n
                                              << " at " << at << " copy " << copy << " width " << width);
              EXPECT_EQ(bvcheck_scan(copy ? src.data() : nullptr, dst.data(), n, plus_zero, width), !quick);
              for (std::int64_t i = 0; i < n; ++i) {
                const double want = i == at ? arrives : 1.0;
                EXPECT_EQ(bits(dst[static_cast<std::size_t>(i)]), bits(want));
              }
            }
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace peltrix
