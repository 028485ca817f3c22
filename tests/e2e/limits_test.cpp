// The limit pre-check of the record loop, run as a user runs it: a value that
// is not a number lies beyond no limit; the first ocean-weighted node beyond a
// limit ends the run with its lines and code.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "support/recfile.hpp"
#include "support/testsupport.hpp"

namespace peltrix {
namespace {

using test::Field;
using test::lines_of;
using test::run;
using test::RunResult;
using test::TempDir;

// A 9 x 4 atmosphere record onto an all-ocean 19 x 10 grid, with the given
// value at atmosphere node `at` (row order), then runs the card.
RunResult remap(const TempDir& dir, double value, std::size_t at, const std::string& limits) {
  std::vector<double> atm(9 * 4);
  for (std::size_t k = 0; k < atm.size(); ++k) atm[k] = 260.0 + static_cast<double>(k);
  atm[at] = value;
  test::write_fields(dir.file("atm"), {Field{"GRID", 1, "ST", 1, 9, 4, 0, 1, atm}});
  std::vector<double> lon, lat, area, weight;
  for (int j = 0; j < 10; ++j) {
    for (int i = 0; i < 19; ++i) {
      lon.push_back(-10.0 + 20.0 * i);
      lat.push_back(-80.0 + 17.0 * j);
      area.push_back(1.0);
      weight.push_back(1.0);
    }
  }
  test::write_fields(dir.file("lon"), {Field{"GRID", 0, "LON", 1, 19, 10, 0, 1, lon}});
  test::write_fields(dir.file("lat"), {Field{"GRID", 0, "LAT", 1, 19, 10, 0, 1, lat}});
  test::write_fields(dir.file("area"), {Field{"GRID", 0, "DAO", 1, 19, 10, 0, 1, area}});
  test::write_fields(dir.file("weight"), {Field{"GRID", 0, "BETA", 1, 19, 10, 0, 1, weight}});
  test::write_file(dir.file("card"), "               BILIN       CON" + limits + "\n");
  return run(test::peltrix_binary(), {"atm", "lon", "lat", "area", "weight", "out", "card"}, dir.path());
}

bool has_line(const std::string& text, const std::string& line) {
  for (const std::string& l : lines_of(text)) {
    if (l == line) return true;
  }
  return false;
}

TEST(LimitCheck, NotANumberPassesEveryLimit) {
  const TempDir dir;
  const RunResult r = remap(dir, std::numeric_limits<double>::quiet_NaN(), 13, "   GT     200.0   LT     330.0");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

TEST(LimitCheck, FirstNodeBeyondALimitEndsTheRun) {
  struct Case {
    std::string limits;
    double value;
    std::string first;
    long code;
  } cases[] = {
      {"   GT     200.0   LT     330.0", 100.0, " INPUT FIELD GREATER THAN MIN/MAX", -26},
      {"   GT     200.0   LT     330.0", 400.0, " INPUT FIELD GREATER THAN MIN/MAX", -26},
      {"   GT     200.0", 100.0, " INPUT FIELD LOWER THAN MIN", -24},
      {"   LT     330.0", 400.0, " INPUT FIELD GREATER THAN MAX", -25},
  };
  for (const Case& c : cases) {
    const TempDir dir;
    const RunResult r = remap(dir, c.value, 13, c.limits);
    EXPECT_EQ(r.status, 134) << c.limits << "\n" << r.out;
    EXPECT_TRUE(has_line(r.out, c.first)) << c.limits << "\n" << r.out;
    EXPECT_NE(r.out.find(std::to_string(c.code)), std::string::npos) << r.out;
  }
}

}  // namespace
}  // namespace peltrix
