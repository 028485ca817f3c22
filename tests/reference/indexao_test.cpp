// Placing ocean points on the extended atmosphere grid.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "grid/grid.hpp"
#include "support/grid_fixture.hpp"

namespace peltrix {
namespace {

using test::Remap;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

struct Point {
  double x, y;
  std::int64_t indi, indj, indii, indjj;
};

// Maps each point as an ocean row of its own (the band search restarts at
// every row) and checks its four indices.
void expect_mapping(Remap& g, const std::vector<Point>& pts) {
  auto lo = g.oc(g.lono), la = g.oc(g.lato), da = g.oc(g.dao), bo = g.oc(g.betao);
  for (std::size_t k = 0; k < pts.size(); ++k) {
    const std::int64_t j = static_cast<std::int64_t>(k) + 1;
    lo(1, j) = pts[k].x;
    la(1, j) = pts[k].y;
    da(1, j) = 1.0;
    bo(1, j) = 1.0;
  }
  g.map();
  auto ci = g.oci(g.indi), cj = g.oci(g.indj), ni = g.oci(g.indii), nj = g.oci(g.indjj);
  for (std::size_t k = 0; k < pts.size(); ++k) {
    const std::int64_t j = static_cast<std::int64_t>(k) + 1;
    EXPECT_EQ(ci(1, j), pts[k].indi) << "point " << k << " (" << pts[k].x << ", " << pts[k].y << ")";
    EXPECT_EQ(cj(1, j), pts[k].indj) << "point " << k;
    EXPECT_EQ(ni(1, j), pts[k].indii) << "point " << k;
    EXPECT_EQ(nj(1, j), pts[k].indjj) << "point " << k;
  }
}

// 5 x 4 Gaussian grid: columns -90, 0, 90, 180, 270, 360; rows about
// -159.4, -59.4, -19.9, 19.9, 59.4, 159.4.
TEST(Indexao, NodesPolesHaloAndRepeatColumns) {
  Remap g(5, 4, 1, 14);
  g.coordinates();
  auto lat = g.ext(g.elata);
  const double y2 = lat(0, 2);
  expect_mapping(g, {
                        {90.0, y2, 2, 2, 2, 2},            // exactly on a node
                        {45.0, y2, 1, 2, 1, 2},            // halfway between columns: western
                        {45.000001, y2, 1, 2, 2, 2},       // just east of halfway
                        {10.0, -90.0, 1, 0, 1, 1},         // south pole: polar band, first row
                        {10.0, 90.0, 1, 4, 1, 4},          // north pole: polar band, last row
                        {360.0, y2, 0, 2, 0, 0},           // 360 lies in no column
                        {-80.0, y2, 0, 2, 0, 2},           // nearest the halo column
                        {-40.0, y2, 0, 2, 1, 2},           // halo cell, nearest column 1
                        {-90.0, y2, 0, 2, 0, 2},           // on the halo column
                        {-90.0001, y2, 0, 2, 0, 0},        // west of the halo column
                        {350.0, y2, 4, 2, 5, 2},           // nearest the repeat column
                        {10.0, nan, 0, 0, 0, 0},           // latitude not a number
                        {nan, y2, 0, 2, 0, 0},             // longitude not a number
                        {10.0, 170.0, 0, 0, 0, 0},         // beyond the northern halo row
                    });
}

// On a grid of 2 rows (+-35.26 degrees, halo rows at +-135.26) a point
// poleward of +-85.26 degrees is nearer the halo row than the outermost row:
// its nearest row is still the outermost row, and its area counts there.
TEST(Indexao, TwoRowGridPolarPointsTakeTheOutermostRow) {
  Remap g(5, 2, 1, 4);
  g.coordinates();
  expect_mapping(g, {
                        {10.0, -89.0, 1, 0, 1, 1},
                        {10.0, -85.0, 1, 0, 1, 1},
                        {10.0, 85.0, 1, 2, 1, 2},
                        {10.0, 89.0, 1, 2, 1, 2},
                    });
  EXPECT_EQ(g.ext(g.daa)(1, 1), 2.0);
  EXPECT_EQ(g.ext(g.daa)(1, 2), 2.0);
}

// Hand-made coordinates where halfway points are exact.
TEST(Indexao, TiesGoToTheLowerIndex) {
  Remap g(3, 2, 1, 3);
  auto lon = g.ext(g.elona), lat = g.ext(g.elata);
  const double rows[] = {-100.0, -10.0, 10.0, 110.0};
  const double cols[] = {-180.0, 0.0, 180.0, 360.0};
  for (std::int64_t j = 0; j <= 3; ++j)
    for (std::int64_t i = 0; i <= 3; ++i) {
      lon(i, j) = cols[i];
      lat(i, j) = rows[j];
    }
  expect_mapping(g, {
                        {90.0, 0.0, 1, 1, 1, 1},    // halfway in both directions
                        {90.0, 0.5, 1, 1, 1, 2},
                        {90.5, -0.5, 1, 1, 2, 1},
                    });
}

// Every point is placed on its own: a point south of the band of the point
// before it is searched again (as in a row of its own), and a latitude that
// is not a number places nothing but ends nothing.
TEST(Indexao, FallingLatitudeIsSearchedAgain) {
  Remap g(5, 4, 5, 2);
  g.coordinates();
  auto lo = g.oc(g.lono), la = g.oc(g.lato), da = g.oc(g.dao), bo = g.oc(g.betao);
  const double xs[] = {10.0, 100.0, 190.0, 280.0, 300.0};
  const double ys[] = {30.0, 30.0, -30.0, std::numeric_limits<double>::quiet_NaN(), 30.0};
  for (std::int64_t j = 1; j <= 2; ++j)
    for (std::int64_t i = 1; i <= 5; ++i) {
      lo(i, j) = xs[i - 1];
      la(i, j) = j == 1 ? ys[i - 1] : -30.0;  // row 2: each latitude of row 1's third point
      da(i, j) = 1.0;
      bo(i, j) = 1.0;
    }
  g.map();
  auto cj = g.oci(g.indj), nj = g.oci(g.indjj), ci = g.oci(g.indi), ni = g.oci(g.indii);
  EXPECT_EQ(cj(1, 1), 3);
  EXPECT_EQ(cj(2, 1), 3);
  // The falling point: as the same place in a row that starts afresh.
  EXPECT_EQ(cj(3, 1), cj(3, 2));
  EXPECT_EQ(nj(3, 1), nj(3, 2));
  EXPECT_EQ(ci(3, 1), ci(3, 2));
  EXPECT_EQ(ni(3, 1), ni(3, 2));
  EXPECT_EQ(nj(4, 1), 0);  // not a number: placed nowhere
  EXPECT_EQ(cj(4, 1), 0);
  EXPECT_EQ(cj(5, 1), 3);  // and the row goes on
  EXPECT_GE(nj(5, 1), 1);
}

TEST(Indexao, NodeAreasWeightsAndHaloCopies) {
  Remap g(5, 4, 6, 1);
  g.coordinates();
  auto lat = g.ext(g.elata);
  const double y2 = lat(0, 2);
  // Three points nearest node (2, 2) in scan order, one nearest (1, 2), one
  // nearest the repeat column and one nearest the halo column.
  const double xs[] = {80.0, 90.0, 100.0, 5.0, 350.0, -80.0};
  const double areas[] = {1.0, 2.0, 4.0, 8.0, 16.0, 32.0};
  const double weights[] = {1.0, 0.5, 0.25, 1.0, 1.0, 1.0};
  auto lo = g.oc(g.lono), la = g.oc(g.lato), da = g.oc(g.dao), bo = g.oc(g.betao);
  for (std::int64_t i = 1; i <= 6; ++i) {
    lo(i, 1) = xs[i - 1];
    la(i, 1) = y2;
    da(i, 1) = areas[i - 1];
    bo(i, 1) = weights[i - 1];
  }
  // Stale contents from an earlier mapping do not survive.
  g.ext(g.betaa)(3, 3) = 9.0;
  g.ext(g.daa)(3, 3) = 9.0;
  g.map();
  auto daa = g.ext(g.daa), ba = g.ext(g.betaa);
  EXPECT_EQ(daa(2, 2), 7.0);
  EXPECT_EQ(ba(2, 2), 0.25);  // the last point wins
  EXPECT_EQ(daa(1, 2), 8.0);
  EXPECT_EQ(ba(1, 2), 1.0);
  EXPECT_EQ(daa(3, 3), 0.0);
  EXPECT_EQ(ba(3, 3), 0.0);
  for (std::int64_t j = 0; j <= 5; ++j) {
    EXPECT_EQ(daa(0, j), daa(4, j));
    EXPECT_EQ(daa(5, j), daa(1, j));  // the repeat-column point's area is replaced
    EXPECT_EQ(ba(0, j), ba(4, j));
    EXPECT_EQ(ba(5, j), ba(1, j));
  }
  for (std::int64_t i = 1; i <= 4; ++i) {
    EXPECT_EQ(daa(i, 0), daa(i, 1));
    EXPECT_EQ(daa(i, 5), daa(i, 4));
    EXPECT_EQ(ba(i, 0), ba(i, 1));
    EXPECT_EQ(ba(i, 5), ba(i, 4));
  }
  EXPECT_EQ(daa(0, 2), 0.0);  // the halo-column point's area is replaced too
}

// On a regular ocean grid every point is placed in the cell that contains it,
// at the nearer corner, and the interior node areas add up to the areas of the
// points nearest to them.
TEST(Indexao, RegularGridProperties) {
  Remap g(33, 16, 145, 60);
  g.coordinates();
  g.regular_ocean(-2.5, 2.5, -80.0, 89.5, test::smooth_mask);
  g.map();
  auto lon = g.ext(g.elona), lat = g.ext(g.elata), daa = g.ext(g.daa);
  auto lo = g.oc(g.lono), la = g.oc(g.lato), da = g.oc(g.dao);
  auto ci = g.oci(g.indi), cj = g.oci(g.indj), ni = g.oci(g.indii), nj = g.oci(g.indjj);
  std::vector<double> expect((34) * (18), 0.0);
  for (std::int64_t j = 1; j <= g.nlato; ++j)
    for (std::int64_t i = 1; i <= g.nlono; ++i) {
      const std::int64_t ii = ci(i, j), jj = cj(i, j);
      const double x = lo(i, j), y = la(i, j);
      ASSERT_TRUE(lat(0, jj) <= y && y < lat(0, jj + 1));
      ASSERT_TRUE(lon(ii, jj) <= x && x < lon(ii + 1, jj)) << x;
      EXPECT_EQ(ni(i, j), x - lon(ii, jj) > lon(ii + 1, jj) - x ? ii + 1 : ii);
      EXPECT_EQ(nj(i, j), y - lat(0, jj) > lat(0, jj + 1) - y ? jj + 1 : jj);
      EXPECT_GE(nj(i, j), 1);
      EXPECT_LE(nj(i, j), g.nlata);
      expect[static_cast<std::size_t>(ni(i, j) + nj(i, j) * 34)] += da(i, j);
    }
  for (std::int64_t j = 1; j <= g.nlata; ++j)
    for (std::int64_t i = 1; i <= g.nlona - 1; ++i)
      EXPECT_EQ(daa(i, j), expect[static_cast<std::size_t>(i + j * 34)]);
}

// A caller may leave out the cells or the nearest nodes: the rest comes out
// the same, on a grid with a row whose latitude falls part way and a point in
// no column.
TEST(Indexao, CellsOrNodesMayBeLeftOut) {
  Remap g(33, 16, 40, 20);
  g.coordinates();
  g.regular_ocean(-2.5, 9.0, -80.0, 89.5, test::smooth_mask);
  g.oc(g.lato)(7, 5) = -85.0;  // the rest of row 5 is searched again
  g.oc(g.lono)(3, 9) = 400.0;  // in no column
  g.map();
  const Remap all = g;
  for (int left_out = 0; left_out < 2; ++left_out) {
    SCOPED_TRACE(left_out == 0 ? "without cells" : "without nodes");
    Remap h = all;
    for (auto* v : {&h.indi, &h.indj, &h.indii, &h.indjj}) v->assign(v->size(), -7);
    for (auto* v : {&h.daa, &h.betaa}) v->assign(v->size(), -7.0);
    std::int64_t* cells[2] = {h.indi.data(), h.indj.data()};
    std::int64_t* nodes[2] = {h.indii.data(), h.indjj.data()};
    if (left_out == 0) cells[0] = cells[1] = nullptr;
    if (left_out == 1) nodes[0] = nodes[1] = nullptr;
    indexao(h.elona.data(), h.elata.data(), h.nlona, h.nlata, h.lono.data(), h.lato.data(), h.nlono, h.nlato,
            h.dao.data(), h.betao.data(), cells[0], cells[1], nodes[0], nodes[1], h.daa.data(), h.betaa.data());
    EXPECT_EQ(h.daa, all.daa);
    EXPECT_EQ(h.betaa, all.betaa);
    if (left_out == 0) {
      EXPECT_EQ(h.indii, all.indii);
      EXPECT_EQ(h.indjj, all.indjj);
      EXPECT_EQ(h.indi, std::vector<std::int64_t>(h.indi.size(), -7));
    } else {
      EXPECT_EQ(h.indi, all.indi);
      EXPECT_EQ(h.indj, all.indj);
      EXPECT_EQ(h.indii, std::vector<std::int64_t>(h.indii.size(), -7));
    }
  }
  EXPECT_EQ(g.oci(g.indjj)(7, 5), 1);   // the falling point
  EXPECT_GT(g.oci(g.indjj)(40, 5), 1);  // placed after it
  EXPECT_EQ(g.oci(g.indii)(3, 9), 0);   // in no column
  EXPECT_GT(g.oci(g.indj)(3, 9), 0);    // but in its band
}

// The column does not depend on the order of the points along a row.
TEST(Indexao, ColumnsOfARowInAnyOrder) {
  Remap g(5, 4, 7, 1);
  g.coordinates();
  const double y2 = g.ext(g.elata)(0, 2);
  const double xs[] = {350.0, 10.0, 200.0, 190.0, 5.0, -80.0, 95.0};
  const std::int64_t expect[] = {4, 1, 3, 3, 1, 0, 2};
  auto lo = g.oc(g.lono), la = g.oc(g.lato);
  for (std::int64_t i = 1; i <= 7; ++i) {
    lo(i, 1) = xs[i - 1];
    la(i, 1) = y2;
  }
  g.map();
  auto ci = g.oci(g.indi);
  for (std::int64_t i = 1; i <= 7; ++i) EXPECT_EQ(ci(i, 1), expect[i - 1]) << xs[i - 1];
}

// Longitudes that are not ascending along a row: the first column interval
// that holds the point is taken.
TEST(Indexao, FirstMatchingColumnOnUnorderedLongitudes) {
  Remap g(5, 2, 1, 2);
  auto lon = g.ext(g.elona), lat = g.ext(g.elata);
  const double cols[] = {-10.0, 0.0, 20.0, 10.0, 30.0, 40.0};
  const double rows[] = {-100.0, -10.0, 10.0, 110.0};
  for (std::int64_t j = 0; j <= 3; ++j)
    for (std::int64_t i = 0; i <= 5; ++i) {
      lon(i, j) = cols[i];
      lat(i, j) = rows[j];
    }
  expect_mapping(g, {
                        {15.0, 0.0, 1, 1, 2, 1},  // [0, 20) comes before [10, 30)
                        {25.0, 0.0, 3, 1, 4, 1},
                    });
}

}  // namespace
}  // namespace peltrix
