// Conservation correction: scaling, shifting, guards and size limits.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "driver/xit.hpp"
#include "reference/emptynode.hpp"
#include "grid/grid.hpp"
#include "support/grid_fixture.hpp"
#include "platform/units.hpp"
#include "support/testsupport.hpp"

namespace peltrix {
namespace {

using test::Remap;

// Sum of afield x dao over the points of each node (one node per place:
// halo column 0 is column nlona - 1, the repeat column column 1), compared
// with that node's amount v x oa, v the node's value (the record's own value
// at an empty node), oa its ocean area.
void expect_cells_conserved(Remap& g, bool skip_empty) {
  auto ef = g.ext(g.efielda);
  auto fa = g.atm();
  auto af = g.oc(g.afield), da = g.oc(g.dao), bo = g.oc(g.betao), fi = g.oc(g.fieldi);
  auto ni = g.oci(g.indii), nj = g.oci(g.indjj);
  int checked = 0;
  for (std::int64_t jj = 1; jj <= g.nlata; ++jj)
    for (std::int64_t ii = 1; ii <= g.nlona - 1; ++ii) {
      double sum = 0.0, bot = 0.0, oa = 0.0, scale = 0.0;
      for (std::int64_t j = 1; j <= g.nlato; ++j)
        for (std::int64_t i = 1; i <= g.nlono - 1; ++i) {
          const std::int64_t node = ni(i, j) == 0 ? g.nlona - 1 : ni(i, j) == g.nlona ? 1 : ni(i, j);
          if (node == ii && nj(i, j) == jj) {
            sum += af(i, j) * da(i, j);
            bot += bo(i, j) * fi(i, j) * da(i, j);
            oa += bo(i, j) * da(i, j);
            scale += std::fabs(af(i, j) * da(i, j));
          }
        }
      if (skip_empty && bot == 0.0) continue;
      const View2<const double> cba{g.betaa.data(), 0, g.nlona, 0, g.nlata + 1};
      const View2<const double> cda{g.daa.data(), 0, g.nlona, 0, g.nlata + 1};
      const double v = node_empty(cba, cda, ii, jj, g.nlona, g.nlata) ? fa(ii, jj) : ef(ii, jj);
      EXPECT_NEAR(sum, v * oa, 1e-13 * (scale + 1.0)) << ii << "," << jj;
      ++checked;
    }
  EXPECT_GT(checked, 0);
}

Remap remapped(double (*field)(double, double), double (*mask)(double, double)) {
  Remap g(33, 16, 145, 60);
  g.coordinates();
  g.regular_ocean(-2.5, 2.5, -80.0, 89.5, mask);
  g.map();
  g.field(field);
  g.interpolate();
  return g;
}

TEST(GridconGrid, ScalingKeepsEveryCellsAmount) {
  Remap g = remapped([](double x, double y) { return 3.0 + std::sin(x * 0.05) * std::cos(y * 0.03); },
                     test::smooth_mask);
  g.conserve();
  expect_cells_conserved(g, true);
  auto af = g.oc(g.afield);
  for (std::int64_t j = 1; j <= g.nlato; ++j) EXPECT_EQ(af(g.nlono, j), af(1, j));
}

TEST(GridconGrid, ShiftingKeepsEveryCellsAmountOverOcean) {
  Remap g = remapped([](double x, double y) { return std::sin(x * 0.05) * std::cos(y * 0.03); },
                     [](double, double) { return 1.0; });
  g.conserve();
  expect_cells_conserved(g, false);
}

// Hand-made mapping on a 3 x 2 atmosphere grid: ocean point k (1-based) is
// nearest to node (cells[k].ii, cells[k].jj); the last point is the repeat
// of the first.  Point 5, nearest to halo column 0, belongs to node (2, 1):
// node (1, 1) holds points 1 and 2 (ocean area 4, bot 14), node (2, 1)
// points 3, 5 and 6 (ocean area 3, bot 9), node (2, 2) point 4 (ocean area
// 1, bot 0).  Every node has weight 1: none is empty.
class Gridcon : public testing::Test {
 protected:
  struct Pt {
    std::int64_t ii, jj;
    double fieldi, dao, betao;
  };
  Remap g{3, 2, 8, 1};
  View2<double> ef = g.ext(g.efielda), daa = g.ext(g.daa), ba = g.ext(g.betaa);
  View2<double> af = g.oc(g.afield);

