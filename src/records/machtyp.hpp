#pragma once
// Shared block machtyp: the word sizes of the host.  machine is 1 when the
// default real is a 64-bit double (2 for a 32-bit real); intsize is 1 when the
// default integer is as wide as the default real.  Both are 1 on every host
// this program runs on.  Filled by the unit binding and by nc4to8.

#include <cstdint>

namespace peltrix {

struct Machtyp {
  std::int64_t machine = 0;
  std::int64_t intsize = 0;
};

inline Machtyp machtyp{};

}  // namespace peltrix
