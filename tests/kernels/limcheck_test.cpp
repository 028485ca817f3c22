// The check of a record against the limits: the first ocean node beyond
// them, as the plain scan finds it, whatever the width of the packed scan,
// the count of nodes (odd or even) and the values (NaN, infinities, -0.0),
// and without raising an exception on values that are not numbers.

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "grid/grid.hpp"

namespace peltrix {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// Node by node, as the limiting's check reads: quiet strict comparisons.
std::int64_t first_beyond(const std::vector<double>& e, const std::vector<double>& b, double rmin, double rmax,
                          std::int64_t mmtype) {
  for (std::size_t l = 0; l < e.size(); ++l) {
    if (b[l] == 0.0) continue;
    const bool low = (mmtype == 1 || mmtype == 3) && std::isgreater(rmin, e[l]);
    const bool high = (mmtype == 2 || mmtype == 3) && std::isgreater(e[l], rmax);
    if (low || high) return static_cast<std::int64_t>(l);
  }
  return -1;
}

TEST(Limcheck, FindsTheFirstOceanNodeBeyondTheLimits) {
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> u(150.0, 380.0);
  const double odd[] = {nan, -nan, inf, -inf, -0.0, 0.0, 200.0, 330.0};
  const double limits[][2] = {{200.0, 330.0}, {nan, 330.0}, {200.0, nan}, {-inf, inf}, {330.0, 200.0}};
  int found = 0;
  for (std::int64_t nodes : {1, 2, 3, 7, 8, 63, 64, 65}) {
    for (int trial = 0; trial < 40; ++trial) {
      std::vector<double> e(static_cast<std::size_t>(nodes)), b(e.size());
      // Mostly within the limits, a few nodes beyond or odd, land here and there.
      for (std::size_t l = 0; l < e.size(); ++l) {
        const auto pick = rng() % 16;
        e[l] = pick == 0 ? odd[rng() % 8] : pick == 1 ? u(rng) : 250.0 + static_cast<double>(rng() % 50);
        b[l] = rng() % 4 == 0 ? 0.0 : (rng() % 3 == 0 ? 0.5 : 1.0);
      }
      std::vector<std::uint8_t> pairs(static_cast<std::size_t>(nodes / 2 + 1), 0xee);
      limprep(b.data(), nodes, pairs.data());
      for (const auto& lim : limits) {
        for (std::int64_t mmtype = 1; mmtype <= 3; ++mmtype) {
          std::feclearexcept(FE_ALL_EXCEPT);
          const std::int64_t got = limcheck(e.data(), b.data(), pairs.data(), nodes, lim[0], lim[1], mmtype);
          EXPECT_EQ(std::fetestexcept(FE_INVALID), 0) << nodes << " nodes, kind " << mmtype;
          const std::int64_t want = first_beyond(e, b, lim[0], lim[1], mmtype);
          ASSERT_EQ(got, want) << nodes << " nodes, trial " << trial << ", kind " << mmtype << ", limits " << lim[0]
                               << " " << lim[1];
          found += got >= 0 ? 1 : 0;
        }
      }
    }
  }
  EXPECT_GT(found, 100);  // the cases do find nodes beyond the limits
}

}  // namespace
}  // namespace peltrix
