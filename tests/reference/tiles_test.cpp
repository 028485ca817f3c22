// Nearest-node values.

#include <gtest/gtest.h>

#include <cstdint>

#include "grid/grid.hpp"
#include "support/grid_fixture.hpp"

namespace peltrix {
namespace {

using test::Remap;

// 5 x 4 Gaussian grid (columns -90, 0, 90, 180, 270, 360), field 10 j + i.
TEST(Tiles, HaloRepeatPolesWeightsAndUnplacedPoints) {
  Remap g(5, 4, 3, 3);
  g.coordinates();
  auto fa = g.atm(), lat = g.ext(g.elata);
  for (std::int64_t j = 1; j <= 4; ++j)
    for (std::int64_t i = 1; i <= 5; ++i) fa(i, j) = 10.0 * static_cast<double>(j) + static_cast<double>(i);
  const double y2 = lat(0, 2);
  // Row 1: nearest the halo column, nearest the repeat column.  Row 2: south
  // pole, north pole with weight 0.5.  Row 3: 360 (unplaced), a land point.
  const double pts[3][2][3] = {{{-80.0, y2, 1.0}, {350.0, y2, 1.0}},
                               {{100.0, -90.0, 1.0}, {100.0, 90.0, 0.5}},
                               {{360.0, y2, 1.0}, {100.0, y2, 0.0}}};
  auto lo = g.oc(g.lono), la = g.oc(g.lato), bo = g.oc(g.betao), af = g.oc(g.afield);
  for (std::int64_t j = 1; j <= 3; ++j) {
    for (std::int64_t i = 1; i <= 2; ++i) {
      lo(i, j) = pts[j - 1][i - 1][0];
      la(i, j) = pts[j - 1][i - 1][1];
      bo(i, j) = pts[j - 1][i - 1][2];
    }
    lo(3, j) = lo(1, j);
    la(3, j) = la(1, j);
    bo(3, j) = bo(1, j);
  }
  g.map();
  g.afield.assign(g.afield.size(), -1.0);
  g.tile();
  EXPECT_EQ(af(1, 1), fa(4, 2));  // halo column 0 reads column nlona - 1
  EXPECT_EQ(af(2, 1), fa(5, 2));  // the field's own column at 360
  EXPECT_EQ(af(1, 2), fa(2, 1));
  EXPECT_EQ(af(2, 2), 0.5 * fa(2, 4));
  EXPECT_EQ(af(1, 3), 0.0);
  EXPECT_EQ(af(2, 3), 0.0);
  for (std::int64_t j = 1; j <= 3; ++j) EXPECT_EQ(af(3, j), af(1, j));

  // Indices that name no node of the grid give 0 and read nothing.
  auto ni = g.oci(g.indii), nj = g.oci(g.indjj);
  ni(1, 1) = 6;
  nj(2, 1) = 5;
  nj(1, 2) = -1;
  g.tile();
  EXPECT_EQ(af(1, 1), 0.0);
  EXPECT_EQ(af(2, 1), 0.0);
  EXPECT_EQ(af(1, 2), 0.0);
}

}  // namespace
}  // namespace peltrix
