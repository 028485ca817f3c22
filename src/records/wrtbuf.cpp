#include <cerrno>

#include "platform/units.hpp"
#include "records/records.hpp"

namespace peltrix {

void wrtbuf(std::int64_t nf, std::span<const std::int64_t> ibuf, std::int64_t length, bool& ok) {
  const std::int64_t n = length > 0 ? length : 0;
  if (n > static_cast<std::int64_t>(ibuf.size())) {
    // More words than the buffer holds: nothing is written.
    errno = EOVERFLOW;
    ok = false;
    return;
  }
  ok = units::write_record(nf, ibuf.data(), n * 8);
}

}  // namespace peltrix
