// The remapping engine against the methods written out step by step (the
// references of scenarios.hpp, on the index arrays of indexao): for every
// kind of card, on randomized grids regular or not and fields with NaN,
// -0.0, subnormal, tiny and huge values, the engine gives the same bits and
// stops a record where the references find a value beyond the limits.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <vector>

#include "grid/grid.hpp"
#include "grid/remapper.hpp"
#include "support/grid_fixture.hpp"
#include "support/scenarios.hpp"

namespace peltrix {
namespace {

using test::expect_bits;
using test::Remap;
using test::Scenario;

struct Card {
  const char* what;
  Method method;
};

Method limits(Method m, std::int64_t mmtype) {
  m.mmtype = mmtype;
  return m;
}

const Card cards[] = {
    {"tile", Method{true}},
    {"bilinear", Method{}},
    {"wind", Method{false, false, true}},
    {"conservation", Method{false, true}},
    {"conservation, lower limit", limits(Method{false, true}, 1)},
    {"conservation, upper limit", limits(Method{false, true}, 2)},
    {"conservation, both limits", limits(Method{false, true}, 3)},
    {"both limits, no conservation", limits(Method{}, 3)},
};

// The first node of the extended layout with ocean weight whose value lies
// beyond the limits, or -1: the record loop's check, node by node.
std::int64_t beyond(const std::vector<double>& efielda, const std::vector<double>& betaa, const Method& m) {
  for (std::size_t l = 0; l < efielda.size(); ++l) {
    if (betaa[l] == 0.0) continue;
    const double v = efielda[l];
    const bool low = (m.mmtype == 1 || m.mmtype == 3) && std::isgreater(m.rmin, v);
    const bool high = (m.mmtype == 2 || m.mmtype == 3) && std::isgreater(v, m.rmax);
    if (low || high) return static_cast<std::int64_t>(l);
  }
  return -1;
}

// What a record of `g` gives by the references: the output field, or the
// node beyond the limits.
struct Expected {
  std::vector<double> out;
  std::int64_t node = -1;
  double value = 0.0;
};

Expected expected_laid_out(Remap& g, const Method& m);

// On the grid as the engine's stages take it, then the copies.
Expected expected(const Remap& given, const Method& m) {
  engine::OceanLayout l;
  Remap g = test::laid_out(given, l);
  Expected e = expected_laid_out(g, m);
  std::vector<double> out(given.fieldi.size());
  engine::finish(l, e.out, out);
  e.out = out;
  return e;
}

Expected expected_laid_out(Remap& g, const Method& m) {
  Expected e;
  e.out.assign(g.fieldi.size(), 0.0);
  if (m.tiled) {
    peltrix::tiles(g.fielda.data(), g.nlona, g.nlata, g.indii.data(), g.indjj.data(), g.nlono, g.nlato, g.betao.data(),
               e.out.data());
    return e;
  }
  std::vector<double> weights = g.betao;
  if (m.wind) betaws(g.nlono, g.nlato, g.betao.data(), weights.data());
  std::vector<double> fi(g.fieldi.size()), ef(g.efielda.size());
  peltrix::bvintrp(g.fielda.data(), g.nlona, g.nlata, g.elona.data(), g.elata.data(), g.indi.data(), g.indj.data(),
               g.nlono, g.nlato, g.lono.data(), g.lato.data(), g.dao.data(), weights.data(), g.betaa.data(), g.daa.data(),
               fi.data(), ef.data());
  e.out = fi;
  if (m.conserve) {
    (void)peltrix::gridcon(ef.data(), g.fielda.data(), fi.data(), g.nlono, g.nlato, g.nlona, g.nlata, g.dao.data(),
                 g.betao.data(), g.daa.data(), g.betaa.data(), g.indii.data(), g.indjj.data(), e.out.data());
  }
  if (m.mmtype >= 1 && m.mmtype <= 3) {
    e.node = beyond(ef, g.betaa, m);
    if (e.node >= 0) {
      e.value = ef[static_cast<std::size_t>(e.node)];
    } else if (m.conserve) {
      (void)peltrix::limitao(ef.data(), g.fielda.data(), e.out.data(), g.nlono, g.nlato, g.nlona, g.nlata, g.dao.data(),
                   g.betao.data(), g.daa.data(), g.betaa.data(), g.indii.data(), g.indjj.data(), m.rmin, m.rmax,
                   m.mmtype);
    }
  }
  return e;
}

// Every card on the grid and field of `g` (mapped by indexao): the engine's
// records against the references'.
void check_cards(Remap& g, double rmin, double rmax) {
  const OceanGrid ocean{g.nlono, g.nlato, g.lono.data(), g.lato.data(), g.dao.data(), g.betao.data()};
  for (const Card& c : cards) {
    SCOPED_TRACE(c.what);
    Method m = c.method;
    m.rmin = rmin;
    m.rmax = rmax;
    if (m.wind && g.nlato < 2) {
      EXPECT_THROW(Remapper(g.nlona, g.nlata, ocean, m), std::invalid_argument);
      continue;
    }
    const Expected e = expected(g, m);
    Remapper engine(g.nlona, g.nlata, ocean, m);
    std::vector<double> out(g.fieldi.size());
    for (int record = 0; record < 2; ++record) {
      std::fill(out.begin(), out.end(), -9.0);
      const Remapper::Result r = engine.remap(g.fielda, out);
      if (e.node >= 0) {
        const auto fault = m.mmtype == 1   ? Remapper::Outcome::below_min
                           : m.mmtype == 2 ? Remapper::Outcome::above_max
                                           : Remapper::Outcome::outside_limits;
        EXPECT_EQ(r.outcome, fault);
        EXPECT_EQ(r.node, e.node);
        EXPECT_EQ(test::bits(r.value), test::bits(e.value));
        continue;
      }
      ASSERT_EQ(r.outcome, Remapper::Outcome::ok);
      expect_bits(e.out, out, c.what);
      bool negative_zero = false;
      for (double x : out) negative_zero = negative_zero || test::bits(x) == test::bits(-0.0);
      if (negative_zero) {
        EXPECT_TRUE(r.negative_zero);
      }
    }
  }
}

// Longitudes lon0 + (i - 1) * dlon and rows of one latitude from lat0 to
// lat1, bit for bit the same down each column and along each row.
void regular_coordinates(Remap& g, double lon0, double dlon, double lat0, double lat1) {
  auto lo = g.oc(g.lono), la = g.oc(g.lato);
  for (std::int64_t j = 1; j <= g.nlato; ++j) {
    const double y =
        g.nlato == 1 ? lat0 : lat0 + (lat1 - lat0) * static_cast<double>(j - 1) / static_cast<double>(g.nlato - 1);
    for (std::int64_t i = 1; i <= g.nlono; ++i) {
      lo(i, j) = lon0 + dlon * static_cast<double>(i - 1);
      la(i, j) = y;
    }
  }
  g.map_as_engine();
}

class Engine : public testing::TestWithParam<bool> {};

// The randomized scenarios of the quick entries' tests, mapped point by
// point (their grids are not regular to the bit).
TEST_P(Engine, GivesTheBitsOfTheMethodsWrittenOut) {
  const fpenv::FlushToZero ftz(GetParam());
  std::mt19937_64 rng(20261216);
  for (const Scenario& s : test::scenarios) {
    if (s.direct_weights) continue;  // weights the mapping does not make
    SCOPED_TRACE(testing::Message() << s.nlona << "x" << s.nlata << " -> " << s.nlono << "x" << s.nlato << " mask "
                                    << s.mask << " values " << s.values);
    Remap g(s.nlona, s.nlata, s.nlono, s.nlato);
    test::build(g, s, rng);
    if (s.values == 4) {
      check_cards(g, -5.0, 3.0);
    } else {
      check_cards(g, 200.0, 330.0);
      check_cards(g, 265.0, 275.0);
    }
  }
}

// Regular grids, which the engine maps from one row and one column: with
// the poles, a repeat column on 360 exactly (left unplaced), an ocean about
// as coarse as the atmosphere, a single column and a single row, a grid of
// two Gaussian rows, and a row no band holds (mapped point by point).
TEST_P(Engine, MapsRegularGridsAsIndexaoDoes) {
  const fpenv::FlushToZero ftz(GetParam());
  std::mt19937_64 rng(7);
  struct Case {
    std::int64_t nlona, nlata, nlono, nlato;
    double lon0, dlon, lat0, lat1;
    int values;
  };
  const Case cases[] = {
      {17, 8, 40, 20, -4.6, 360.0 / 39.0, -90.0, 90.0, 1},
      {17, 8, 37, 19, 0.0, 10.0, -89.0, 89.0, 0},
      {65, 32, 61, 30, -3.0, 6.0, -80.0, 85.0, 6},
      {33, 16, 1, 5, 10.0, 1.0, -60.0, 60.0, 0},
      {33, 16, 91, 1, -2.0, 4.0, 33.0, 33.0, 4},
      {3, 2, 13, 7, 0.0, 30.0, -89.0, 89.0, 0},
      {9, 4, 25, 12, -5.0, 15.0, -89.5, 89.5, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.nlona << "x" << c.nlata << " -> " << c.nlono << "x" << c.nlato);
    Remap g(c.nlona, c.nlata, c.nlono, c.nlato);
    test::build(g, Scenario{c.nlona, c.nlata, c.nlono, c.nlato, 1, c.values, false}, rng);
    regular_coordinates(g, c.lon0, c.dlon, c.lat0, c.lat1);
    check_cards(g, 200.0, 330.0);
    if (c.nlato > 2) {
      // A row of NaN latitudes, which no band holds.
      auto la = g.oc(g.lato);
      for (std::int64_t i = 1; i <= c.nlono; ++i) la(i, 2) = test::nan;
      g.map_as_engine();
      check_cards(g, 200.0, 330.0);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(FlushToZero, Engine, testing::Bool());

// Grids and methods the engine cannot remap are refused before anything is
// made.
TEST(Engine, RefusesWhatItCannotRemap) {
  std::vector<double> lon = {0.0, 90.0, 180.0, 270.0}, lat(4, 0.0), area(4, 1.0), mask(4, 1.0);
  const OceanGrid ocean{4, 1, lon.data(), lat.data(), area.data(), mask.data()};
  auto refused = [&](std::int64_t nlona, std::int64_t nlata, const OceanGrid& o, const Method& m) {
    EXPECT_THROW(Remapper(nlona, nlata, o, m), std::invalid_argument) << nlona << "x" << nlata;
  };
  refused(1, 4, ocean, Method{});
  refused(9, 3, ocean, Method{});
  refused(9, 0, ocean, Method{});
  refused(9, 4, OceanGrid{0, 1, lon.data(), lat.data(), area.data(), mask.data()}, Method{});
  refused(9, 4, OceanGrid{4, 1, lon.data(), nullptr, area.data(), mask.data()}, Method{});
  refused(9, 4, ocean, Method{true, true});
  refused(9, 4, ocean, limits(Method{true}, 1));
  refused(9, 4, ocean, Method{false, true, true});
  refused(9, 4, ocean, limits(Method{}, 4));
  refused(9, 4, ocean, Method{false, false, true});  // winds on a grid of one row
  // Latitudes given: strictly increasing, within the poles.
  const std::vector<double> bad_lats[] = {{-10.0, 10.0, 10.0}, {10.0, -10.0, 20.0}, {-91.0, 0.0, 90.0},
                                          {0.0, test::nan, 10.0}};
  for (const std::vector<double>& l : bad_lats)
    EXPECT_THROW(Remapper(AtmosGrid{9, 3, l.data(), 0.0}, ocean, Method{}), std::invalid_argument);
  const std::vector<double> poles = {-90.0, 0.0, 90.0};
  EXPECT_NO_THROW(Remapper(AtmosGrid{9, 3, poles.data(), 0.5}, ocean, Method{}));
  Remapper fine(9, 4, ocean, Method{});
  std::vector<double> field(9 * 4, 1.0), out(4);
  EXPECT_THROW(fine.remap(std::vector<double>(10, 1.0), out), std::invalid_argument);
  EXPECT_EQ(fine.remap(field, out).outcome, Remapper::Outcome::ok);
}

// The sizes of grids of a hundred million points and more: the engine
// keeps offsets into its arrays in 32 bits, and refuses grids whose offsets
// those cannot hold before it reads or makes anything.
TEST(Engine, SizesOfHundredsOfMillionsOfPoints) {
  const QuickSizes z = quick_sizes(14143, 7070, 14143, 7071);
  EXPECT_EQ(z.nodes, std::int64_t{14144} * 7072);
  EXPECT_EQ(z.points, std::int64_t{14143} * 7071);
  EXPECT_EQ(z.fillnode, std::int64_t{14142} * 7070);
  EXPECT_EQ(z.fillw, 4 * z.nodes);
  EXPECT_EQ(z.opairs, std::int64_t{7071} * 7072);
  EXPECT_GT(z.nodes, 100000000);
  EXPECT_LT(2 * z.nodes + 1, std::int64_t{1} << 31);  // the conservation's node offsets

  std::vector<double> one(1, 0.0);
  const OceanGrid small{1, 1, one.data(), one.data(), one.data(), one.data()};
  EXPECT_THROW(Remapper(46341, 46342, small, Method{}), std::invalid_argument);
  EXPECT_THROW(Remapper(std::int64_t{1} << 40, 4, small, Method{}), std::invalid_argument);
  const OceanGrid huge{1 << 20, 1 << 20, one.data(), one.data(), one.data(), one.data()};
  EXPECT_THROW(Remapper(9, 4, huge, Method{}), std::invalid_argument);
}

}  // namespace
}  // namespace peltrix
