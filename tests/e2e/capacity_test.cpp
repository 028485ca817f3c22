// The run's capacity, PELTRIX_MAX_POINTS, and its threads, PELTRIX_THREADS:
// bad values stop the run before anything is read; within the default
// capacity the variable changes nothing; a grid beyond it is refused
// without the variable, with one line naming it, and remapped with it.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "grid/grid.hpp"
#include "platform/fpenv.hpp"
#include "platform/view.hpp"
#include "support/recfile.hpp"
#include "support/rundir.hpp"
#include "support/testsupport.hpp"

namespace peltrix {
namespace {

using test::closing;
using test::Field;
using test::lines_of;
using test::RunResult;

test::RunOptions with(const std::vector<std::string>& env) {
  test::RunOptions o;
  o.env = env;
  return o;
}

TEST(Capacity, BadValuesStopTheRunBeforeAnythingIsRead) {
  const std::vector<std::string> bad = {
      "PELTRIX_MAX_POINTS=",          "PELTRIX_MAX_POINTS=many",       "PELTRIX_MAX_POINTS=1e6",
      "PELTRIX_MAX_POINTS=-5",        "PELTRIX_MAX_POINTS=297605",     "PELTRIX_MAX_POINTS=268435456",
      "PELTRIX_MAX_POINTS=99999999999999999999", "PELTRIX_MAX_POINTS= 300000",
      "PELTRIX_THREADS=0",            "PELTRIX_THREADS=two",           "PELTRIX_THREADS=257",
  };
  for (const std::string& env : bad) {
    test::TempDir dir;  // no card: a run that read anything would make the deck files
    const RunResult r = test::run(test::peltrix_binary(), {"atm", "lono", "lato", "dao", "betao", "out"},
                                  dir.path(), with({env}));
    EXPECT_EQ(r.status, 2) << env;
    EXPECT_EQ(r.out, "") << env;
    const std::vector<std::string> err = lines_of(r.err);
    ASSERT_EQ(err.size(), 1u) << env << "\n" << r.err;
    EXPECT_NE(err[0].find(env.substr(0, env.find('='))), std::string::npos) << err[0];
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << env;
  }
}

TEST(Capacity, WithinTheDefaultTheVariableChangesNothing) {
  test::RunDir d({test::atmosphere(1, 270.0), test::atmosphere(2, 275.0, "ST", 4)});
  const RunResult plain = d.run(test::RunDir::args_to("out"));
  ASSERT_EQ(plain.status, 0) << plain.out << plain.err;
  const std::string bytes = test::read_file(d.file("out"));
  for (const char* env : {"PELTRIX_MAX_POINTS=297606", "PELTRIX_MAX_POINTS=50000000", "PELTRIX_THREADS=2"}) {
    const RunResult r = d.run(test::RunDir::args_to("out"), with({env}));
    EXPECT_EQ(r.status, 0) << env;
    EXPECT_EQ(r.out, plain.out) << env;
    EXPECT_EQ(r.err, plain.err) << env;
    EXPECT_TRUE(test::read_file(d.file("out")) == bytes) << env;
  }
}

// A 1281 x 640 atmosphere onto a quarter-degree ocean of 1441 x 720 points,
// all ocean: beyond the default capacity.
struct Large {
  static constexpr std::int64_t nlona = 1281, nlata = 640, nlono = 1441, nlato = 720;
  test::TempDir dir;
  std::vector<double> lono, lato, dao, elona, elata;

