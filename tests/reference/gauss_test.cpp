// Gaussian roots and weights, the Legendre evaluation and the mirroring.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "reference/gausstab.hpp"
#include "grid/grid.hpp"

namespace peltrix {
namespace {

struct Gauss {
  std::vector<double> f, wt, sia, rad, wocs;
  explicit Gauss(std::int64_t nzero, double fill = 0.0) {
    const std::size_t n = static_cast<std::size_t>(nzero > 0 ? 2 * nzero : 2);
    for (auto* v : {&f, &wt, &sia, &rad, &wocs}) v->assign(n, fill);
    gaussg(nzero, f.data(), wt.data(), sia.data(), rad.data(), wocs.data());
  }
  void mirror(std::int64_t ilath) { trigl(ilath, f.data(), wt.data(), sia.data(), rad.data(), wocs.data()); }
};

constexpr double deg = 180.0 / 3.1415926535898;

TEST(Ordleg, MatchesNormalisedClassicalPolynomials) {
  // sqrt((2n+1)/2) P_n(x), odd and even degrees (the even series halves its
  // constant term).
  struct Case {
    std::int64_t n;
    double x;
    double classical;
  };
  auto p4 = [](double x) { return (35 * x * x * x * x - 30 * x * x + 3) / 8; };
  auto p5 = [](double x) { return (63 * std::pow(x, 5) - 70 * x * x * x + 15 * x) / 8; };
  const Case cases[] = {{1, 0.3, 0.3},           {2, -0.7, (3 * 0.49 - 1) / 2}, {4, 0.3, p4(0.3)},
                        {4, -0.95, p4(-0.95)},   {5, 0.3, p5(0.3)},             {5, 0.999, p5(0.999)}};
  for (const Case& c : cases) {
    double sx = 0.0;
    ordleg(sx, c.x, c.n);
    EXPECT_NEAR(sx, std::sqrt((2.0 * c.n + 1.0) / 2.0) * c.classical, 1e-13) << "n=" << c.n << " x=" << c.x;
  }
}

// The roots and weights as the method is written: Newton steps each taking
// ordleg of degrees 2n, 2n - 1 and 2n + 1, then the weights from ordleg of
// degree 2n - 1.  gaussg evaluates the three polynomials from one table of
// cosines; the bits must be the same.
void gaussg_written(std::int64_t nzero, std::vector<double>& f, std::vector<double>& wt, std::vector<double>& sia,
                    std::vector<double>& rad, std::vector<double>& wocs) {
  const double pi = 3.1415926535898;
  const std::int64_t ir = 2 * nzero;
  const double fi = static_cast<double>(ir), fi1 = fi + 1.0, fn = static_cast<double>(nzero);
  for (std::int64_t i = 1; i <= nzero; ++i) {
    const double z = (-((pi * 0.5) * (static_cast<double>(i - 1) + 0.5)) / fn) + (pi * 0.5);
    f[static_cast<std::size_t>(i - 1)] = std::sin(z);
  }
  const double dn = fi / std::sqrt(((4.0 * fi) * fi) - 1.0);
  const double dn1 = fi1 / std::sqrt(((4.0 * fi1) * fi1) - 1.0);
  const double a = dn1 * fi, b = dn * fi1;
  for (std::int64_t i = 0; i < nzero; ++i) {
    double& x = f[static_cast<std::size_t>(i)];
    double change;
    do {
      double g, gm, gp;
      ordleg(g, x, ir);
      ordleg(gm, x, ir - 1);
      ordleg(gp, x, ir + 1);
      const double gt = ((a * gp) - (b * gm)) / ((x * x) - 1.0);
      const double xnew = x - (g / gt);
      change = x - xnew;
      x = xnew;
    } while (!std::islessequal(std::fabs(change), 1.0E-13));
  }
  for (std::size_t i = 0; i < static_cast<std::size_t>(nzero); ++i) {
    const double aa = 2.0 * (1.0 - (f[i] * f[i]));
    double bb;
    ordleg(bb, f[i], ir - 1);
    bb = ((bb * bb) * fi) * fi;
    wt[i] = (aa * (fi - 0.5)) / bb;
    rad[i] = std::acos(f[i]);
    sia[i] = std::sin(rad[i]);
    wocs[i] = wt[i] / (sia[i] * sia[i]);
  }
}

TEST(Gaussg, SameBitsAsTheNewtonStepsWrittenWithOrdleg) {
  for (std::int64_t nzero : {1, 2, 3, 8, 32, 96, 192}) {
    const Gauss g(nzero);
    const auto n = static_cast<std::size_t>(2 * nzero);
    std::vector<double> f(n), wt(n), sia(n), rad(n), wocs(n);
    gaussg_written(nzero, f, wt, sia, rad, wocs);
    for (std::size_t i = 0; i < static_cast<std::size_t>(nzero); ++i) {
      EXPECT_EQ(std::memcmp(&g.f[i], &f[i], 8), 0) << nzero << " root " << i;
      EXPECT_EQ(std::memcmp(&g.wt[i], &wt[i], 8), 0) << nzero << " weight " << i;
      EXPECT_EQ(std::memcmp(&g.sia[i], &sia[i], 8), 0) << nzero << " sine " << i;
      EXPECT_EQ(std::memcmp(&g.rad[i], &rad[i], 8), 0) << nzero << " colatitude " << i;
      EXPECT_EQ(std::memcmp(&g.wocs[i], &wocs[i], 8), 0) << nzero << " weight over cos2 " << i;
    }
  }
}

TEST(Gaussg, OneRootPerHemisphere) {
  Gauss g(1);
  EXPECT_NEAR(g.f[0], 0.57735026918962576, 1e-14);
  EXPECT_NEAR(g.wt[0], 1.0, 1e-14);
  EXPECT_NEAR(g.wocs[0], 1.5, 1e-13);
  EXPECT_NEAR(g.sia[0], std::sqrt(2.0 / 3.0), 1e-14);
  EXPECT_NEAR(90.0 - g.rad[0] * deg, 35.264389682754654, 1e-9);
  g.mirror(1);
  EXPECT_EQ(g.f[0], -g.f[1]);
  EXPECT_NEAR(g.f[1], 0.57735026918962576, 1e-14);
  EXPECT_EQ(g.wt[0], g.wt[1]);
  EXPECT_EQ(g.sia[0], g.sia[1]);
  EXPECT_EQ(g.wocs[0], g.wocs[1]);
  EXPECT_EQ(g.rad[0], -g.rad[1]);
}

TEST(Gaussg, TwoRootsPerHemisphere) {
  Gauss g(2);
  EXPECT_NEAR(g.f[0], 0.86113631159405, 1e-13);
  EXPECT_NEAR(g.f[1], 0.33998104358485, 1e-13);
  EXPECT_NEAR(g.wt[0], 0.34785484513745, 1e-13);
  EXPECT_NEAR(g.wt[1], 0.65214515486254, 1e-13);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(g.rad[i], std::acos(g.f[i]));
    EXPECT_EQ(g.sia[i], std::sin(g.rad[i]));
    EXPECT_EQ(g.wocs[i], g.wt[i] / (g.sia[i] * g.sia[i]));
  }
  g.mirror(2);
  // South to north: -x1, -x2, x2, x1.
  EXPECT_EQ(g.f[0], -g.f[3]);
  EXPECT_EQ(g.f[1], -g.f[2]);
  EXPECT_NEAR(g.f[3], 0.86113631159405, 1e-13);
  EXPECT_NEAR(g.wt[0], 0.34785484513745, 1e-13);
  EXPECT_EQ(g.wt[1], g.wt[2]);
}

TEST(Gaussg, LargestGrid) {
  Gauss g(192);
  double sum = 0.0;
  for (int i = 0; i < 192; ++i) sum += g.wt[i];
  EXPECT_NEAR(sum, 1.0, 1e-12);
  for (int i = 1; i < 192; ++i) EXPECT_LT(g.f[i], g.f[i - 1]);
  const double colat0 = g.rad[0];
  g.mirror(192);
  EXPECT_NEAR(std::asin(g.f[383]) * deg, 89.6416, 5e-5);
  for (int j = 0; j < 192; ++j) {
    EXPECT_EQ(g.f[j], -g.f[383 - j]);
    EXPECT_EQ(g.rad[j], -g.rad[383 - j]);
  }
  for (int j = 1; j < 384; ++j) EXPECT_LT(g.f[j - 1], g.f[j]);
  // Latitude = pi/2 to eight decimals minus the colatitude.
  EXPECT_EQ(g.rad[383], 3.14159265 * 0.5 - colat0);
  EXPECT_NEAR(g.rad[383] - (std::acos(-1.0) / 2 - colat0), -1.79e-9, 1e-11);
}

TEST(Gaussg, NoRowsWritesNothing) {
  for (std::int64_t n : {0, -3}) {
    Gauss g(n, 7.0);
    g.mirror(n);
    for (double v : g.f) EXPECT_EQ(v, 7.0);
    for (double v : g.wt) EXPECT_EQ(v, 7.0);
    for (double v : g.rad) EXPECT_EQ(v, 7.0);
  }
}

// The table of the usual grids' roots, made when the program is built, holds
// what gaussg works out, bit for bit; other row counts are not in it.
TEST(Gausstab, HoldsWhatGaussgWorksOut) {
  for (const std::int64_t nlata : gausstab::rows) {
    const double* roots = gausstab::roots(nlata);
    ASSERT_NE(roots, nullptr) << nlata;
    Gauss g(nlata / 2);
    EXPECT_EQ(std::memcmp(roots, g.f.data(), static_cast<std::size_t>(nlata / 2) * sizeof(double)), 0) << nlata;
  }
  EXPECT_EQ(gausstab::roots(66), nullptr);
  EXPECT_EQ(gausstab::roots(0), nullptr);
}

// The coordinate builder's latitudes from the table are those of gaussg and
// trigl, and so are those of a grid the table lacks.
TEST(Gausstab, CoordinatesAsFromGaussgAndTrigl) {
  for (const std::int64_t nlata : {64, 66}) {
    Gauss g(nlata / 2);
    g.mirror(nlata / 2);
    const std::int64_t nlona = 5;
    std::vector<double> elona(static_cast<std::size_t>((nlona + 1) * (nlata + 2)));
    std::vector<double> elata(elona.size());
    alatlon_build(nlona, nlata, elona.data(), elata.data());
    for (std::int64_t j = 1; j <= nlata; ++j) {
      const double want = std::asin(g.f[static_cast<std::size_t>(j - 1)]) * deg;
      EXPECT_EQ(std::memcmp(&elata[static_cast<std::size_t>(j * (nlona + 1) + 3)], &want, sizeof want), 0)
          << nlata << " row " << j;
    }
  }
}

}  // namespace
}  // namespace peltrix
