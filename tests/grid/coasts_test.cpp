// Coasts and the 0/360 seam: a constant field comes back as the constant
// times the ocean weight for every method, each node's amount v x oa is
// carried by its points, and what lies away from coasts and the seam keeps
// the bits of the rules before nodes were taken one per place, amounts over
// the ocean area and empty corners left out.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "grid/grid.hpp"
#include "reference/emptynode.hpp"
#include "grid/remapper.hpp"
#include "support/grid_fixture.hpp"
#include "support/scenarios.hpp"

namespace peltrix {
namespace {

using test::Remap;

// Continents with coasts of every shape, one-point lakes and islands.
double coast_mask(double x, double y) {
  if (x < 0.0) x += 360.0;
  if (x >= 360.0) x -= 360.0;
  const long k = std::lround(x * 7.0) * 31 + std::lround(y * 11.0) * 17;
  const double m = test::smooth_mask(x, y);
  return (k % 89 == 0) ? 1.0 - m : m;
}
double all_ocean(double, double) { return 1.0; }

struct Layout {
  const char* what;
  std::int64_t nlona, nlata, nlono, nlato;
  double lon0;
  double (*mask)(double, double);
};

// Fine and coarse oceans, starting at 0 and at -0.5 degrees (the last
// column on 360 or on 359.5), with coasts and all ocean.
const Layout layouts[] = {
    {"coasts, 1 degree from 0", 33, 16, 361, 170, 0.0, coast_mask},
    {"coasts, 1 degree from -0.5", 33, 16, 361, 170, -0.5, coast_mask},
    {"coasts, 10 degrees from 0", 129, 64, 37, 18, 0.0, coast_mask},
    {"coasts, 10 degrees from -0.5", 129, 64, 37, 18, -0.5, coast_mask},
    {"all ocean, 1 degree from 0", 33, 16, 361, 170, 0.0, all_ocean},
    {"all ocean, 1 degree from -0.5", 65, 32, 361, 170, -0.5, all_ocean},
};

Remap make(const Layout& l) {
  Remap g(l.nlona, l.nlata, l.nlono, l.nlato);
  g.coordinates();
  g.regular_ocean(l.lon0, 360.0 / static_cast<double>(l.nlono - 1), -84.5, 84.5, l.mask);
  g.map_as_engine();
  return g;
}

// The node of a point: halo column 0 is column nlona - 1, the repeat column
// column 1; -1 when the point is not placed.
std::int64_t node_col(const Remap& g, std::size_t k) {
  const std::int64_t ii = g.indii[k];
  if (g.indjj[k] < 1 || g.indjj[k] > g.nlata || ii < 0 || ii > g.nlona) return -1;
  return ii == 0 ? g.nlona - 1 : ii == g.nlona ? 1 : ii;
}

std::vector<double> run_engine(Remap& g, const Method& m) {
  const OceanGrid ocean{g.nlono, g.nlato, g.lono.data(), g.lato.data(), g.dao.data(), g.betao.data()};
  Remapper engine(g.nlona, g.nlata, ocean, m);
  std::vector<double> out(g.fieldi.size());
  const Remapper::Result r = engine.remap(g.fielda, out);
  EXPECT_EQ(r.outcome, Remapper::Outcome::ok);
  return out;
}

struct Kind {
  const char* what;
  Method method;
  bool negative_node;  // one open-ocean node negative: the correction shifts
};

const Kind kinds[] = {
    {"BILIN", Method{}, false},
    {"CON, scaled", Method{false, true}, false},
    {"CON, shifted", Method{false, true}, true},
    {"CON, limits 200 and 330", Method{false, true, false, 3, 200.0, 330.0}, false},
};

// A node of weight 1 away from the seam and the poles, whose nodes within
// three have weight 1 too (open ocean) where the ocean is as fine as that.
bool open_ocean_node(Remap& g, std::int64_t& oi, std::int64_t& oj) {
  auto ba = g.ext(g.betaa);
  for (int need : {49, 1}) {
    for (std::int64_t j = 4; j <= g.nlata - 3; ++j)
      for (std::int64_t i = 4; i <= g.nlona - 4; ++i) {
        int ocean = 0;
        for (std::int64_t dj = -3; dj <= 3; ++dj)
          for (std::int64_t di = -3; di <= 3; ++di) ocean += ba(i + di, j + dj) == 1.0 ? 1 : 0;
        if (ba(i, j) == 1.0 && ocean >= need) {
          oi = i;
          oj = j;
          return true;
        }
      }
  }
  return false;
}

TEST(ConstantField, ComesBackAsTheConstantTimesTheWeightAtEveryPoint) {
  const double c = 280.0;
  for (const Layout& l : layouts) {
    for (const Kind& k : kinds) {
      SCOPED_TRACE(std::string(l.what) + ", " + k.what);
      Remap g = make(l);
      g.fielda.assign(g.fielda.size(), c);
      std::int64_t oi = -9, oj = -9;
      if (k.negative_node) {
        ASSERT_TRUE(open_ocean_node(g, oi, oj));
        g.atm()(oi, oj) = -1.0;
      }
      const std::vector<double> out = run_engine(g, k.method);
      int checked = 0, bad = 0;
      for (std::int64_t j = 1; j <= g.nlato; ++j) {
        for (std::int64_t i = 1; i <= g.nlono; ++i) {
          const std::size_t p = static_cast<std::size_t>((i - 1) + (j - 1) * g.nlono);
          if (k.negative_node) {
            // Points within three nodes of the negative one are left out.
            std::int64_t di = std::abs(node_col(g, p) - oi);
            di = std::min(di, g.nlona - 1 - di);
            if (di <= 3 && std::abs(g.indjj[p] - oj) <= 3) continue;
          }
          const double want = c * g.betao[p];
          ++checked;
          if (!(std::fabs(out[p] - want) <= 1e-12 * c)) {
            if (++bad <= 3) ADD_FAILURE() << "point " << i << "," << j << ": " << out[p] << " for " << want;
          }
        }
      }
      EXPECT_EQ(bad, 0);
      EXPECT_GT(checked, g.nlono * g.nlato / 2);
    }
  }
}

// Each node's amount, v x oa, against the sum of afield x dao over its
// points: v is the node's filled value, or the record's own value where the
// node is empty; oa the sum of weight x area over its points.
void expect_nodes_conserved(Remap& g, const std::vector<double>& out, const std::vector<double>& efielda,
                            double rmin, double rmax, bool limited) {
  const std::size_t nodes = efielda.size();
  std::vector<double> sum(nodes, 0.0), oa(nodes, 0.0), scale(nodes, 0.0), bot(nodes, 0.0);
  const View2<const double> ba{g.betaa.data(), 0, g.nlona, 0, g.nlata + 1};
  const View2<const double> ds{g.daa.data(), 0, g.nlona, 0, g.nlata + 1};
  const View2<const double> fa{g.fielda.data(), 1, g.nlona, 1, g.nlata};
  for (std::int64_t j = 1; j <= g.nlato; ++j)
    for (std::int64_t i = 1; i <= g.nlono - 1; ++i) {
      const std::size_t p = static_cast<std::size_t>((i - 1) + (j - 1) * g.nlono);
      const std::int64_t ni = node_col(g, p);
      if (ni < 0) continue;
      const std::size_t o = static_cast<std::size_t>(ni + g.indjj[p] * (g.nlona + 1));
      sum[o] += out[p] * g.dao[p];
      scale[o] += std::fabs(out[p] * g.dao[p]);
      oa[o] += g.betao[p] * g.dao[p];
      bot[o] += g.betao[p] * g.fieldi[p] * g.dao[p];
    }
  int checked = 0, bad = 0;
  for (std::int64_t jj = 1; jj <= g.nlata; ++jj)
    for (std::int64_t ii = 1; ii <= g.nlona - 1; ++ii) {
      const std::size_t o = static_cast<std::size_t>(ii + jj * (g.nlona + 1));
      if (oa[o] == 0.0 || bot[o] == 0.0) continue;
      const double v = node_empty(ba, ds, ii, jj, g.nlona, g.nlata) ? fa(ii, jj) : efielda[o];
      if (limited && !(v > rmin && v < rmax)) continue;  // the amount cannot be reached
      const double want = v * oa[o];
      ++checked;
      if (!(std::fabs(sum[o] - want) <= 1e-13 * (scale[o] + std::fabs(want)))) {
        if (++bad <= 3) ADD_FAILURE() << "node " << ii << "," << jj << ": " << sum[o] << " for " << want;
      }
    }
  EXPECT_EQ(bad, 0);
  EXPECT_GT(checked, 0);
}

TEST(NodeAmounts, AreCarriedByTheNodesPoints) {
  // Limits, where a case has them, at the smallest and the largest value of
  // the nodes of non-zero weight: the record passes the check, and points
  // beyond the values of their nodes are clipped.
  struct Case {
    const char* what;
    double base, amp;  // field base + amp x (smooth pattern)
    std::int64_t mmtype;
  };
  const Case cases[] = {
      {"scaled", 280.0, 25.0, 0},           {"shifted", 0.0, 25.0, 0},
      {"scaled, both limits", 280.0, 25.0, 3}, {"shifted, lower limit", 0.0, 25.0, 1},
      {"shifted, upper limit", 0.0, 25.0, 2},  {"shifted, both limits", 0.0, 25.0, 3},
  };
  for (const Layout& l : layouts) {
    if (l.mask == all_ocean) continue;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(l.what) + ", " + c.what);
      Remap g = make(l);
      g.field([&](double x, double y) {
        return c.base + c.amp * std::sin(x * 0.07 + 0.3) * std::cos(y * 0.05) + 0.1 * c.amp * std::cos(x * 0.9);
      });
      g.interpolate();
      double lo = 1e300, hi = -1e300;
      for (std::size_t o = 0; o < g.efielda.size(); ++o) {
        if (g.betaa[o] == 0.0) continue;
        lo = std::min(lo, g.efielda[o]);
        hi = std::max(hi, g.efielda[o]);
      }
      const double rmin = (c.mmtype & 1) != 0 ? lo : -1e300, rmax = (c.mmtype & 2) != 0 ? hi : 1e300;
      const std::vector<double> out = run_engine(g, Method{false, true, false, c.mmtype, rmin, rmax});
      expect_nodes_conserved(g, out, g.efielda, rmin, rmax, c.mmtype != 0);
      if (c.mmtype != 0 && l.nlono > l.nlona) {
        const std::vector<double> free = run_engine(g, Method{false, true});
        EXPECT_NE(out, free);  // something was clipped
      }
    }
  }
}