  void SetUp() override {
    const Pt pts[8] = {{1, 1, 2.0, 1.0, 1.0}, {1, 1, 4.0, 3.0, 1.0},  {2, 1, 1.0, 2.0, 0.5},
                       {2, 2, 0.0, 1.0, 1.0}, {0, 1, 5.0, 1.0, 1.0},  {2, 1, 3.0, 1.0, 1.0},
                       {0, 0, 7.0, 1.0, 1.0},  // left unplaced
                       {1, 1, 2.0, 1.0, 1.0}};
    auto fi = g.oc(g.fieldi), da = g.oc(g.dao), bo = g.oc(g.betao);
    auto ni = g.oci(g.indii), nj = g.oci(g.indjj);
    for (std::int64_t i = 1; i <= 8; ++i) {
      const Pt& p = pts[i - 1];
      ni(i, 1) = p.ii;
      nj(i, 1) = p.jj;
      fi(i, 1) = p.fieldi;
      da(i, 1) = p.dao;
      bo(i, 1) = p.betao;
    }
    for (std::int64_t j = 0; j <= 3; ++j)
      for (std::int64_t i = 0; i <= 3; ++i) {
        ef(i, j) = 1.0 + static_cast<double>(i + 3 * j);
        daa(i, j) = 4.0;
        ba(i, j) = 1.0;
      }
  }
  std::vector<double> run() {
    g.afield.assign(g.afield.size(), -99.0);
    g.conserve();
    return g.afield;
  }
};

TEST_F(Gridcon, ScalingOfOneSignedFields) {
  auto fi = g.oc(g.fieldi);
  for (double halo : {1.0, -1.0}) {
    ef(0, 1) = halo;  // halo column and rows are not scanned for signs
    ef(1, 0) = halo;
    run();
    // Cell (1,1): amount 1 x 5 x 4 over bot 2 + 12.
    EXPECT_EQ(af(1, 1), 20.0 / 14.0 * 2.0);
    EXPECT_EQ(af(2, 1), 20.0 / 14.0 * 4.0);
    EXPECT_EQ(af(4, 1), 0.0);             // its cell's ocean integral is 0
    EXPECT_EQ(af(7, 1), 0.0);             // unplaced
    EXPECT_EQ(af(8, 1), af(1, 1));        // repeat column
    // One node per place: point 5 takes node (2,1)'s amount 6 x 3 over bot 9.
    EXPECT_EQ(af(5, 1), ((ef(2, 1) * 3.0) / 9.0) * 5.0);
    EXPECT_EQ(af(3, 1), (((ef(2, 1) * 3.0) / 9.0) * 1.0) * 0.5);
  }
  // Negative everywhere in the interior: scaled as well.
  for (std::int64_t j = 1; j <= 2; ++j)
    for (std::int64_t i = 1; i <= 3; ++i) ef(i, j) = -ef(i, j);
  run();
  EXPECT_EQ(af(1, 1), ((-20.0 / 14.0) * 2.0));
  EXPECT_EQ(af(1, 1) / fi(1, 1), af(2, 1) / fi(2, 1));
}

TEST_F(Gridcon, OneNegativeOrNotANumberValueSwitchesToShifting) {
  const std::vector<double> scaled = run();
  ef(3, 2) = -1.0;  // a node no ocean point belongs to
  const std::vector<double> shifted = run();
  EXPECT_NE(shifted, scaled);
  // Cell (1,1): the same correction per point, (20 - 14) / 4.
  EXPECT_EQ(af(1, 1), 2.0 + 1.5);
  EXPECT_EQ(af(2, 1), 4.0 + 1.5);
  EXPECT_EQ(af(4, 1), (((ef(2, 2) * 1.0) - 0.0) / 1.0) + 0.0);
  EXPECT_EQ(af(3, 1), ((((ef(2, 1) * 3.0) - 9.0) / 3.0) + 1.0) * 0.5);
  EXPECT_EQ(af(5, 1), ((((ef(2, 1) * 3.0) - 9.0) / 3.0) + 5.0) * 1.0);
  EXPECT_EQ(af(7, 1), 0.0);
  EXPECT_EQ(af(8, 1), af(1, 1));

  ef(3, 2) = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(run(), shifted);

  auto da = g.oc(g.dao);
  da(1, 1) = 0.0;  // no ocean area: betao x fieldi
  da(2, 1) = 0.0;
  run();
  EXPECT_EQ(af(1, 1), 2.0);
  EXPECT_EQ(af(2, 1), 4.0);
}

TEST_F(Gridcon, AnEmptyNodeStandsForTheRecordsOwnValue) {
  // Every weight 0: every node is empty and the fill left 0 in it; the
  // amounts are those of the record's own values.
  g.betaa.assign(g.betaa.size(), 0.0);
  auto fa = g.atm();
  fa(1, 1) = 7.0;
  fa(2, 1) = 8.0;
  ef(1, 1) = 0.0;
  ef(2, 1) = 0.0;
  run();
  EXPECT_EQ(af(1, 1), ((7.0 * 4.0) / 14.0) * 2.0);
  EXPECT_EQ(af(5, 1), ((8.0 * 3.0) / 9.0) * 5.0);
}

TEST_F(Gridcon, RepeatColumnAndUnplacedPointsAddNothing) {
  const std::vector<double> before = run();
  auto fi = g.oc(g.fieldi);
  fi(8, 1) = 1000.0;
  fi(7, 1) = 1000.0;
  const std::vector<double> after = run();
  for (std::int64_t i = 1; i <= 6; ++i) EXPECT_EQ(after[i - 1], before[i - 1]);
}

class GridconLimits : public testing::Test {
 protected:
  test::TempDir dir;
  std::string listing = dir.file("listing");
};

TEST_F(GridconLimits, LargestGridAcceptedLargerRefused) {
  Remap big(769, 384, 2, 1);
  big.conserve();  // no ocean point: nothing to do, but accepted
  for (auto [nlona, nlata] : {std::pair<std::int64_t, std::int64_t>{770, 384}, {769, 385}}) {
    EXPECT_EXIT(
        {
          EXPECT_EQ(units::open_append(6, listing, units::Form::formatted), 0);
          Faulted f = gridcon(big.efielda.data(), big.fielda.data(), big.fieldi.data(), 2, 1, nlona, nlata,
                              big.dao.data(), big.betao.data(), big.daa.data(), big.betaa.data(), big.indii.data(),
                              big.indjj.data(), big.afield.data());
          if (f) end_run(*f);
        },
        testing::ExitedWithCode(134), "");
    EXPECT_EQ(test::read_file(listing), " ***ARRAY SIZE BIGGER THAN MAXIMUM      769     384 ***\n" +
                                            closing_line("GRIDCON", -14) + "\n");
    std::remove(listing.c_str());
  }
}

}  // namespace
}  // namespace peltrix
