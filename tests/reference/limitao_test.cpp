// Min/max limiting that keeps each atmosphere cell's amount.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "driver/xit.hpp"
#include "grid/grid.hpp"
#include "support/grid_fixture.hpp"
#include "platform/units.hpp"
#include "support/testsupport.hpp"

namespace peltrix {
namespace {

using test::Remap;

// Four cells of a 3 x 2 atmosphere grid with six ocean points each (plus the
// repeat column), all ocean, whose values are consistent with their cell's
// amount: sum afield x dao = efielda x daa.  Cells (1,1) and (1,2) reach
// below 0 only, (2,1) above 10 only, (2,2) both.
class LimitaoCells : public testing::Test {
 protected:
  Remap g{3, 2, 25, 1};
  View2<double> ef = g.ext(g.efielda), daa = g.ext(g.daa);
  View2<double> af = g.oc(g.afield), da = g.oc(g.dao), bo = g.oc(g.betao);
  View2<std::int64_t> ni = g.oci(g.indii), nj = g.oci(g.indjj);
  const std::int64_t cell_i[4] = {1, 2, 1, 2}, cell_j[4] = {1, 1, 2, 2};
  const double values[4][6] = {{-2.0, 0.5, 1.0, 3.0, 4.0, 7.5},
                               {2.0, 5.0, 9.0, 11.0, 12.5, 6.0},
                               {-0.5, -1.0, 2.0, 2.0, 8.0, 3.0},
                               {-1.5, 4.0, 10.5, 5.0, 9.0, 12.0}};

  void SetUp() override {
    g.betaa.assign(g.betaa.size(), 1.0);  // no empty node
    for (std::int64_t c = 0; c < 4; ++c) {
      double amount = 0.0, area = 0.0;
      for (std::int64_t k = 0; k < 6; ++k) {
        const std::int64_t i = 6 * c + k + 1;
        ni(i, 1) = cell_i[c];
        nj(i, 1) = cell_j[c];
        af(i, 1) = values[c][k];
        da(i, 1) = 0.5 + 0.25 * static_cast<double>(k);
        bo(i, 1) = 1.0;
        amount += af(i, 1) * da(i, 1);
        area += da(i, 1);
      }
      daa(cell_i[c], cell_j[c]) = area;
      ef(cell_i[c], cell_j[c]) = amount / area;
    }
    ni(25, 1) = 1;
    nj(25, 1) = 1;
    af(25, 1) = af(1, 1);
  }

  void expect_amounts_kept() {
    for (std::int64_t c = 0; c < 4; ++c) {
      double amount = 0.0;
      for (std::int64_t k = 0; k < 6; ++k) amount += af(6 * c + k + 1, 1) * da(6 * c + k + 1, 1);
      EXPECT_NEAR(amount, ef(cell_i[c], cell_j[c]) * daa(cell_i[c], cell_j[c]), 1e-12) << "cell " << c;
    }
    EXPECT_EQ(af(25, 1), af(1, 1));
  }
};

TEST_F(LimitaoCells, LowerLimit) {
  g.limit(0.0, 10.0, 1);
  for (std::int64_t i = 1; i <= 24; ++i) EXPECT_GE(af(i, 1), 0.0) << i;
  expect_amounts_kept();
  EXPECT_EQ(af(1, 1), 0.0);
  EXPECT_EQ(af(10, 1), 11.0);  // the upper side is not looked at
}

TEST_F(LimitaoCells, UpperLimit) {
  g.limit(0.0, 10.0, 2);
  for (std::int64_t i = 1; i <= 24; ++i) EXPECT_LE(af(i, 1), 10.0) << i;
  expect_amounts_kept();
  EXPECT_LT(af(1, 1), 0.0);
}

TEST_F(LimitaoCells, BothLimits) {
  const std::vector<double> before = g.afield;
  g.limit(0.0, 10.0, 3);
  // Cells clipped on one side only end within both limits.
  for (std::int64_t i = 1; i <= 18; ++i) {
    EXPECT_GE(af(i, 1), 0.0) << i;
    EXPECT_LE(af(i, 1), 10.0) << i;
  }
  expect_amounts_kept();
  // Cell (2,2) was clipped at both; the last clip (12 > 10) sets its limit and
  // every point, clipped ones included, moves towards 10.
  double avgb = 0.0;
  for (std::int64_t i = 19; i <= 24; ++i) {
    const double v = before[static_cast<std::size_t>(i - 1)];
    if (v < 0.0) avgb += v * da(i, 1);
    if (v > 10.0) avgb += (v - 10.0) * da(i, 1);
  }
  const double avg = (ef(2, 2) - 10.0) * daa(2, 2);
  const double adjm = avg / (avg - avgb);
  EXPECT_EQ(af(19, 1), ((0.0 - 10.0) * adjm + 10.0) * 1.0);
  EXPECT_EQ(af(20, 1), ((4.0 - 10.0) * adjm + 10.0) * 1.0);
}

TEST_F(LimitaoCells, OtherTypesChangeNothing) {
  af(25, 1) = 123.0;
  const std::vector<double> before = g.afield;
  for (std::int64_t mmtype : {0, 4, -1}) {
    g.limit(0.0, 10.0, mmtype);
    EXPECT_EQ(g.afield, before);
  }
}

// A single cell (1,1) of four points, dao 1 each, unless a test changes it.
class Limitao : public testing::Test {
 protected:
  Remap g{3, 2, 5, 1};
  View2<double> ef = g.ext(g.efielda), daa = g.ext(g.daa);
  View2<double> af = g.oc(g.afield), bo = g.oc(g.betao);