// The correction and limits as they were before nodes were taken one per
// place: each node's amount betaa x efielda x daa, land clipped with the
// ocean.  Used where the rules must leave every bit as it was.
void legacy_correction(Remap& g, std::vector<double>& af, double rmin, double rmax) {
  const std::size_t nodes = g.efielda.size();
  std::vector<double> bot(nodes, 0.0), avgb(nodes, 0.0), mm(nodes, 2.0);
  auto node = [&](std::size_t p) { return static_cast<std::size_t>(g.indii[p] + g.indjj[p] * (g.nlona + 1)); };
  auto each = [&](auto&& f) {
    for (std::int64_t j = 1; j <= g.nlato; ++j)
      for (std::int64_t i = 1; i <= g.nlono - 1; ++i) {
        const std::size_t p = static_cast<std::size_t>((i - 1) + (j - 1) * g.nlono);
        if (g.indjj[p] >= 1 && g.indjj[p] <= g.nlata) f(p, node(p));
      }
  };
  each([&](std::size_t p, std::size_t o) { bot[o] = bot[o] + ((g.betao[p] * g.fieldi[p]) * g.dao[p]); });
  each([&](std::size_t p, std::size_t o) {
    af[p] = bot[o] == 0.0 ? 0.0
                          : ((((g.betaa[o] * g.efielda[o]) * g.daa[o]) / bot[o]) * g.fieldi[p]) * g.betao[p];
  });
  each([&](std::size_t p, std::size_t o) {
    if (rmin > af[p]) {
      avgb[o] = avgb[o] + ((af[p] - rmin) * g.dao[p]);
      af[p] = g.betao[p] * rmin;
      mm[o] = 0.0;
    }
    if (af[p] > rmax) {
      avgb[o] = avgb[o] + ((af[p] - rmax) * g.dao[p]);
      af[p] = g.betao[p] * rmax;
      mm[o] = 1.0;
    }
  });
  each([&](std::size_t p, std::size_t o) {
    if (mm[o] == 2.0) return;
    const double r = ((1.0 - mm[o]) * rmin) + (mm[o] * rmax);
    const double avg = (g.efielda[o] - r) * g.daa[o];
    const double avga = avg - avgb[o];
    const double adjm = avga == 0.0 ? 0.0 : avg / avga;
    af[p] = (((af[p] - r) * adjm) + r) * g.betao[p];
  });
}

