#include <cstdint>

#include "reference/reference.hpp"
#include "platform/view.hpp"

namespace peltrix {

// Turns the north-to-equator arrays of gaussg into global arrays ordered from
// the south pole (1) to the north pole (2*ilath): entry j of the first half
// becomes the southern mirror of the latitude that moves to 2*ilath + 1 - j.
void trigl(std::int64_t ilath, double* sr, double* wr, double* cr, double* radr, double* wosq) {
  constexpr double pih = 3.14159265 * 0.5;
  if (ilath <= 0) return;

  const View1<double> s{sr, 1, 2 * ilath};
  const View1<double> w{wr, 1, 2 * ilath};
  const View1<double> c{cr, 1, 2 * ilath};
  const View1<double> r{radr, 1, 2 * ilath};
  const View1<double> wq{wosq, 1, 2 * ilath};

  for (std::int64_t j = 1; j <= ilath; ++j) {
    const std::int64_t k = 2 * ilath + 1 - j;
    c(k) = c(j);
    w(k) = w(j);
    wq(k) = wq(j);
    s(k) = s(j);
    s(j) = -s(j);
    r(k) = pih - r(j);  // colatitude becomes latitude
    r(j) = -r(k);
  }
}

}  // namespace peltrix
