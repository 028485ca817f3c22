#include <bit>
#include <cstring>

#include "platform/view.hpp"
#include "records/records.hpp"

namespace peltrix {

void ieeeup(std::int64_t nwds, std::span<double> lcm, std::span<std::int64_t> ieeef) {
  if (nwds <= 0) return;
  View1<double> dst{lcm.data(), 1, static_cast<std::int64_t>(lcm.size())};
  View1<std::int64_t> src{ieeef.data(), 1, static_cast<std::int64_t>(ieeef.size())};
  (void)dst(nwds), (void)src(nwds);  // both hold nwds words
  std::int64_t* s = ieeef.data();
  double* d = lcm.data();
  constexpr std::int64_t negzero = INT64_MIN;  // only the sign bit
  // A negative zero written by another program is made positive in the
  // buffer as well, then every word is taken as it is.
  for (std::int64_t i = 0; i < nwds; ++i) {
    std::int64_t w = s[i] == negzero ? 0 : s[i];
    s[i] = w;
    std::memcpy(d + i, &w, 8);
  }
}

}  // namespace peltrix