TEST(AwayFromCoastsAndTheSeam, EveryBitStaysAsItWas) {
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.what);
    Remap g = make(l);
    g.field([](double x, double y) { return 280.0 + 30.0 * std::sin(x * 0.07) * std::cos(y * 0.05); });
    const View2<const double> ba{g.betaa.data(), 0, g.nlona, 0, g.nlata + 1};
    const View2<const double> ds{g.daa.data(), 0, g.nlona, 0, g.nlata + 1};
    const std::int64_t ext = g.nlona + 1;

    // The bilinear value where no corner is empty: the plain interpolation.
    const std::vector<double> fi = run_engine(g, Method{});
    g.interpolate();
    std::int64_t plain = 0, other = 0;
    for (std::int64_t j = 1; j <= g.nlato; ++j)
      for (std::int64_t i = 1; i <= g.nlono - 1; ++i) {
        const std::size_t p = static_cast<std::size_t>((i - 1) + (j - 1) * g.nlono);
        const std::int64_t ii = g.indi[p], jj = g.indj[p];
        bool full = true;
        for (std::int64_t c = 0; c < 4; ++c) full = full && !node_empty(ba, ds, ii + c % 2, jj + c / 2, g.nlona, g.nlata);
        if (!full) {
          ++other;
          continue;
        }
        ++plain;
        const double x = g.lono[p], y = g.lato[p];
        const double q = (jj == 0 || jj == g.nlata) ? 0.0
                                                    : (y - g.elata[static_cast<std::size_t>(ii + jj * ext)]) /
                                                          (g.elata[static_cast<std::size_t>(ii + (jj + 1) * ext)] -
                                                           g.elata[static_cast<std::size_t>(ii + jj * ext)]);
        const double p0 = (x - g.elona[static_cast<std::size_t>(ii + jj * ext)]) /
                          (g.elona[static_cast<std::size_t>(ii + 1 + jj * ext)] -
                           g.elona[static_cast<std::size_t>(ii + jj * ext)]);
        const double* e = g.efielda.data() + ii + jj * ext;
        const double inter = (((((1.0 - p0) * (1.0 - q)) * e[0]) + ((p0 * (1.0 - q)) * e[1])) +
                              ((q * (1.0 - p0)) * e[ext])) +
                             ((p0 * q) * e[ext + 1]);
        ASSERT_EQ(test::bits(inter * g.betao[p]), test::bits(fi[p])) << "point " << i << "," << j;
      }
    EXPECT_GT(plain, 0);

    // The correction with limits (a little inside the values of the nodes of
    // non-zero weight) at nodes made wholly of ocean points, none nearest to
    // the halo or the repeat column, of columns 2 .. nlona - 2.
    double lo = 1e300, hi = -1e300;
    for (std::size_t o = 0; o < g.efielda.size(); ++o) {
      if (g.betaa[o] == 0.0) continue;
      lo = std::min(lo, g.efielda[o]);
      hi = std::max(hi, g.efielda[o]);
    }
    const std::vector<double> af = run_engine(g, Method{false, true, false, 3, lo, hi});
    std::vector<double> legacy(af.size());
    legacy_correction(g, legacy, lo, hi);
    std::vector<char> whole(g.efielda.size(), 1);
    for (std::size_t p = 0; p < af.size(); ++p) {
      if (g.indjj[p] < 1 || g.indjj[p] > g.nlata) continue;
      const auto o = static_cast<std::size_t>(g.indii[p] + g.indjj[p] * ext);
      if (g.betao[p] != 1.0 || g.indii[p] < 2 || g.indii[p] > g.nlona - 2) whole[o] = 0;
    }
    std::int64_t same = 0;
    for (std::int64_t j = 1; j <= g.nlato; ++j)
      for (std::int64_t i = 1; i <= g.nlono - 1; ++i) {
        const std::size_t p = static_cast<std::size_t>((i - 1) + (j - 1) * g.nlono);
        if (g.indjj[p] < 1 || g.indjj[p] > g.nlata) continue;
        if (!whole[static_cast<std::size_t>(g.indii[p] + g.indjj[p] * ext)]) continue;
        ++same;
        ASSERT_EQ(test::bits(legacy[p]), test::bits(af[p])) << "point " << i << "," << j;
      }
    EXPECT_GT(same, 0);
  }
}

}  // namespace
}  // namespace peltrix
