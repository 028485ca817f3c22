#pragma once
// Shared blocks of the command-line unit binding.  Per-unit tables are indexed
// by the unit number itself, 1..100 (entry 0 unused); argument k is arg[k],
// k = 1..90.

#include <array>
#include <cstdint>
#include <string>

namespace peltrix {

struct Jclpntu {
  std::array<std::int64_t, 101> iua{};   // units in use, in binding order
  std::array<std::int64_t, 101> iust{};  // -1 formatted, +1 unformatted, 0 not bound
};

struct Jclpntc {
  std::array<std::int64_t, 101> fd{};  // k + 2 for the unit at list position k
};

struct Jclpntp {
  bool appndmd = false;  // data files opened positioned at their end
};

struct Jclpnta {
  std::array<std::string, 91> arg{};  // arguments as read, 128 characters each
};

struct Jclpntd {
  bool ldir = false;  // in: test argument 1 for a directory; out: it is one
  std::int64_t lendir = 0;
  std::string dirnam = std::string(128, ' ');
};

struct Jclpntr {
  bool stdout_ = true;  // the listing goes to standard output
};

inline Jclpntu jclpntu{};
inline Jclpntc jclpntc{};
inline Jclpntp jclpntp{};
inline Jclpnta jclpnta{};
inline Jclpntd jclpntd{};
inline Jclpntr jclpntr{};

}  // namespace peltrix
