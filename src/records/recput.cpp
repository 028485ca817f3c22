#include <array>
#include <cerrno>

#include "platform/fault.hpp"
#include "platform/units.hpp"
#include "platform/view.hpp"
#include "records/names.hpp"
#include "records/records.hpp"

namespace peltrix {

Faulted recput(std::int64_t nf, std::span<std::int64_t> ibuf) {
  // A buffer without a whole label cannot give a label record.
  if (ibuf.size() < 8) return closing_fault("RECPUT", -1);
  std::int64_t len = 0, nwds = 0, npack = 0;
  if (Faulted f = lblchk(len, nwds, npack, ibuf)) return f;

  const std::int64_t size = static_cast<std::int64_t>(ibuf.size());
  View1<std::int64_t> buf{ibuf.data(), 1, size};
  const bool little = lendian();
  const bool text = buf(1) == nc4to8("LABL") || buf(1) == nc4to8("CHAR");
  // Words holding characters go to disk first character most significant.
  // Only words inside the buffer are touched; a record that does not fit it
  // fails its write below.
  const std::int64_t last = len < size ? len : size;
  if (little && text) {
    for (std::int64_t i = 9; i <= last; ++i) reverse8(buf(i));
  }

  std::array<std::int64_t, 8> label;
  for (std::int64_t i = 1; i <= 8; ++i) label[static_cast<std::size_t>(i - 1)] = buf(i);
  if (little) {
    reverse8(label[0]);
    reverse8(label[2]);
  }

  const int code = write_pair(nf, label, ibuf.subspan(8), len - 8);
  const int err = errno;
  if (little && text) {
    for (std::int64_t i = last; i >= 9; --i) reverse8(buf(i));
  }
  if (code != 0) {
    Fault f = closing_fault("RECPUT", code);
    f.note = units::cannot_write(nf, err);
    return f;
  }
  return std::nullopt;
}

}  // namespace peltrix
