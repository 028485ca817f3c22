// One geometry shared by the workspaces of several threads: every
// workspace, on any thread and in any order of records, gives the bits and
// the outcomes of one workspace alone.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "grid/remapper.hpp"
#include "support/grid_fixture.hpp"
#include "support/scenarios.hpp"

namespace peltrix {
namespace {

using test::Remap;
using test::Scenario;

struct Outputs {
  std::vector<std::vector<double>> out;
  std::vector<RemapResult> result;
};

// The records through one workspace: remap_missing (its NaN path for a
// record with NaN) where the method takes such records, remap otherwise.
void remap_all(Workspace& w, const std::vector<std::vector<double>>& records, std::size_t first, Outputs& o) {
  const bool limited = w.geometry().method().limited;
  for (std::size_t n = 0; n < records.size(); ++n) {
    const std::size_t k = (first + n) % records.size();
    std::int64_t missing = 0;
    o.result[k] = limited ? w.remap(records[k], o.out[k]) : w.remap_missing(records[k], o.out[k], missing);
  }
}

TEST(Geometry, SharedByWorkspacesOnThreadsGivesTheBitsOfOne) {
  std::mt19937_64 rng(20261217);
  Method both;
  both.conserve = true;
  both.mmtype = 3;
  both.rmin = 200.0;
  both.rmax = 330.0;
  Method limits_only = both;
  limits_only.conserve = false;
  const Method methods[] = {Method{true}, Method{}, Method{false, false, true}, Method{false, true}, both,
                            limits_only};
  // A grid mapped point by point with fractional weights and one regular
  // to the bit (mapped by column and row).
  const Scenario grids[] = {{33, 16, 73, 30, 1, 1, false}, {65, 32, 61, 30, 0, 4, false, true}};
  for (const Scenario& s : grids) {
    Remap g(s.nlona, s.nlata, s.nlono, s.nlato);
    test::build(g, s, rng);
    // Records: the scenario's field, shifted and scaled copies of it, one
    // beyond the limits and, for the methods that take them, two with NaN in
    // different places (a workspace's room for them must not keep the last).
    std::vector<std::vector<double>> records;
    for (int r = 0; r < 6; ++r) {
      std::vector<double> f = g.fielda;
      for (double& v : f) v = v * (1.0 + 0.01 * r) + 0.5 * r;
      if (r == 3) f[f.size() / 2] = 1000.0;
      if (r == 4) f[f.size() / 3] = test::nan;
      if (r == 5) f[f.size() / 5] = f[f.size() - 2] = test::nan;
      records.push_back(std::move(f));
    }
    const OceanGrid ocean{g.nlono, g.nlato, g.lono.data(), g.lato.data(), g.dao.data(), g.betao.data()};
    for (const Method& m : methods) {
      SCOPED_TRACE(testing::Message() << s.nlona << "x" << s.nlata << " tiled " << m.tiled << " conserve "
                                      << m.conserve << " wind " << m.wind << " limits " << m.mmtype);
      const std::shared_ptr<const Geometry> geometry = Geometry::make(g.nlona, g.nlata, ocean, m);
      const std::size_t points = g.lono.size();
      auto outputs = [&] {
        return Outputs{std::vector<std::vector<double>>(records.size(), std::vector<double>(points, -9.0)),
                       std::vector<RemapResult>(records.size())};
      };
      Outputs want = outputs();
      {
        Workspace alone(geometry);
        remap_all(alone, records, 0, want);
      }
      constexpr int threads = 4;
      std::vector<Outputs> got(threads, outputs());
      std::vector<std::thread> pool;
      for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
          Workspace mine(geometry);
          for (int pass = 0; pass < 3; ++pass) remap_all(mine, records, static_cast<std::size_t>(t + pass), got[t]);
        });
      }
      for (std::thread& t : pool) t.join();
      for (int t = 0; t < threads; ++t) {
        for (std::size_t k = 0; k < records.size(); ++k) {
          const RemapResult& a = want.result[k];
          const RemapResult& b = got[t].result[k];
          EXPECT_EQ(a.outcome, b.outcome) << "thread " << t << " record " << k;
          EXPECT_EQ(a.node, b.node) << "thread " << t << " record " << k;
          EXPECT_EQ(test::bits(a.value), test::bits(b.value));
          EXPECT_EQ(a.negative_zero, b.negative_zero);
          if (a.outcome != Outcome::ok) continue;
          EXPECT_EQ(std::memcmp(want.out[k].data(), got[t].out[k].data(), points * sizeof(double)), 0)
              << "thread " << t << " record " << k;
        }
      }
    }
  }
}

}  // namespace
}  // namespace peltrix
