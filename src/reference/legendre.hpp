#pragma once
// The pieces of ordleg, shared with gaussg, which evaluates polynomials of
// three neighbouring degrees at one point per Newton step.

#include <cmath>
#include <cstdint>

namespace peltrix::legendre {

// Normalising factor of degree n: sqrt(2) times prod sqrt(1 - 1/(2m)^2),
// m = 1..n.
inline double norm(std::int64_t n) {
  double c1 = 1.4142135623730951;
  for (std::int64_t m = 1; m <= n; ++m) {
    const double fn2 = static_cast<double>(m + m);
    c1 = c1 * std::sqrt(1.0 - (1.0 / (fn2 * fn2)));
  }
  return c1;
}

// The cosine series of degree n in the colatitude, unscaled; cos_of(m) gives
// cos(theta * m) (theta times m is the same product whichever factor comes
// first).
template <class CosOf>
double series(std::int64_t n, CosOf&& cos_of) {
  const double fn = static_cast<double>(n);
  double s1 = 0.0;
  double c4 = 1.0;
  double a = -1.0;
  double b = 0.0;
  for (std::int64_t k = 0; k <= n; k += 2) {
    if (k == n) c4 = 0.5 * c4;  // the constant term of an even degree counts half
    s1 = s1 + (c4 * cos_of(n - k));
    a = a + 2.0;
    b = b + 1.0;
    c4 = ((a * ((fn - b) + 1.0)) / (b * ((fn + fn) - a))) * c4;
  }
  return s1;
}

// The coefficients of series(n), as series makes them, for a polynomial
// evaluated at many points: coefficient k / 2 multiplies cos_of(n - k).
inline void coefficients(std::int64_t n, double* c) {
  const double fn = static_cast<double>(n);
  double c4 = 1.0;
  double a = -1.0;
  double b = 0.0;
  for (std::int64_t k = 0; k <= n; k += 2) {
    if (k == n) c4 = 0.5 * c4;
    c[k / 2] = c4;
    a = a + 2.0;
    b = b + 1.0;
    c4 = ((a * ((fn - b) + 1.0)) / (b * ((fn + fn) - a))) * c4;
  }
}

// series(n, cos_of) from the coefficients of n: the same sum, term by term.
template <class CosOf>
double series(std::int64_t n, const double* c, CosOf&& cos_of) {
  double s1 = 0.0;
  for (std::int64_t k = 0; k <= n; k += 2) s1 = s1 + (c[k / 2] * cos_of(n - k));
  return s1;
}

}  // namespace peltrix::legendre
