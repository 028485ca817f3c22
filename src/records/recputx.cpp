#include <array>
#include <cerrno>

#include "driver/xit.hpp"
#include "platform/signals.hpp"
#include "platform/units.hpp"
#include "records/names.hpp"
#include "records/records.hpp"

namespace peltrix {

void recputx(std::int64_t nf, std::span<const std::int64_t> ibuf, std::span<const std::int64_t> data) {
  if (ibuf.size() < 8) xit("RECPUT", -1);
  std::int64_t len = 0, nwds = 0, npack = 0;
  lblchk(len, nwds, npack, ibuf);

  std::array<std::int64_t, 8> label;
  for (std::size_t i = 0; i < 8; ++i) label[i] = ibuf[i];
  if (lendian()) {
    reverse(label[0], 8);
    reverse(label[2], 8);
  }

  // A pair whose data record cannot be written is withdrawn whole; a pair
  // interrupted by a signal is cut off by the handler (platform/signals.hpp).
  signals::PairWrite pair(nf);
  const std::int64_t start = units::tell(nf);
  bool ok = false;
  wrtbuf(nf, label, 8, ok);
  if (!ok) {
    units::say_cannot_write(nf, errno);
    xit("RECPUT", -1);
  }
  wrtbuf(nf, data, len - 8, ok);
  if (!ok) {
    const int err = errno;
    units::truncate_at(nf, start);
    units::say_cannot_write(nf, err);
    xit("RECPUT", -2);
  }
  pair.written(units::tell(nf));
}

}  // namespace peltrix
