/*
 * Copies the first nwds doubles bit for bit into integer words, with -0.0 stored as all zero bits;
 * a count of zero or less leaves ieeef untouched.
 */
#include <bit>
#include <cstring>

#include "platform/view.hpp"
#include "records/records.hpp"

namespace peltrix {

void ieeepk(std::int64_t nwds, std::span<const double> lcm, std::span<std::int64_t> ieeef) {
  if (nwds <= 0) return;
  View1<const double> src{lcm.data(), 1, static_cast<std::int64_t>(lcm.size())};
  View1<std::int64_t> dst{ieeef.data(), 1, static_cast<std::int64_t>(ieeef.size())};
  (void)src(nwds), (void)dst(nwds);  // both hold nwds words
  const double* s = lcm.data();
  std::int64_t* d = ieeef.data();
  constexpr std::int64_t negzero = INT64_MIN;  // only the sign bit
  for (std::int64_t i = 0; i < nwds; ++i) {
    std::int64_t w;
    std::memcpy(&w, s + i, 8);
    // The test is on the bits because -0.0 == +0.0 as doubles.
    d[i] = w == negzero ? 0 : w;
  }
}

}  // namespace peltrix