  void SetUp() override {
    g.betaa.assign(g.betaa.size(), 1.0);  // no empty node
    auto ni = g.oci(g.indii), nj = g.oci(g.indjj);
    auto da = g.oc(g.dao);
    const double v[5] = {1.0, 4.0, 6.0, 9.0, 1.0};
    for (std::int64_t i = 1; i <= 5; ++i) {
      ni(i, 1) = 1;
      nj(i, 1) = 1;
      af(i, 1) = v[i - 1];
      da(i, 1) = 1.0;
      bo(i, 1) = 1.0;
    }
    ef(1, 1) = 5.0;
    daa(1, 1) = 4.0;
  }
};

TEST_F(Limitao, ClippedAmountGivenBackToTheOtherPoints) {
  g.limit(3.0, 0.0, 1);
  // Clipped 1 -> 3 removes -2; adjm = 8 / 10.
  const double adjm = 8.0 / 10.0;
  EXPECT_EQ(af(1, 1), 3.0);
  EXPECT_EQ(af(2, 1), (1.0 * adjm) + 3.0);
  EXPECT_EQ(af(3, 1), (3.0 * adjm) + 3.0);
  EXPECT_EQ(af(4, 1), (6.0 * adjm) + 3.0);
  EXPECT_EQ(af(5, 1), af(1, 1));
}

TEST_F(Limitao, UnclippedCellsAndTheirWeights) {
  // One limit: a cell with nothing clipped still passes its inside points
  // through the second pass, so the ocean weight applies.
  bo(2, 1) = 0.5;
  g.limit(0.0, 0.0, 1);
  EXPECT_EQ(af(2, 1), 2.0);
  EXPECT_EQ(af(3, 1), 6.0);
  // Both limits: a cell with nothing clipped is left exactly as it was.
  af(2, 1) = 4.0;
  g.limit(0.0, 100.0, 3);
  EXPECT_EQ(af(2, 1), 4.0);
}

TEST_F(Limitao, CellAtTheLimitAndLandPoints) {
  ef(1, 1) = 3.0;  // amount beyond the limit is 0: adjm = 0
  bo(1, 1) = 0.0;
  bo(3, 1) = 0.5;
  g.limit(3.0, 0.0, 1);
  EXPECT_EQ(af(1, 1), 1.0);  // land is neither clipped nor adjusted
  EXPECT_EQ(af(2, 1), 3.0);
  EXPECT_EQ(af(3, 1), 1.5);
  EXPECT_EQ(af(4, 1), 3.0);
}

TEST_F(Limitao, LowerLimitAboveUpperLimit) {
  // Every point below rmin = 5 is raised, and then, being above rmax = 2,
  // lowered: the cell's marker ends at 1 and the cell moves towards 2 (towards
  // 5 the points would end at 6.5).
  ef(1, 1) = 6.0;
  g.limit(5.0, 2.0, 3);
  for (std::int64_t i = 1; i <= 5; ++i) EXPECT_EQ(af(i, 1), 2.0) << i;
}

TEST_F(Limitao, NotANumberSatisfiesNoLimitAndUnplacedPointsAreLeft) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  af(2, 1) = nan;
  auto nj = g.oci(g.indjj);
  nj(3, 1) = 0;  // left unplaced by the mapping
  af(3, 1) = -50.0;
  g.limit(3.0, 8.0, 3);
  EXPECT_TRUE(std::isnan(af(2, 1)));  // in a clipped cell: adjusted, still NaN
  EXPECT_EQ(af(3, 1), -50.0);
  // 1 clipped to 3 (marker 0), 9 clipped to 8 (marker 1): avgb = -2 + 1, and
  // the node, of ocean area 3 (the unplaced point is not its), moves
  // towards 8.
  const double adjm = ((5.0 - 8.0) * 3.0) / (((5.0 - 8.0) * 3.0) - (-2.0 + 1.0));
  EXPECT_EQ(af(1, 1), ((3.0 - 8.0) * adjm) + 8.0);
  EXPECT_EQ(af(4, 1), 8.0);
}

class LimitaoLimits : public testing::Test {
 protected:
  test::TempDir dir;
  std::string listing = dir.file("listing");
};

TEST_F(LimitaoLimits, LargestGridAcceptedLargerRefused) {
  Remap big(769, 384, 2, 1);
  big.limit(0.0, 1.0, 3);
  struct Case {
    std::int64_t nlona, nlata;
    const char* lines;
  };
  const Case cases[] = {{770, 384,
                         "NUMBER OF LON/LAT OVER MAXIMUM\n"
                         "NLONA:      770  MAXIMUM:      769\n"
                         "NLATA:      384  MAXIMUM:      384\n"},
                        {769, 385,
                         "NUMBER OF LON/LAT OVER MAXIMUM\n"
                         "NLONA:      769  MAXIMUM:      769\n"
                         "NLATA:      385  MAXIMUM:      384\n"}};
  for (const Case& c : cases) {
    EXPECT_EXIT(
        {
          EXPECT_EQ(units::open_append(6, listing, units::Form::formatted), 0);
          Faulted f = limitao(big.efielda.data(), big.fielda.data(), big.afield.data(), 2, 1, c.nlona, c.nlata,
                              big.dao.data(), big.betao.data(), big.daa.data(), big.betaa.data(), big.indii.data(),
                              big.indjj.data(), 0.0, 1.0, 1);
          if (f) end_run(*f);
        },
        testing::ExitedWithCode(134), "");
    EXPECT_EQ(test::read_file(listing), std::string(c.lines) + closing_line("LIMITAO", -24) + "\n");
    std::remove(listing.c_str());
  }
}

}  // namespace
}  // namespace peltrix
