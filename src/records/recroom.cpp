#include "platform/fault.hpp"
#include "platform/view.hpp"
#include "records/records.hpp"

namespace peltrix {

Faulted recroom(std::span<std::int64_t> ibuf, std::int64_t maxpk, std::int64_t& len) {
  const std::int64_t size = static_cast<std::int64_t>(ibuf.size());
  View1<std::int64_t> buf{ibuf.data(), 1, size};
  std::int64_t nwds = 0, npack = 0;
  if (Faulted f = lblchk(len, nwds, npack, ibuf)) return f;
  // The room is what the caller offers, and never more than the buffer has.
  const std::int64_t room = maxpk < size - 8 ? maxpk : size - 8;
  if (len - 8 > room) {
    return closing_fault("RECGET", -1)
        .line("('0',A4,I10,2X,A4,5I6,5X,' BUFFER IS TOO SMALL',I6)",
              {Item::word(buf(1)), buf(2), Item::word(buf(3)), buf(4), buf(5), buf(6), buf(7), buf(8), room});
  }
  return std::nullopt;
}

}  // namespace peltrix
