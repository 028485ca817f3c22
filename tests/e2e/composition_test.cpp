// Whole runs of the built program against the plain routines: for every
// kind of card, on a regular grid, an irregular one and a grid of two
// Gaussian rows, with records holding NaN, -0.0 and subnormal values, a
// packed record and a record beyond the limits, the output file is the one
// the plain routines' fields make when written as the program writes them,
// byte for byte, and a run stopped by the limits stops at the record the
// plain check stops at.  Every build of the program the tests have (the
// checked one and, in the test build, its release twin) and one, two and
// three threads give the same files and listings.  The grids hold points
// nearest to halo column 0, empty corners and empty nodes with ocean points.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "reference/emptynode.hpp"
#include "grid/grid.hpp"
#include "platform/fpenv.hpp"
#include "platform/view.hpp"
#include "support/grid_fixture.hpp"
#include "support/recfile.hpp"
#include "support/testsupport.hpp"

namespace peltrix {
namespace {

using test::card;
using test::closing;
using test::Field;
using test::lines_of;
using test::RunResult;
using test::TempDir;

struct Grid {
  const char* what;
  std::int64_t nlona, nlata, nlono, nlato;
  double lon0, dlon, lat0, lat1;
  bool jitter;  // longitudes and latitudes off the regular grid
  bool lakes = false;  // one-point lakes in the land
};

const Grid grids[] = {
    {"regular", 33, 16, 91, 45, -2.0, 4.0, -80.0, 88.0, false},
    {"irregular", 33, 16, 61, 30, -3.0, 6.0, -85.0, 89.0, true},
    {"two rows", 9, 2, 13, 7, -10.0, 30.0, -89.0, 89.0, false},
    // Points nearest to halo column 0 (west of -5.625), lakes of one point.
    {"seam and lakes", 33, 16, 121, 45, -7.0, 3.0, -80.0, 88.0, false, true},
};

const double d2r = 0.017453292519943295;

// The ocean grid of a case: coordinates, areas, a land-sea mask with some
// fractional weights.
struct Ocean {
  std::vector<double> lono, lato, dao, betao;
  explicit Ocean(const Grid& g) {
    for (std::int64_t j = 1; j <= g.nlato; ++j) {
      const double y = g.lat0 + (g.lat1 - g.lat0) * static_cast<double>(j - 1) / static_cast<double>(g.nlato - 1);
      for (std::int64_t i = 1; i <= g.nlono; ++i) {
        double x = g.lon0 + g.dlon * static_cast<double>(i - 1);
        double lat = y;
        if (g.jitter && i < g.nlono) {
          x += 0.37 * g.dlon * std::sin(static_cast<double>(i * j));
          lat += j > 1 && j < g.nlato ? 0.01 * static_cast<double>(i) : 0.0;
        }
        lono.push_back(x);
        lato.push_back(lat);
        dao.push_back(std::cos(y * d2r) + 0.01);
        const double m = std::sin(3.0 * x * d2r) * std::cos(2.0 * y * d2r) + 0.25 * std::sin(5.0 * y * d2r);
        const bool lake = g.lakes && i % 7 == 3 && j % 5 == 2;
        betao.push_back(m > 0.3 || lake ? 1.0 : m > 0.2 ? 0.5 : 0.0);
      }
    }
  }
};

Field field(const std::string& name, std::int64_t ni, std::int64_t nj, std::vector<double> values,
            std::int64_t nstep = 0, std::int64_t npack = 1) {
  Field f;
  f.name = name;
  f.ni = ni;
  f.nj = nj;
  f.nstep = nstep;
  f.npack = npack;
  f.values = std::move(values);
  return f;
}

// Four atmosphere records: smooth; with NaN, -0.0 and subnormal values;
// packed at density 2 with values of both signs; one far below the lower
// limit at every node (so beyond it wherever the ocean is).
std::vector<Field> atmosphere(const Grid& g) {
  std::vector<double> e(static_cast<std::size_t>((g.nlona + 1) * (g.nlata + 2))), n(e.size());
  alatlon(g.nlona, g.nlata, e.data(), n.data());
  const View2<const double> lat{n.data(), 0, g.nlona, 0, g.nlata + 1};
  const View2<const double> lon{e.data(), 0, g.nlona, 0, g.nlata + 1};
  std::vector<Field> records;
  for (int r = 0; r < 4; ++r) {
    std::vector<double> v;
    for (std::int64_t j = 1; j <= g.nlata; ++j) {
      for (std::int64_t i = 1; i <= g.nlona; ++i) {
        double x = 280.0 + 20.0 * std::cos(lat(i, j) * d2r) + 3.0 * std::sin(2.0 * lon(i, j) * d2r);
        const std::int64_t k = i + j * g.nlona;
        if (r == 1 && k % 7 == 0) x = -0.0;
        if (r == 1 && k % 11 == 0) x = std::nan("");
        if (r == 1 && k % 13 == 0) x = 3.0e-310;
        if (r == 2) x = x - 290.0;
        if (r == 3) x = 100.0;
        v.push_back(x);
      }
    }
    records.push_back(field("ST", g.nlona, g.nlata, v, 6 * (r + 1), r == 2 ? 2 : 1));
  }
  return records;
}

struct Card {
  std::string text;
  bool tiled = false, conserve = false, wind = false;
  std::int64_t mmtype = 0;
  double rmin = 0.0, rmax = 0.0;
};

const Card cards[] = {
    {card(" TILE"), true},
    {card("BILIN")},
    {card("BILIN", " WIND"), false, false, true},
    {card("BILIN", "  CON"), false, true},
    {card("BILIN", "  CON", "GT", "200.", "LT", "330."), false, true, false, 3, 200.0, 330.0},
    {card("BILIN", "", "GT", "150."), false, false, false, 1, 150.0, 0.0},
};

// What a run makes of the records, by the plain routines with the
// floating-point environment of a run: the fields written, and the code
// it ends with.
struct Expected {
  std::vector<Field> out;
  long code = 0;
};

Expected expected(const Grid& g, const Ocean& o, const Card& c, const std::vector<Field>& records) {
  const fpenv::FlushToZero ftz(true);
  // The ocean grid as the engine's stages take it, mapped (see laid_out);
  // the copies at the end of each record.
  test::Remap given(g.nlona, g.nlata, g.nlono, g.nlato);
  given.coordinates();
  given.lono = o.lono;
  given.lato = o.lato;
  given.dao = o.dao;
  given.betao = o.betao;
  engine::OceanLayout layout;
  test::Remap h = test::laid_out(given, layout);
  const std::int64_t nodes = (g.nlona + 1) * (g.nlata + 2), points = h.nlono * h.nlato;
  std::vector<double>& elona = h.elona;
  std::vector<double>& elata = h.elata;
  std::vector<double>& daa = h.daa;
  std::vector<double>& betaa = h.betaa;
  std::vector<double> efielda(elona.size());
  const std::vector<std::int64_t>& indi = h.indi;
  const std::vector<std::int64_t>& indj = h.indj;
  const std::vector<std::int64_t>& indii = h.indii;
  const std::vector<std::int64_t>& indjj = h.indjj;
  struct {
    const std::vector<double>&lono, &lato, &dao, &betao;
  } const in{h.lono, h.lato, h.dao, h.betao};
  const std::int64_t nlono = h.nlono, nlato = h.nlato;
  std::vector<double> weights = in.betao;
  if (c.wind) betaws(nlono, nlato, in.betao.data(), weights.data());
  Expected e;
  for (const Field& r : records) {
    std::vector<double> fieldi(static_cast<std::size_t>(points)), afield(fieldi.size());
    if (c.tiled) {
      tiles(r.values.data(), g.nlona, g.nlata, indii.data(), indjj.data(), nlono, nlato, in.betao.data(),
            afield.data());
    } else {
      bvintrp(r.values.data(), g.nlona, g.nlata, elona.data(), elata.data(), indi.data(), indj.data(), nlono,
              nlato, in.lono.data(), in.lato.data(), in.dao.data(), weights.data(), betaa.data(), daa.data(),
              fieldi.data(), efielda.data());
      if (c.conserve) {
        gridcon(efielda.data(), r.values.data(), fieldi.data(), nlono, nlato, g.nlona, g.nlata, in.dao.data(),
                in.betao.data(), daa.data(), betaa.data(), indii.data(), indjj.data(), afield.data());
      }
      if (c.mmtype != 0) {
        for (std::int64_t l = 0; l < nodes; ++l) {
          const double v = efielda[static_cast<std::size_t>(l)];
          if (betaa[static_cast<std::size_t>(l)] == 0.0) continue;
          const bool low = (c.mmtype & 1) != 0 && std::isgreater(c.rmin, v);
          const bool high = (c.mmtype & 2) != 0 && std::isgreater(v, c.rmax);
          if (low || high) {
            e.code = c.mmtype == 1 ? -24 : c.mmtype == 2 ? -25 : -26;
            return e;
          }
        }
        if (c.conserve) {
          limitao(efielda.data(), r.values.data(), afield.data(), nlono, nlato, g.nlona, g.nlata, in.dao.data(),
                  in.betao.data(), daa.data(), betaa.data(), indii.data(), indjj.data(), c.rmin, c.rmax, c.mmtype);
        }
      }
    }
    Field out = r;
    out.ni = g.nlono;
    out.nj = g.nlato;
    out.values.assign(static_cast<std::size_t>(g.nlono * g.nlato), 0.0);
    engine::finish(layout, c.tiled || c.conserve ? afield : fieldi, out.values);
    e.out.push_back(out);
  }
  return e;
}

// What of the rules at coasts and the seam a grid exercises: points whose
// cell has an empty corner (the rule of empty corners), empty nodes that
// points belong to (their own values in the conservation), points nearest
// to halo column 0 or to the repeat column (one node per place).
struct Coverage {
  int empty_corners = 0, empty_nodes = 0, seam = 0;
};
Coverage coverage(const Grid& g, const Ocean& o) {
  const std::int64_t nodes = (g.nlona + 1) * (g.nlata + 2), points = g.nlono * g.nlato;
  std::vector<double> elona(static_cast<std::size_t>(nodes)), elata(elona.size()), daa(elona.size()),
      betaa(elona.size());
  std::vector<std::int64_t> indi(static_cast<std::size_t>(points)), indj(indi.size()), indii(indi.size()),
      indjj(indi.size());
  alatlon(g.nlona, g.nlata, elona.data(), elata.data());
  indexao(elona.data(), elata.data(), g.nlona, g.nlata, o.lono.data(), o.lato.data(), g.nlono, g.nlato, o.dao.data(),
          o.betao.data(), indi.data(), indj.data(), indii.data(), indjj.data(), daa.data(), betaa.data());
  const View2<const double> ba{betaa.data(), 0, g.nlona, 0, g.nlata + 1};
  const View2<const double> ds{daa.data(), 0, g.nlona, 0, g.nlata + 1};
  Coverage c;
  for (std::int64_t j = 1; j <= g.nlato; ++j)
    for (std::int64_t i = 1; i <= g.nlono - 1; ++i) {
      const auto p = static_cast<std::size_t>((i - 1) + (j - 1) * g.nlono);
      if (indjj[p] < 1) continue;
      for (std::int64_t k = 0; k < 4; ++k) {
        if (node_empty(ba, ds, indi[p] + k % 2, indj[p] + k / 2, g.nlona, g.nlata)) {
          ++c.empty_corners;
          break;
        }
      }
      const std::int64_t ii = node_column(indii[p], g.nlona);
      if (o.betao[p] != 0.0 && swept_node_empty(ba, ds, ii, indjj[p])) ++c.empty_nodes;
      if (indii[p] == 0 || indii[p] == g.nlona) ++c.seam;
    }
  return c;
}

TEST(Composition, EveryRecordIsThePlainRoutinesFieldForEveryBuildAndThreadCount) {
  int empty_corners = 0, empty_nodes = 0, seam = 0;
  for (const Grid& g : grids) {
    const Ocean o(g);
    const Coverage cov = coverage(g, o);
    empty_corners += cov.empty_corners;
    empty_nodes += cov.empty_nodes;
    seam += cov.seam;
    const std::vector<Field> records = atmosphere(g);
    TempDir dir;
    test::write_fields(dir.file("lono"), {field("LONH", g.nlono, g.nlato, o.lono)});
    test::write_fields(dir.file("lato"), {field("LATH", g.nlono, g.nlato, o.lato)});
    test::write_fields(dir.file("dao"), {field("DAO", g.nlono, g.nlato, o.dao)});
    test::write_fields(dir.file("betao"), {field("BETA", g.nlono, g.nlato, o.betao)});
    // The values as the program reads them (a -0.0 stored whole reads +0.0,
    // packed values as unpacked).
    const std::vector<Field> read = test::write_fields(dir.file("atm"), records);
    // Limits at the first record's smallest and largest values (to a
    // quarter, so that the card holds them exactly): the record passes the
    // check and its corrected field is clipped (the fractional weights take
    // points below the lower limit); the second, with a subnormal value,
    // stops the run.
    double lo = 1e300, hi = -1e300;
    for (double v : read[0].values) {
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
    lo = std::floor(lo * 4.0) / 4.0;
    hi = std::ceil(hi * 4.0) / 4.0;
    std::vector<Card> all(std::begin(cards), std::end(cards));
    all.push_back(Card{card("BILIN", "  CON", "GT", std::to_string(lo), "LT", std::to_string(hi)), false, true, false,
                       3, lo, hi});
    for (const Card& c : all) {
      SCOPED_TRACE(std::string(g.what) + " [" + c.text + "]");
      test::write_file(dir.file("card"), c.text + "\n");
      const Expected e = expected(g, o, c, read);
      test::write_fields(dir.file("expected"), e.out);
      const std::string want = test::read_file(dir.file("expected"));
      std::string listing;
      for (const std::string& build : test::peltrix_builds()) {
        for (const char* threads : {"1", "2", "3"}) {
          if (build != test::peltrix_binary() && std::string(threads) != "1") continue;
          SCOPED_TRACE(build + ", " + threads + " threads");
          test::RunOptions options;
          options.env = {std::string("PELTRIX_THREADS=") + threads};
          // The listing's first line shows the program's path.
          const RunResult r = test::run(build, {"atm", "lono", "lato", "dao", "betao", "out", "card"}, dir.path(),
                                        options);
          EXPECT_EQ(r.status, e.code == 0 ? 0 : 134) << r.out << r.err;
          ASSERT_FALSE(lines_of(r.out).empty());
          EXPECT_EQ(lines_of(r.out).back(), closing("PELTRIX", e.code));
          EXPECT_TRUE(test::read_file(dir.file("out")) == want) << "output differs from the plain routines'";
          const std::string body = r.out.substr(r.out.find('\n'));
          if (listing.empty()) listing = body;
          EXPECT_EQ(body, listing);
        }
      }
    }
  }
  // The grids exercise the rules at coasts and the seam.
  EXPECT_GT(empty_corners, 0);
  EXPECT_GT(empty_nodes, 0);
  EXPECT_GT(seam, 0);
}

}  // namespace
}  // namespace peltrix
