// The ocean grid as the engine takes it (copies, wrapped longitudes, a
// column more where the last repeats nothing), atmospheres of given
// latitudes, and the atmosphere nodes that no ocean point is nearest to.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "grid/engine_parts.hpp"
#include "grid/grid.hpp"
#include "grid/remapper.hpp"
#include "support/testsupport.hpp"

namespace peltrix {
namespace {

struct Grid {
  std::int64_t nlono, nlato;
  std::vector<double> lon, lat, area, mask;
  Grid(std::int64_t ni, std::int64_t nj)
      : nlono(ni), nlato(nj), lon(static_cast<std::size_t>(ni * nj)), lat(lon.size()), area(lon.size(), 1.0),
        mask(lon.size(), 1.0) {}
  double& x(std::int64_t i, std::int64_t j) { return lon[static_cast<std::size_t>(i + j * nlono)]; }
  double& y(std::int64_t i, std::int64_t j) { return lat[static_cast<std::size_t>(i + j * nlono)]; }
  OceanGrid ocean() const { return {nlono, nlato, lon.data(), lat.data(), area.data(), mask.data()}; }
};

// Rows of one latitude, columns from x0 by dx (i from 0).
Grid regular(std::int64_t ni, std::int64_t nj, double x0, double dx) {
  Grid g(ni, nj);
  for (std::int64_t j = 0; j < nj; ++j)
    for (std::int64_t i = 0; i < ni; ++i) {
      g.x(i, j) = x0 + dx * static_cast<double>(i);
      g.y(i, j) = -60.0 + 120.0 * static_cast<double>(j) / static_cast<double>(nj - 1);
    }
  return g;
}

// A grid as a global ocean model writes it: four columns 90 degrees apart
// from -280, then two halo columns (0 repeating 4, 5 repeating 1: -280 ..
// 170), and a top row folded on itself ((i, top) at (5 - i, top)).
Grid halo_and_fold(std::int64_t nj) {
  Grid g = regular(6, nj, -280.0, 90.0);
  const double xs[] = {-280.0, -190.0, -100.0, -100.0, -190.0, -280.0};
  for (std::int64_t i = 0; i < 6; ++i) {
    g.x(i, nj - 1) = xs[i];
    g.y(i, nj - 1) = 85.0;
  }
  return g;
}

// The copies a layout makes, as (copy, original) pairs of the caller's
// points, the repeat column of a grid that has one left out.
std::vector<std::pair<std::int32_t, std::int32_t>> copies(const engine::OceanLayout& l) {
  std::vector<std::pair<std::int32_t, std::int32_t>> c;
  for (std::size_t k = 0; k < l.copy_to.size(); ++k) c.emplace_back(l.copy_to[k], l.copy_from[k]);
  return c;
}

// Which points copy which, whether the last column repeats the first (the
// stages then copy it) or is computed on its own, and whether longitudes
// are wrapped, for grids of every kind of copy: the
// repeat column on 360, a grid of no repeat column, halo columns, a folded
// top row, copies across 0/360 within the tolerance and across the edge
// of a one-degree cell, and points a hair more than the tolerance apart.
TEST(OceanLayout, CopiesRepeatColumnAndWrapping) {
  struct Case {
    std::string what;
    Grid g;
    bool repeats;
    std::vector<std::pair<std::int32_t, std::int32_t>> copies;
  };
  std::vector<Case> cases;
  cases.push_back({"repeat column on 360", regular(5, 3, 0.0, 90.0), true, {}});
  cases.push_back({"no repeat column", regular(4, 3, -135.0, 90.0), false, {}});
  cases.push_back({"halo columns and a fold", halo_and_fold(3), false,
                   {{4, 0}, {5, 1}, {10, 6}, {11, 7}, {15, 14}, {16, 13}, {17, 12}}});
  {
    Grid g = regular(4, 2, 0.0, 90.0);
    g.x(3, 0) = 360.0 - 4e-10;  // within 1e-9 of 0 across the seam
    g.x(3, 1) = 360.0 - 4e-9;   // beyond it
    g.y(3, 1) = g.y(0, 1);
    cases.push_back({"across the seam", g, false, {{3, 0}}});
  }
  {
    Grid g(4, 1);
    const double xs[] = {10.0, 20.0, 10.0 + 6e-10, 10.0};
    const double ys[] = {30.0 - 4e-10, 5.0, 30.0 + 4e-10, 30.0 + 2e-9};
    for (std::int64_t i = 0; i < 4; ++i) {
      g.x(i, 0) = xs[i];
      g.y(i, 0) = ys[i];
    }
    cases.push_back({"across a cell's edge, and just beyond", g, false, {{2, 0}}});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const engine::OceanLayout l = engine::lay_out(c.g.ocean(), -90.0, 360.0);
    EXPECT_EQ(l.ncomp, c.repeats ? -1 : c.g.nlono);
    EXPECT_EQ(l.grid.nlono, c.g.nlono);
    EXPECT_EQ(copies(l), c.copies);
    // Longitudes outside [-90, 360) taken modulo 360 into it, the others
    // (and a repeat column) as they are.
    for (std::int64_t j = 0; j < c.g.nlato; ++j)
      for (std::int64_t i = 0; i < c.g.nlono; ++i) {
        const double x = c.g.lon[static_cast<std::size_t>(i + j * c.g.nlono)];
        const double in = l.grid.lono[i + j * l.grid.nlono];
        const bool repeat = c.repeats && i == c.g.nlono - 1;
        EXPECT_EQ(test::bits(in), test::bits(repeat || (x >= -90.0 && x < 360.0) ? x : std::fmod(x + 720.0, 360.0)))
            << i << "," << j;
      }
  }
}

// A copy takes its original's value bit for bit; its area counts nowhere
// (the amount of the conservation of a constant field is the constant on
// every ocean point); other points are computed on their own, the last
// column included.
TEST(OceanLayout, CopiesTakeTheirOriginalsBits) {
  const Grid g = halo_and_fold(4);
  const std::int64_t nlona = 17, nlata = 8;
  std::vector<double> field(static_cast<std::size_t>(nlona * nlata));
  for (std::size_t k = 0; k < field.size(); ++k) field[k] = 250.0 + static_cast<double>((k * 37) % 61);
  const std::vector<double> constant(field.size(), 273.5);
  for (const Method& m : {Method{true}, Method{}, Method{false, true}}) {
    Remapper r(nlona, nlata, g.ocean(), m);
    std::vector<double> out(g.lon.size()), flat(g.lon.size());
    ASSERT_EQ(r.remap(field, out).outcome, Outcome::ok);
    ASSERT_EQ(r.remap(constant, flat).outcome, Outcome::ok);
    const engine::OceanLayout l = engine::lay_out(g.ocean(), -22.5, 360.0);
    for (std::size_t c = 0; c < l.copy_to.size(); ++c)
      EXPECT_EQ(test::bits(out[static_cast<std::size_t>(l.copy_to[c])]),
                test::bits(out[static_cast<std::size_t>(l.copy_from[c])]));
    for (double v : flat) EXPECT_EQ(v, 273.5);
  }
}

// Given latitudes equal to the Gaussian ones give the Gaussian bits, and so
// does a first longitude of 0 given; an atmosphere with rows on the poles
// and an odd count, from another first longitude, interpolates a field
// linear in latitude and longitude exactly enough.
TEST(Atmosphere, GivenLatitudesAndFirstLongitude) {
  const std::int64_t nlona = 33, nlata = 16;
  std::vector<double> elon(nlona + 1), elat(nlata + 2);
  alatlon_axes(nlona, nlata, elon.data(), elat.data());
  const std::vector<double> gauss(elat.begin() + 1, elat.end() - 1);
  Grid g = regular(37, 19, 0.0, 10.0);
  std::vector<double> field(static_cast<std::size_t>(nlona * nlata));
  for (std::size_t k = 0; k < field.size(); ++k) field[k] = 250.0 + static_cast<double>((k * 13) % 29);
  for (const Method& m : {Method{true}, Method{}, Method{false, true}}) {
    Remapper plain(nlona, nlata, g.ocean(), m);
    Remapper given(AtmosGrid{nlona, nlata, gauss.data(), 0.0}, g.ocean(), m);
    std::vector<double> a(g.lon.size()), b(g.lon.size());
    plain.remap(field, a);
    given.remap(field, b);
    for (std::size_t k = 0; k < a.size(); ++k) ASSERT_EQ(test::bits(a[k]), test::bits(b[k])) << k;
  }
  // 1.5 degrees from 0.75 east, rows on the poles: a field linear in
  // longitude (away from the seam) and latitude.
  const std::int64_t na = 241, ma = 121;
  std::vector<double> lat(ma), f(static_cast<std::size_t>(na * ma));
  for (std::int64_t j = 0; j < ma; ++j) lat[static_cast<std::size_t>(j)] = -90.0 + 1.5 * static_cast<double>(j);
  for (std::int64_t j = 0; j < ma; ++j)
    for (std::int64_t i = 0; i < na; ++i)
      f[static_cast<std::size_t>(i + j * na)] = 2.0 * lat[static_cast<std::size_t>(j)] + 0.5 * (0.75 + 1.5 * static_cast<double>(i));
  Remapper r(AtmosGrid{na, ma, lat.data(), 0.75}, g.ocean(), Method{});
  std::vector<double> out(g.lon.size());
  ASSERT_EQ(r.remap(f, out).outcome, Outcome::ok);
  for (std::int64_t j = 0; j < g.nlato; ++j)
    for (std::int64_t i = 1; i < g.nlono - 1; ++i) {
      const double x = g.x(i, j), y = g.y(i, j);
      EXPECT_NEAR(out[static_cast<std::size_t>(i + j * g.nlono)], 2.0 * y + 0.5 * x, 1e-9) << x << "," << y;
    }
}

// A fine atmosphere onto a coarse grid all ocean: the nodes no point is
// nearest to keep their values, and every point gets the plain bilinear
// interpolation of its cell's corners.
TEST(Adopted, FineAtmosphereOntoCoarseOceanIsPlainBilinear) {
  const std::int64_t nlona = 129, nlata = 64;
  std::vector<double> elon(nlona + 1), elat(nlata + 2);
  alatlon_axes(nlona, nlata, elon.data(), elat.data());
  Grid g = regular(19, 9, 0.0, 20.0);
  std::vector<double> field(static_cast<std::size_t>(nlona * nlata));
  for (std::int64_t j = 0; j < nlata; ++j)
    for (std::int64_t i = 0; i < nlona; ++i)
      field[static_cast<std::size_t>(i + j * nlona)] =
          280.0 + 20.0 * std::sin(elon[static_cast<std::size_t>(i + 1)] * 0.05) * std::cos(elat[static_cast<std::size_t>(j + 1)] * 0.03);
  Remapper r(nlona, nlata, g.ocean(), Method{});
  std::vector<double> out(g.lon.size());
  ASSERT_EQ(r.remap(field, out).outcome, Outcome::ok);
  for (std::int64_t j = 0; j < g.nlato; ++j)
    for (std::int64_t i = 0; i < g.nlono - 1; ++i) {
      const double x = g.x(i, j), y = g.y(i, j);
      std::int64_t ii = 0, jj = 1;
      while (elon[static_cast<std::size_t>(ii + 1)] <= x) ++ii;
      while (elat[static_cast<std::size_t>(jj + 1)] <= y) ++jj;
      const double p = (x - elon[static_cast<std::size_t>(ii)]) / (elon[static_cast<std::size_t>(ii + 1)] - elon[static_cast<std::size_t>(ii)]);
      const double q = (y - elat[static_cast<std::size_t>(jj)]) / (elat[static_cast<std::size_t>(jj + 1)] - elat[static_cast<std::size_t>(jj)]);
      const auto at = [&](std::int64_t a, std::int64_t b) {
        const std::int64_t col = a == 0 ? nlona - 2 : a - 1;
        return field[static_cast<std::size_t>(col + (b - 1) * nlona)];
      };
      const double want = (((1.0 - p) * (1.0 - q)) * at(ii, jj) + (p * (1.0 - q)) * at(ii + 1, jj)) +
                          ((q * (1.0 - p)) * at(ii, jj + 1) + (p * q) * at(ii + 1, jj + 1));
      EXPECT_NEAR(out[static_cast<std::size_t>(i + j * g.nlono)], want, 1e-9) << x << "," << y;
    }
}

}  // namespace
}  // namespace peltrix
