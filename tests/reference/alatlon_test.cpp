// Extended coordinates of the atmosphere grid and its size limits.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "driver/xit.hpp"
#include "grid/grid.hpp"
#include "support/grid_fixture.hpp"
#include "platform/units.hpp"
#include "support/testsupport.hpp"

namespace peltrix {
namespace {

using test::Remap;

TEST(Alatlon, Grid129x64) {
  Remap g(129, 64, 1, 1);
  g.coordinates();
  auto lon = g.ext(g.elona), lat = g.ext(g.elata);
  for (std::int64_t j = 0; j <= 65; ++j) {
    // Columns are 360 / (129 - 1) = 2.8125 degrees apart, which a double holds exactly, so
    // equality is tested without a tolerance. Column 0 lies one step west of Greenwich and column
    // 129 repeats column 1 at 360.
    EXPECT_EQ(lon(0, j), -2.8125);
    EXPECT_EQ(lon(1, j), 0.0);
    EXPECT_EQ(lon(2, j), 2.8125);
    EXPECT_EQ(lon(128, j), 357.1875);
    EXPECT_EQ(lon(129, j), 360.0);
    for (std::int64_t i = 1; i <= 129; ++i) {
      EXPECT_EQ(lon(i, j), lon(i, 0));
      EXPECT_EQ(lat(i, j), lat(0, j));
    }
  }
  for (std::int64_t j = 1; j <= 64; ++j) {
    // Rows j and 65 - j mirror each other across the equator bit for bit, and latitude rises with
    // j.
    EXPECT_EQ(lat(0, j), -lat(0, 65 - j));
    if (j > 1) {
      EXPECT_LT(lat(0, j - 1), lat(0, j));
    }
  }
  // The halo rows lie 100 degrees beyond the outermost rows, so they are past the poles: 87.8638
  // becomes 187.8638 in the north.
  EXPECT_EQ(lat(0, 0), lat(0, 1) - 100.0);
  EXPECT_EQ(lat(0, 65), lat(0, 64) + 100.0);
  EXPECT_NEAR(lat(0, 64), 87.8638, 1e-4);
}

TEST(Alatlon, LargestGridAccepted) {
  // 384 rows is the limit itself; 385 is refused below.
  Remap g(769, 384, 1, 1);
  g.coordinates();
  auto lon = g.ext(g.elona), lat = g.ext(g.elata);
  EXPECT_NEAR(lat(5, 1), -89.6416, 5e-5);
  EXPECT_NEAR(lat(5, 384), 89.6416, 5e-5);
  EXPECT_NEAR(lat(5, 0), -189.6416, 5e-5);
  EXPECT_NEAR(lat(5, 385), 189.6416, 5e-5);
  EXPECT_EQ(lon(0, 0), -0.46875);
  EXPECT_EQ(lon(769, 385), 360.0);
}

// The fatal paths: the listing (unit 6) goes to a file the parent reads back.
class AlatlonLimits : public testing::Test {
 protected:
  test::TempDir dir;
  std::string listing = dir.file("listing");

  void expect_refused(std::int64_t nlona, std::int64_t nlata, const std::string& line) {
    // The arrays are sized for a 2 x 1 grid, so alatlon must refuse the size before it stores any
    // coordinates.
    Remap g(2, 1, 1, 1);
    EXPECT_EXIT(
        {
          EXPECT_EQ(units::open_append(6, listing, units::Form::formatted), 0);
          if (Faulted f = alatlon(nlona, nlata, g.elona.data(), g.elata.data())) end_run(*f);
        },
        testing::ExitedWithCode(134), "");
    // The whole listing is compared, so the message and the closing line must be its entire
    // content.
    EXPECT_EQ(test::read_file(listing), line + "\n" + closing_line("ALATLON", -13) + "\n");
  }
};

TEST_F(AlatlonLimits, MoreThan384Rows) {
  // The two literals join with no blank between MAXIMUM and NLATA. 385 is also odd, so this
  // message shows that the row limit is tested before the Gaussian check.
  expect_refused(129, 385, "NUMBER OF LATITUDES OVER MAXIMUM" "NLATA:      385  MAXIMUM:      384");
}

TEST_F(AlatlonLimits, GridsThatCannotBeGaussian) {
  struct Case {
    std::int64_t nlona, nlata;
    const char* line;
  };
  // 0 and -2 are even, so a test for odd row counts alone would let them through.
  const Case cases[] = {
      {1, 64, "ATMOSPHERE GRID NOT GAUSSIAN NLONA:        1  NLATA:       64"},
      {129, 63, "ATMOSPHERE GRID NOT GAUSSIAN NLONA:      129  NLATA:       63"},
      {129, 0, "ATMOSPHERE GRID NOT GAUSSIAN NLONA:      129  NLATA:        0"},
      {129, -2, "ATMOSPHERE GRID NOT GAUSSIAN NLONA:      129  NLATA:       -2"},
  };
  for (const Case& c : cases) {
    // The child opens the listing for append, so lines left from the previous case would break the
    // exact comparison.
    std::remove(listing.c_str());
    expect_refused(c.nlona, c.nlata, c.line);
  }
}

}  // namespace
}  // namespace peltrix
