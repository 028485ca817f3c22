// Data that is not a number passes through the mapping, the interpolation,
// the tile method, the conservation and the limiting without raising a
// floating-point exception under the program's trapping environment.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <limits>

#include "grid/grid.hpp"
#include "support/grid_fixture.hpp"
#include "platform/fpenv.hpp"

namespace peltrix {
namespace {

using test::Remap;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// The harness itself: an ordered comparison with a NaN does trap.
TEST(Traps, OrderedComparisonWithNotANumberTraps) {
  if (!fpenv::traps_supported()) GTEST_SKIP() << "this processor does not trap floating-point exceptions";
  EXPECT_EXIT(
      {
        fpenv::set_fp_environment();
        volatile double v = nan;
        volatile bool below = v < 1.0;
        (void)below;
        std::_Exit(0);
      },
      testing::ExitedWithCode(fpenv::fp_trap_status), "");
}

// Mapping, interpolation, tiles, conservation (both branches) and limiting on
// data with values that are not numbers, longitudes far outside the grid and
// a row that is abandoned.
void remap_bad_data() {
  Remap g(33, 16, 145, 60);
  g.coordinates();
  g.regular_ocean(-2.5, 2.5, -80.0, 89.5, test::smooth_mask);
  auto lo = g.oc(g.lono), la = g.oc(g.lato), da = g.oc(g.dao), bo = g.oc(g.betao);
  la(50, 3) = nan;     // the rest of row 3 is left unplaced
  lo(20, 10) = nan;    // one point in no column
  lo(30, 11) = 1e308;  // one point far outside the grid
  lo(40, 12) = -1e308;
  da(60, 20) = nan;    // a node's ocean area becomes NaN
  bo(70, 30) = nan;
  g.map();
  g.field([](double x, double y) { return 2.0 + 0.01 * x - 0.02 * y; });
  g.atm()(5, 5) = nan;
  std::vector<double> betauv(g.betao.size());
  betaws(g.nlono, g.nlato, g.betao.data(), betauv.data());
  g.interpolate();
  g.tile();
  g.conserve();
  g.afield[100] = nan;
  for (std::int64_t mmtype = 1; mmtype <= 3; ++mmtype) g.limit(1.0, 4.0, mmtype);
  // And a field of both signs, which takes the shifting branch.
  g.atm()(7, 7) = -1.0;
  g.interpolate();
  g.conserve();
  g.limit(-2.0, 4.0, 3);
}

TEST(Traps, NotANumberInTheDataRaisesNothing) {
  EXPECT_EXIT(
      {
        fpenv::set_fp_environment();
        remap_bad_data();
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace peltrix
