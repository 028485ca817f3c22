/*
 * Writes a label and a separate data span as a pair of records. The byte order is changed in a
 * copy of the label, so the caller's ibuf stays as it was.
 */
#include <array>
#include <cerrno>

#include "platform/fault.hpp"
#include "platform/units.hpp"
#include "records/names.hpp"
#include "records/records.hpp"

namespace peltrix {

Faulted recputx(std::int64_t nf, std::span<const std::int64_t> ibuf, std::span<const std::int64_t> data) {
  if (ibuf.size() < 8) return closing_fault("RECPUT", -1);
  std::int64_t len = 0, nwds = 0, npack = 0;
  if (Faulted f = lblchk(len, nwds, npack, ibuf)) return f;

  std::array<std::int64_t, 8> label;
  for (std::size_t i = 0; i < 8; ++i) label[i] = ibuf[i];
  if (lendian()) {
    reverse8(label[0]);
    reverse8(label[2]);
  }

  if (const int code = write_pair(nf, label, data, len - 8); code != 0) {
    // Saved first, because building the fault could change errno.
    const int err = errno;
    Fault f = closing_fault("RECPUT", code);
    f.note = units::cannot_write(nf, err);
    return f;
  }
  return std::nullopt;
}

}  // namespace peltrix
