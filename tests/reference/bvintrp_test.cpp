// Velocity-point weights, extension, land fill and bilinear interpolation.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "grid/grid.hpp"
#include "support/grid_fixture.hpp"

namespace peltrix {
namespace {

using test::Remap;

TEST(Betaws, VelocityPointsNextToOcean) {
  const std::int64_t nlono = 4, nlato = 3;
  // Rows south to north; column 4 is the repeat of column 1.
  const std::vector<double> betao = {0, 1, 0, 0,  //
                                     0, 0, 1, 0.5,  //
                                     0.5, 0, 0.5, 0};
  const std::vector<double> expect = {1, 1, 1, 1,  // east ocean; ocean; only north ocean
                                      0, 1, 1, 0,  // north 0.5 and east 0 do not count
                                      0.5, 0, 0.5, 0.5};  // top row: north not looked at
  std::vector<double> betauv(12, -1.0);
  betaws(nlono, nlato, betao.data(), betauv.data());
  EXPECT_EQ(betauv, expect);
}

// 5 x 4 Gaussian grid (columns -90, 0, 90, 180, 270, 360) with field values
// 10 j + i (column 5 deliberately not equal to column 1).
class Bvintrp : public testing::Test {
 protected:
  Remap g{5, 4, 3, 4};
  View2<double> fa = g.atm(), ef = g.ext(g.efielda), ba = g.ext(g.betaa), daa = g.ext(g.daa);

