#include <cmath>
#include <cstdint>

#include "grid/grid.hpp"

namespace peltrix {

// Legendre polynomial of degree ir at coa as a finite cosine series in the
// colatitude theta, scaled so that its square integrates to 1 over [-1, 1].
void ordleg(double& sx, double coa, std::int64_t ir) {
  const double theta = std::acos(coa);
  const std::int64_t n = ir;
  const double fn = static_cast<double>(n);

  // Normalising factor: sqrt(2) times prod sqrt(1 - 1/(2m)^2), m = 1..n.
  double c1 = 1.4142135623730951;
  for (std::int64_t m = 1; m <= n; ++m) {
    const double fn2 = static_cast<double>(m + m);
    c1 = c1 * std::sqrt(1.0 - (1.0 / (fn2 * fn2)));
  }

  double s1 = 0.0;
  double c4 = 1.0;
  double a = -1.0;
  double b = 0.0;
  double ang = fn * theta;
  for (std::int64_t k = 0; k <= n; k += 2) {
    if (k == n) c4 = 0.5 * c4;  // the constant term of an even degree counts half
    s1 = s1 + (c4 * std::cos(ang));
    a = a + 2.0;
    b = b + 1.0;
    ang = theta * static_cast<double>(n - k - 2);
    c4 = ((a * ((fn - b) + 1.0)) / (b * ((fn + fn) - a))) * c4;
  }
  sx = s1 * c1;
}

}  // namespace peltrix
