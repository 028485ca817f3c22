#include <array>
#include <cerrno>

#include "driver/xit.hpp"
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

  if (const int code = write_pair(nf, label, data, len - 8); code != 0) {
    units::say_cannot_write(nf, errno);
    xit("RECPUT", code);
  }
}

}  // namespace peltrix