  Large() {
    for (std::int64_t j = 0; j < nlato; ++j) {
      const double y = -89.875 + 0.25 * static_cast<double>(j);
      for (std::int64_t i = 0; i < nlono; ++i) {
        lono.push_back(0.25 * static_cast<double>(i) - 0.125);
        lato.push_back(y);
        dao.push_back(std::cos(y * 0.017453292519943295));
      }
    }
    auto put = [&](const char* file, const char* name, const std::vector<double>& v) {
      test::write_fields(dir.file(file), {Field{"GRID", 0, name, 1, nlono, nlato, 0, 1, v}});
    };
    put("lono", "LON", lono);
    put("lato", "LAT", lato);
    put("dao", "DAO", dao);
    put("betao", "BETA", std::vector<double>(lono.size(), 1.0));
    elona.resize(static_cast<std::size_t>((nlona + 1) * (nlata + 2)));
    elata.resize(elona.size());
    alatlon_build(nlona, nlata, elona.data(), elata.data());
  }
  // One record of f(longitude, latitude) at the atmosphere's nodes.
  template <class F>
  void atmosphere(F f) {
    const View2<const double> lon{elona.data(), 0, nlona, 0, nlata + 1};
    const View2<const double> lat{elata.data(), 0, nlona, 0, nlata + 1};
    std::vector<double> v;
    for (std::int64_t j = 1; j <= nlata; ++j)
      for (std::int64_t i = 1; i <= nlona; ++i) v.push_back(f(lon(i, j), lat(i, j)));
    test::write_fields(dir.file("atm"), {Field{"GRID", 1, "ST", 1, nlona, nlata, 0, 1, v}});
  }
  RunResult run(const std::string& card, const std::vector<std::string>& env) {
    test::write_file(dir.file("card"), card + "\n");
    return test::run(test::peltrix_binary(), {"atm", "lono", "lato", "dao", "betao", "out", "card"}, dir.path(),
                     with(env));
  }
  std::vector<double> output() {
    const std::vector<Field> out = test::read_fields(dir.file("out"));
    return out.size() == 1 ? out[0].values : std::vector<double>{};
  }
};

TEST(Capacity, BeyondTheDefaultRefusedWithTheWayOnAndRemappedWithIt) {
  Large g;
  g.atmosphere([](double, double) { return 287.5; });

  // Without the variable: refused as before, and standard error names it.
  const RunResult refused = g.run(test::card(" TILE"), {});
  EXPECT_EQ(refused.status, 134);
  EXPECT_EQ(lines_of(refused.out).back(), closing("RECGET", -1));
  EXPECT_NE(refused.err.find("PELTRIX_MAX_POINTS"), std::string::npos) << refused.err;
  // With a capacity that holds the ocean grid and the atmosphere records
  // but not their extended layout, the refusal names the capacity in force.
  test::write_fields(g.dir.file("atm"), {Field{"GRID", 1, "ST", 1, 1441, 720, 0, 1, std::vector<double>(1441 * 720, 1.0)}});
  const RunResult too_small = g.run(test::card(" TILE"), {"PELTRIX_MAX_POINTS=1040000"});
  EXPECT_EQ(too_small.status, 134);
  EXPECT_EQ(lines_of(too_small.out).back(), closing("PELTRIX", -28));
  EXPECT_NE(too_small.out.find("OVER   1040000 (PELTRIX_MAX_POINTS)"), std::string::npos) << too_small.out;
  EXPECT_EQ(too_small.err.find("PELTRIX_MAX_POINTS"), std::string::npos) << too_small.err;
  g.atmosphere([](double, double) { return 287.5; });

  // A constant field: every ocean point takes it, exactly.
  const std::vector<std::string> room = {"PELTRIX_MAX_POINTS=2000000"};
  RunResult r = g.run(test::card(" TILE"), room);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::vector<double> out = g.output();
  ASSERT_EQ(out.size(), g.lono.size());
  for (double v : out) ASSERT_EQ(v, 287.5);

  // A field linear in latitude: the bilinear method gives it to rounding
  // between the outermost Gaussian rows.
  g.atmosphere([](double, double lat) { return 250.0 + 0.5 * lat; });
  r = g.run(test::card("BILIN"), room);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  out = g.output();
  ASSERT_EQ(out.size(), g.lono.size());
  const double outermost = g.elata[static_cast<std::size_t>(Large::nlata * (Large::nlona + 1))];
  int checked = 0;
  for (std::size_t k = 0; k < out.size(); ++k) {
    if (std::fabs(g.lato[k]) >= outermost) continue;
    ASSERT_NEAR(out[k], 250.0 + 0.5 * g.lato[k], 1e-10) << k;
    ++checked;
  }
  EXPECT_GT(checked, 1000000);

  // The conservation: over the ocean points nearest to each node, the
  // integral of the output is the node's amount (every node is ocean here).
  g.atmosphere([](double lon, double lat) { return 280.0 + 10.0 * std::sin(3.0 * lon * 0.017453292519943295) - 0.2 * lat; });
  r = g.run(test::card("BILIN", "  CON"), room);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  out = g.output();
  ASSERT_EQ(out.size(), g.lono.size());
  const std::int64_t nodes = (Large::nlona + 1) * (Large::nlata + 2), points = Large::nlono * Large::nlato;
  std::vector<std::int64_t> indii(static_cast<std::size_t>(points)), indjj(indii.size());
  std::vector<double> daa(static_cast<std::size_t>(nodes)), betaa(daa.size()), integral(daa.size());
  std::vector<double> mask(g.lono.size(), 1.0);
  indexao(g.elona.data(), g.elata.data(), Large::nlona, Large::nlata, g.lono.data(), g.lato.data(), Large::nlono,
          Large::nlato, g.dao.data(), mask.data(), nullptr, nullptr, indii.data(), indjj.data(), daa.data(),
          betaa.data());
  const std::vector<Field> atm = test::read_fields(g.dir.file("atm"));
  for (std::int64_t k = 0; k < points; ++k) {
    if (k % Large::nlono == Large::nlono - 1) continue;  // the repeat column
    integral[static_cast<std::size_t>(indii[k] + indjj[k] * (Large::nlona + 1))] += out[k] * g.dao[k];
  }
  int nodes_checked = 0;
  for (std::int64_t jj = 1; jj <= Large::nlata; ++jj) {
    for (std::int64_t ii = 1; ii <= Large::nlona - 1; ++ii) {
      const auto l = static_cast<std::size_t>(ii + jj * (Large::nlona + 1));
      if (daa[l] == 0.0) continue;
      const double amount = atm[0].values[static_cast<std::size_t>((ii - 1) + (jj - 1) * Large::nlona)] * daa[l];
      ASSERT_NEAR(integral[l], amount, 1e-12 * std::fabs(amount)) << ii << "," << jj;
      ++nodes_checked;
    }
  }
  EXPECT_GT(nodes_checked, 500000);
}

}  // namespace
}  // namespace peltrix
