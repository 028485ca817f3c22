#pragma once
// How a record read reports: ok on success; at the end of the file ok false
// and length 0; on a read error ok false with length unchanged.

#include <cstdint>

#include "platform/units.hpp"

namespace peltrix {

inline void take_read_status(units::Status st, std::int64_t& length, bool& ok) {
  ok = st == units::Status::ok;
  if (st == units::Status::end) length = 0;
}

}  // namespace peltrix
