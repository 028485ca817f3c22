#include <cmath>
#include <cstdint>
#include <vector>

#include "reference/reference.hpp"
#include "reference/legendre.hpp"
#include "platform/view.hpp"

namespace peltrix {

// Positive roots of the Legendre polynomial of degree 2*nzero by Newton's
// method from the cosines of (i - 1/2) pi / N, then the Gaussian weights and
// the derived colatitudes.  The arrays have room for 2*nzero entries (trigl
// fills the second half); only 1..nzero is written here.
void gaussg(std::int64_t nzero, double* f, double* wt, double* sia, double* rad, double* wocs) {
  constexpr double xlim = 1.0E-13;
  constexpr double pi = 3.1415926535898;
  if (nzero <= 0) return;

  const View1<double> x{f, 1, 2 * nzero};
  const View1<double> w{wt, 1, 2 * nzero};
  const View1<double> s{sia, 1, 2 * nzero};
  const View1<double> r{rad, 1, 2 * nzero};
  const View1<double> wc{wocs, 1, 2 * nzero};

  const std::int64_t ir = 2 * nzero;
  const double fi = static_cast<double>(ir);
  const double fi1 = fi + 1.0;
  const double fn = static_cast<double>(nzero);

  for (std::int64_t i = 1; i <= nzero; ++i) {
    const double z = (-((pi * 0.5) * (static_cast<double>(i - 1) + 0.5)) / fn) + (pi * 0.5);
    x(i) = std::sin(z);
  }

  const double dn = fi / std::sqrt(((4.0 * fi) * fi) - 1.0);
  const double dn1 = fi1 / std::sqrt(((4.0 * fi1) * fi1) - 1.0);
  const double a = dn1 * fi;
  const double b = dn * fi1;
  const std::int64_t irp = ir + 1;
  const std::int64_t irm = ir - 1;

  // ordleg of degrees ir - 1, ir and ir + 1 at one point: the normalising
  // factors and the coefficients of the three series once, and the cosines
  // of the multiples of the colatitude once per point (the two odd degrees
  // share theirs).
  const double norm = legendre::norm(ir), normm = legendre::norm(irm), normp = legendre::norm(irp);
  std::vector<double> coef(static_cast<std::size_t>(3 * (nzero + 1)));
  double* const c = coef.data();
  double* const cm = c + (nzero + 1);
  double* const cp = cm + (nzero + 1);
  legendre::coefficients(ir, c);
  legendre::coefficients(irm, cm);
  legendre::coefficients(irp, cp);
  std::vector<double> cosines(static_cast<std::size_t>(irp + 1));
  auto cos_of = [&](std::int64_t m) { return cosines[static_cast<std::size_t>(m)]; };
  // The cosines of the multiples m = from, from + step, ... up to `upto`.
  auto cosines_at = [&](double coa, std::int64_t from, std::int64_t step, std::int64_t upto) {
    const double theta = std::acos(coa);
    for (std::int64_t m = from; m <= upto; m += step) {
      cosines[static_cast<std::size_t>(m)] = std::cos(theta * static_cast<double>(m));
    }
  };
  for (std::int64_t i = 1; i <= nzero; ++i) {
    double change;
    do {
      cosines_at(x(i), 0, 1, irp);
      const double g = legendre::series(ir, c, cos_of) * norm;
      const double gm = legendre::series(irm, cm, cos_of) * normm;
      const double gp = legendre::series(irp, cp, cos_of) * normp;
      const double gt = ((a * gp) - (b * gm)) / ((x(i) * x(i)) - 1.0);
      const double xnew = x(i) - (g / gt);
      change = x(i) - xnew;
      x(i) = xnew;
    } while (!std::islessequal(std::fabs(change), xlim));
  }

  for (std::int64_t i = 1; i <= nzero; ++i) {
    const double xi = x(i);
    const double aa = 2.0 * (1.0 - (xi * xi));
    cosines_at(xi, irm % 2, 2, irm);  // the series of degree irm takes the multiples of its parity
    double bb = legendre::series(irm, cm, cos_of) * normm;
    bb = ((bb * bb) * fi) * fi;
    w(i) = (aa * (fi - 0.5)) / bb;
    r(i) = std::acos(xi);
    s(i) = std::sin(r(i));
    wc(i) = w(i) / (s(i) * s(i));
  }
}

}  // namespace peltrix
