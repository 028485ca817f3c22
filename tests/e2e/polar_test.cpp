// The smallest atmosphere grid, of 2 Gaussian rows (at +-35.26 degrees),
// under ocean rows that reach +-89 degrees: every ocean point takes a row of
// the grid as its nearest, so the tile method and the conservation
// correction give it a value and its area counts in that row's node.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/recfile.hpp"
#include "support/testsupport.hpp"

namespace peltrix {
namespace {

using test::Field;

constexpr long nlona = 5, nlata = 2;  // columns 0, 90, 180, 270, 360
constexpr long nlono = 9, nlato = 5;  // longitudes 0, 45, ..., 360
const double lats[nlato] = {-89.0, -45.0, 0.0, 45.0, 89.0};

double atm_value(long i, long j) { return 100.0 + 10.0 * static_cast<double>(j) + static_cast<double>((i - 1) % 4 + 1); }
double ocean_lon(long i) { return 45.0 * static_cast<double>(i - 1); }
double ocean_area(long, long j) { return 1.0 + 0.1 * static_cast<double>(j); }

// The nearest node of an ocean point, worked out here: the western of two
// equally near columns, and of the two rows the southern for latitudes up
// to 0 (halfway), the northern above.
long nearest_col(long i) { return static_cast<long>((ocean_lon(i) - 1e-9) / 90.0 + 0.5) + 1; }
long nearest_row(long j) { return lats[j - 1] <= 0.0 ? 1 : 2; }

std::vector<double> remap(const test::TempDir& dir, const std::string& card) {
  auto ocean = [](const std::string& name, double (*v)(long, long)) {
    Field f{"GRID", 0, name, 1, nlono, nlato, 0, 1, {}};
    for (long j = 1; j <= nlato; ++j)
      for (long i = 1; i <= nlono; ++i) f.values.push_back(v(i, j));
    return f;
  };
  test::write_fields(dir.file("lon"), {ocean("LON", [](long i, long) { return ocean_lon(i); })});
  test::write_fields(dir.file("lat"), {ocean("LAT", [](long, long j) { return lats[j - 1]; })});
  test::write_fields(dir.file("area"), {ocean("DAO", ocean_area)});
  test::write_fields(dir.file("weight"), {ocean("BETA", [](long, long) { return 1.0; })});
  Field atm{"GRID", 0, "ST", 1, nlona, nlata, 0, 1, {}};
  for (long j = 1; j <= nlata; ++j)
    for (long i = 1; i <= nlona; ++i) atm.values.push_back(atm_value(i, j));
  test::write_fields(dir.file("atm"), {atm});
  test::write_file(dir.file("card"), card + "\n");
  const test::RunResult r =
      test::run(test::peltrix_binary(), {"atm", "lon", "lat", "area", "weight", "out", "card"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const std::vector<Field> out = test::read_fields(dir.file("out"));
  if (out.size() != 1) return {};
  return out[0].values;
}

double at(const std::vector<double>& v, long i, long j) { return v[static_cast<std::size_t>((i - 1) + (j - 1) * nlono)]; }

TEST(TwoRowGrid, TileGivesPolarPointsTheOutermostRow) {
  const test::TempDir dir;
  const std::vector<double> v = remap(dir, "                TILE");
  ASSERT_EQ(v.size(), static_cast<std::size_t>(nlono * nlato));
  for (long j = 1; j <= nlato; ++j) {
    for (long i = 1; i < nlono; ++i) {
      EXPECT_EQ(at(v, i, j), atm_value(nearest_col(i), nearest_row(j))) << i << "," << j;
    }
  }
}

// Per atmosphere node, the ocean points nearest to it carry its amount: the
// sum of value times area equals the node's value times their total area.
// With limits, every value also lies within them, and some were clipped.
TEST(TwoRowGrid, ConservationAndLimitsCountPolarPointsInTheirRowsNode) {
  struct Case {
    const char* card;
    double low, high;
  };
  const Case cases[] = {
      {"               BILIN       CON", -INFINITY, INFINITY},
      {"               BILIN       CON   GT     110.9   LT     124.5", 110.9, 124.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.card);
    const test::TempDir dir;
    const std::vector<double> v = remap(dir, c.card);
    ASSERT_EQ(v.size(), static_cast<std::size_t>(nlono * nlato));
    double amount[nlona][nlata + 1] = {}, area[nlona][nlata + 1] = {};
    bool clipped = false;
    for (long j = 1; j <= nlato; ++j) {
      for (long i = 1; i < nlono; ++i) {
        const double x = at(v, i, j);
        EXPECT_GT(x, 0.0) << i << "," << j;
        EXPECT_GE(x, c.low) << i << "," << j;
        EXPECT_LE(x, c.high) << i << "," << j;
        clipped = clipped || x == c.low || x == c.high;
        amount[nearest_col(i)][nearest_row(j)] += x * ocean_area(i, j);
        area[nearest_col(i)][nearest_row(j)] += ocean_area(i, j);
      }
    }
    if (std::isfinite(c.low)) {
      EXPECT_TRUE(clipped);
    }
    for (long n = 1; n < nlona; ++n) {
      for (long m = 1; m <= nlata; ++m) {
        EXPECT_NEAR(amount[n][m], atm_value(n, m) * area[n][m], 1e-9 * amount[n][m]) << n << "," << m;
      }
    }
  }
}

}  // namespace
}  // namespace peltrix