  void SetUp() override {
    g.coordinates();
    for (std::int64_t j = 1; j <= 4; ++j)
      for (std::int64_t i = 1; i <= 5; ++i) fa(i, j) = 10.0 * static_cast<double>(j) + static_cast<double>(i * i);
    for (std::int64_t j = 0; j <= 5; ++j)
      for (std::int64_t i = 0; i <= 5; ++i) {
        ba(i, j) = 1.0;
        daa(i, j) = 1.0;
      }
  }
};

TEST_F(Bvintrp, AllOceanKeepsTheFieldWithItsHalo) {
  g.interpolate();
  for (std::int64_t j = 0; j <= 5; ++j) {
    const std::int64_t r = j == 0 ? 1 : j == 5 ? 4 : j;
    for (std::int64_t i = 1; i <= 4; ++i) EXPECT_EQ(ef(i, j), fa(i, r)) << i << "," << j;
    EXPECT_EQ(ef(0, j), fa(4, r));
    EXPECT_EQ(ef(5, j), fa(1, r));  // column nlona ends as a copy of column 1
  }
}

TEST_F(Bvintrp, LandFillSweepsInPlace) {
  // (2,2) half ocean, (3,2) land: the land node sees the blended new value of
  // its western neighbour.
  ba(2, 2) = 0.5;
  ba(3, 2) = 0.0;
  daa(3, 3) = 3.0;
  auto old = [&](std::int64_t i, std::int64_t j) { return fa(i, j); };
  auto fill = [&](std::int64_t i, std::int64_t j, auto value) {
    double suma = 0.0, sumf = 0.0;
    for (std::int64_t jj = j - 1; jj <= j + 1; ++jj)
      for (std::int64_t ii = i - 1; ii <= i + 1; ++ii) {
        suma = suma + ba(ii, jj) * daa(ii, jj);
        sumf = sumf + (ba(ii, jj) * value(ii, jj)) * daa(ii, jj);
      }
    return sumf / suma;
  };
  const double a = (1.0 - 0.5) * fill(2, 2, old) + 0.5 * fa(2, 2);
  const double b = fill(3, 2, [&](std::int64_t i, std::int64_t j) { return i == 2 && j == 2 ? a : fa(i, j); });
  g.interpolate();
  EXPECT_EQ(ef(2, 2), a);
  EXPECT_EQ(ef(3, 2), b);
  EXPECT_NE(b, fill(3, 2, old));
  EXPECT_EQ(ef(1, 2), fa(1, 2));
  EXPECT_EQ(ef(4, 2), fa(4, 2));
}

TEST_F(Bvintrp, LandWithoutOceanNeighboursBecomesZero) {
  for (std::int64_t j = 1; j <= 3; ++j)
    for (std::int64_t i = 1; i <= 3; ++i) ba(i, j) = 0.0;
  daa(4, 2) = 0.0;
  g.interpolate();
  EXPECT_EQ(ef(2, 2), 0.0);
  EXPECT_NE(ef(1, 1), 0.0);  // filled from the halo and column 0
  // Row 1 refreshed into the southern halo row after the sweep.
  for (std::int64_t i = 0; i <= 5; ++i) EXPECT_EQ(ef(i, 0), ef(i, 1));
}

TEST_F(Bvintrp, InterpolationNodesPolesAndUnplacedPoints) {
  auto lat = g.ext(g.elata);
  auto lo = g.oc(g.lono), la = g.oc(g.lato), bo = g.oc(g.betao), fi = g.oc(g.fieldi);
  // Row 1: on node (2,2) with weight 0.5; mid-cell with weight 0 (land).
  // Row 2: south pole halfway between columns 1 and 2; north pole at 90.
  // Row 3: 360 (unplaced) then an ordinary point.  Row 4: a stale mapping.
  const double pts[4][2][2] = {{{90.0, lat(0, 2)}, {135.0, 0.0}},
                               {{45.0, -90.0}, {90.0, 90.0}},
                               {{360.0, lat(0, 2)}, {10.0, lat(0, 2)}},
                               {{10.0, 0.0}, {20.0, 0.0}}};
  const double weights[4][2] = {{0.5, 0.0}, {1.0, 1.0}, {1.0, 1.0}, {1.0, 1.0}};
  for (std::int64_t j = 1; j <= 4; ++j) {
    for (std::int64_t i = 1; i <= 2; ++i) {
      lo(i, j) = pts[j - 1][i - 1][0];
      la(i, j) = pts[j - 1][i - 1][1];
      bo(i, j) = weights[j - 1][i - 1];
    }
    lo(3, j) = lo(1, j);
    la(3, j) = la(1, j);
  }
  g.map();
  for (std::int64_t j = 0; j <= 5; ++j)
    for (std::int64_t i = 0; i <= 5; ++i) {
      ba(i, j) = 1.0;
      daa(i, j) = 1.0;
    }
  auto ci = g.oci(g.indi), cj = g.oci(g.indj);
  ci(1, 4) = 999;   // indices that name no cell of this grid
  cj(2, 4) = -7;
  g.interpolate();
  EXPECT_EQ(fi(1, 1), 0.5 * fa(2, 2));
  EXPECT_EQ(fi(2, 1), 0.0);
  EXPECT_EQ(fi(1, 2), 0.5 * fa(1, 1) + 0.5 * fa(2, 1));  // along the first row only
  EXPECT_EQ(fi(2, 2), fa(2, 4));
  EXPECT_EQ(fi(1, 3), 0.0);
  EXPECT_NE(fi(2, 3), 0.0);
  EXPECT_EQ(fi(1, 4), 0.0);
  EXPECT_EQ(fi(2, 4), 0.0);
  for (std::int64_t j = 1; j <= 4; ++j) EXPECT_EQ(fi(3, j), fi(1, j));
}

// With every node ocean, bilinear interpolation reproduces a field linear in
// longitude and latitude in every cell between columns 1 and nlona - 1 (the
// sweep makes column nlona a copy of column 1); column nlono repeats column 1.
TEST(BvintrpGrid, LinearFieldIsReproduced) {
  Remap g(33, 16, 145, 40);
  g.coordinates();
  g.regular_ocean(-2.5, 2.5, -75.0, 75.0, [](double, double) { return 1.0; });
  g.map();
  g.betaa.assign(g.betaa.size(), 1.0);
  g.daa.assign(g.daa.size(), 1.0);
  g.field([](double x, double y) { return 2.0 * x + 3.0 * y; });
  g.interpolate();
  auto lo = g.oc(g.lono), la = g.oc(g.lato), fi = g.oc(g.fieldi);
  const double east = g.ext(g.elona)(g.nlona - 1, 0);
  for (std::int64_t j = 1; j <= g.nlato; ++j) {
    for (std::int64_t i = 2; i <= g.nlono - 1; ++i) {
      if (lo(i, j) >= east) continue;
      EXPECT_NEAR(fi(i, j), 2.0 * lo(i, j) + 3.0 * la(i, j), 1e-9) << i << "," << j;
    }
    EXPECT_EQ(fi(g.nlono, j), fi(1, j));
  }
}

}  // namespace
}  // namespace peltrix
