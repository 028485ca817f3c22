#include <cmath>
#include <cstdint>

#include "reference/reference.hpp"
#include "reference/legendre.hpp"

namespace peltrix {

// Legendre polynomial of degree ir at coa as a finite cosine series in the
// colatitude theta, scaled so that its square integrates to 1 over [-1, 1].
void ordleg(double& sx, double coa, std::int64_t ir) {
  const double theta = std::acos(coa);
  const double s1 = legendre::series(ir, [&](std::int64_t m) { return std::cos(theta * static_cast<double>(m)); });
  sx = s1 * legendre::norm(ir);
}

}  // namespace peltrix
