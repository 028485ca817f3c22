// The routines keep nothing between calls: run at once on two threads, on
// different records of different geometries, each gives the bits it gives
// alone.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <thread>
#include <vector>

#include "grid/grid.hpp"
#include "support/grid_fixture.hpp"
#include "support/scenarios.hpp"

namespace peltrix {
namespace {

using test::Remap;

// Every method of one scenario, record after record: the interpolated,
// conserved and limited fields and the tile field, end to end.
std::vector<double> remap_all(Remap& g, int records) {
  std::vector<double> out;
  for (int r = 0; r < records; ++r) {
    for (double& x : g.fielda) x = x * 1.0001 + 0.5;
    g.interpolate();
    out.insert(out.end(), g.fieldi.begin(), g.fieldi.end());
    g.conserve();
    out.insert(out.end(), g.afield.begin(), g.afield.end());
    for (std::int64_t mmtype = 1; mmtype <= 3; ++mmtype) {
      g.limit(240.0, 300.0, mmtype);
      out.insert(out.end(), g.afield.begin(), g.afield.end());
    }
    g.tile();
    out.insert(out.end(), g.afield.begin(), g.afield.end());
  }
  return out;
}

TEST(Reentrant, TwoThreadsGiveTheBitsOfOne) {
  const test::Scenario cases[2] = {{33, 16, 91, 45, 1, 4, false}, {17, 8, 40, 20, 0, 6, false}};
  std::vector<Remap> grids;
  for (const test::Scenario& s : cases) {
    grids.emplace_back(s.nlona, s.nlata, s.nlono, s.nlato);
    std::mt19937_64 rng(11);
    test::build(grids.back(), s, rng);
  }
  std::vector<Remap> again = grids;
  std::vector<double> alone[2];
  for (int k = 0; k < 2; ++k) alone[k] = remap_all(grids[static_cast<std::size_t>(k)], 20);
  std::vector<double> together[2];
  {
    std::thread other([&] { together[1] = remap_all(again[1], 20); });
    together[0] = remap_all(again[0], 20);
    other.join();
  }
  test::expect_bits(alone[0], together[0], "first geometry");
  test::expect_bits(alone[1], together[1], "second geometry");
}

}  // namespace
}  // namespace peltrix
