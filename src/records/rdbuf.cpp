#include "platform/units.hpp"
#include "records/readstatus.hpp"
#include "records/records.hpp"

namespace peltrix {

void rdbuf(std::int64_t nf, std::span<std::int64_t> ibuf, std::int64_t& length, bool& ok) {
  const std::int64_t n = length > 0 ? length : 0;
  if (n > static_cast<std::int64_t>(ibuf.size())) {
    // More words than the buffer holds: refused before anything is read.
    ok = false;
    return;
  }
  take_read_status(units::read_record(nf, ibuf.data(), n * 8), length, ok);
}

}  // namespace peltrix
