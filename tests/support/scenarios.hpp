#pragma once
// Randomized remapping scenarios for the tests that compare the kernels and
// the engine with the routines of src/reference.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "grid/grid.hpp"
#include "support/grid_fixture.hpp"
#include "platform/fpenv.hpp"
#include "platform/view.hpp"
#include "support/testsupport.hpp"

namespace peltrix::test {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// Bit-for-bit equality of two arrays, naming the first difference.
inline void expect_bits(const std::vector<double>& want, const std::vector<double>& got, const char* what) {
  ASSERT_EQ(want.size(), got.size()) << what;
  if (std::memcmp(want.data(), got.data(), want.size() * 8) == 0) return;
  for (std::size_t k = 0; k < want.size(); ++k) {
    if (bits(want[k]) != bits(got[k])) {
      ADD_FAILURE() << what << " differs at " << k << ": " << want[k] << " (" << std::hex << bits(want[k])
                    << ") against " << got[k] << " (" << bits(got[k]) << ")";
      return;
    }
  }
}

using fpenv::FlushToZero;

// The values of fielda in their rows of efielda, as the field get of a run
// reads them there.
inline void place_in_rows(Remap& g, const std::vector<double>& fielda) {
  auto ef = g.ext(g.efielda);
  const View2<const double> fa{fielda.data(), 1, g.nlona, 1, g.nlata};
  for (std::int64_t j = 1; j <= g.nlata; ++j)
    for (std::int64_t i = 1; i <= g.nlona; ++i) ef(i, j) = fa(i, j);
}

struct Scenario {
  std::int64_t nlona, nlata, nlono, nlato;
  int mask;    // 0: land and sea 0/1; 1: with fractions; 2: with NaN and values above 1
  int values;  // 0: smooth; 1: with -0, NaN, subnormals; 2: tiny values of both signs; 3: huge; 4: both
               // signs; 5: with subnormals; 6: both signs and -0
  bool direct_weights;  // betaa and daa drawn directly instead of from the mapping
  bool regular = false;  // a regular grid, every point placed: interpolated per column and row
};

// Builds a randomized geometry and field for scenario `s`.
inline void build(Remap& g, const Scenario& s, std::mt19937_64& rng) {
  std::uniform_real_distribution<double> u(0.0, 1.0);
  g.coordinates();
  const double dlon = 360.0 / static_cast<double>(s.nlono - 1);
  const double x0 = -0.5 * dlon - (u(rng) < 0.5 ? 0.3 * dlon : 0.0);
  auto lo = g.oc(g.lono), la = g.oc(g.lato), da = g.oc(g.dao), bo = g.oc(g.betao);
  for (std::int64_t j = 1; j <= s.nlato; ++j) {
    // Rows from pole to pole, some exactly on +-90; a little jitter along
    // each row keeps latitudes ascending or (rarely) makes them drop.
    const double y = -90.0 + 180.0 * static_cast<double>(j - 1) / static_cast<double>(s.nlato - 1);
    for (std::int64_t i = 1; i <= s.nlono; ++i) {
      lo(i, j) = x0 + dlon * static_cast<double>(i - 1);
      la(i, j) = y;
      if (!s.regular) {
        lo(i, j) += u(rng) < 0.3 ? 0.2 * dlon * u(rng) : 0.0;
        la(i, j) += j > 1 && j < s.nlato ? 0.05 * static_cast<double>(i) * u(rng) : 0.0;
        if (u(rng) < 0.02) lo(i, j) = 360.0;  // left unplaced
      }
      da(i, j) = u(rng) < 0.05 ? 0.0 : 1.0e10 * (0.1 + u(rng));
      const double r = u(rng);
      bo(i, j) = r < 0.35 ? 0.0 : 1.0;
      if (s.mask >= 1 && r < 0.1) bo(i, j) = 0.5;
      if (s.mask >= 1 && r > 0.95) bo(i, j) = u(rng);
      if (s.mask == 2 && r < 0.01) bo(i, j) = nan;
      if (s.mask == 2 && r > 0.99) bo(i, j) = 1.5;
    }
  }
  if (s.mask == 2) {
    bo(2, 2) = nan;
    bo(3, 2) = 1.5;
  }
  if (s.nlato > 3 && s.nlono > 1 && !s.regular) la(s.nlono / 2, 3) = la(1, 3) - 5.0;  // the rest of row 3 stays unplaced
  lo(s.nlono, s.nlato) = 360.0 - 1e-9;
  g.map_as_engine();
  if (s.direct_weights) {
    auto ba = g.ext(g.betaa), ds = g.ext(g.daa);
    for (std::int64_t j = 0; j <= s.nlata + 1; ++j)
      for (std::int64_t i = 0; i <= s.nlona; ++i) {
        const double r = u(rng);
        ba(i, j) = r < 0.4 ? 0.0 : r < 0.45 ? 0.5 : 1.0;
        ds(i, j) = u(rng) < 0.1 ? 0.0 : (u(rng) < 0.5 ? 1.0 : 2.5);
      }
  }

  auto fa = g.atm();
  for (std::int64_t j = 1; j <= s.nlata; ++j) {
    for (std::int64_t i = 1; i <= s.nlona; ++i) {
      const double r = u(rng);
      double v = 250.0 + 40.0 * u(rng);
      switch (s.values) {
        case 1:
          if (r < 0.05) v = -0.0;
          else if (r < 0.08) v = 0.0;
          else if (r < 0.1) v = nan;
          else if (r < 0.12) v = 3.0e-310;
          break;
        case 2: {
          const double tiny[] = {3.3e-308, -4.4e-308, 2.3e-308, -2.3e-308, 0.0, 1.0, -1.0};
          v = tiny[static_cast<std::size_t>(r * 7.0) % 7];
          break;
        }
        case 3:
          if (r < 0.05) v = 1.0e200;
          break;
        case 4:
          v = 40.0 * (u(rng) - 0.6);
          break;
        case 5:
          if (r < 0.1) v = r < 0.05 ? 3.0e-310 : -1.0e-315;
          break;
        case 6:
          v = r < 0.1 ? -0.0 : 40.0 * (u(rng) - 0.6);
          break;
        default:
          break;
      }
      fa(i, j) = v;
    }
  }
}

inline const Scenario scenarios[] = {
    {17, 8, 40, 20, 0, 0, false}, {33, 16, 91, 45, 0, 0, false}, {9, 4, 25, 12, 1, 0, false},
    {17, 8, 40, 20, 0, 1, false}, {33, 16, 73, 30, 2, 1, false}, {17, 8, 40, 20, 0, 2, true},
    {33, 16, 60, 40, 1, 2, true}, {17, 8, 40, 20, 0, 3, false}, {17, 8, 40, 20, 0, 4, false},
    {33, 16, 91, 45, 1, 4, true}, {9, 4, 7, 5, 2, 4, false},    {65, 32, 120, 70, 0, 4, false},
    {17, 8, 40, 20, 0, 5, false},
    {17, 8, 40, 20, 0, 0, false, true}, {33, 16, 91, 45, 1, 4, true, true}, {17, 8, 40, 20, 0, 2, true, true},
    {9, 4, 25, 12, 2, 1, false, true}, {17, 8, 40, 20, 0, 6, false}, {33, 16, 60, 40, 0, 6, false, true},
    // Regular ocean grids about as coarse as the atmosphere: most runs of four
    // points lie in four cells side by side, now and then a cell is skipped.
    {65, 32, 61, 30, 0, 4, false, true}, {65, 32, 61, 30, 1, 6, false, true}, {65, 32, 55, 20, 0, 0, true, true},
};

}  // namespace peltrix::test
