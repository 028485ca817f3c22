#include <array>
#include <cerrno>
#include <cstdint>

#include "platform/fault.hpp"
#include "platform/signals.hpp"
#include "platform/units.hpp"
#include "records/names.hpp"
#include "records/negzero.hpp"
#include "records/records.hpp"

namespace peltrix {

// putfldq up to the writing: the same checks, notices and endings, the same
// label and data words, made ready for write_pair.
Faulted putfldp(std::span<double> g, std::span<std::int64_t> ibuf, std::int64_t maxpk, Recpk2Notices& notices,
                PreparedPair& pair, bool no_negative_zero) {
  pair = PreparedPair{};
  if (ibuf.size() < 8) return closing_fault("PUTFLD2", -1);
  const std::int64_t nwds = label_nwds(ibuf);
  const bool whole = ibuf[7] == 1 || ibuf[7] == -1;
  const std::int64_t size = static_cast<std::int64_t>(ibuf.size());
  const std::int64_t room = maxpk < size - 8 ? maxpk : size - 8;
  if (whole && nwds > 0 && nwds <= static_cast<std::int64_t>(g.size()) && nwds <= room) {
    // The field becomes what it reads back as: a -0.0 is stored as +0.0.
    if (!no_negative_zero) clear_negative_zero_blocks(g.data(), nwds);
    for (std::size_t i = 0; i < 8; ++i) pair.label[i] = ibuf[i];
    pair.data = std::span<const std::int64_t>(reinterpret_cast<const std::int64_t*>(g.data()),
                                              static_cast<std::size_t>(nwds));
  } else {
    // Packed (or odd) as putfld2 packs it, into the buffer after the label.
    if (nwds > static_cast<std::int64_t>(g.size())) {
      Fault f = closing_fault("PUTFLD2", -1);
      f.lines.push_back(prtlab(ibuf));
      return f;
    }
    std::array<std::int64_t, 8> saved;
    for (std::size_t i = 0; i < 8; ++i) saved[i] = ibuf[i];
    std::int64_t len = 0, n = 0, p = 0;
    Faulted f = recpk2(ibuf, maxpk, g, notices);
    if (!f) f = lblchk(len, n, p, ibuf);
    if (!f) {
      for (std::size_t i = 0; i < 8; ++i) pair.label[i] = ibuf[i];
      pair.data = std::span<const std::int64_t>(ibuf.subspan(8, static_cast<std::size_t>(len - 8)));
    }
    for (std::size_t i = 0; i < 8; ++i) ibuf[i] = saved[i];
    if (f) return f;
  }
  // Name words go to disk first character most significant.
  if (lendian()) {
    reverse8(pair.label[0]);
    reverse8(pair.label[2]);
  }
  return std::nullopt;
}

int write_pair(std::int64_t nf, const std::array<std::int64_t, 8>& label, std::span<const std::int64_t> data,
               std::int64_t length) {
  // A pair whose data record cannot be written is withdrawn whole; a pair
  // interrupted by a signal is cut off by the handler (platform/signals.hpp).
  signals::PairWrite pair(nf);
  const std::int64_t start = units::tell(nf);
  bool ok = false;
  wrtbuf(nf, label, 8, ok);
  if (!ok) return -1;
  wrtbuf(nf, data, length, ok);
  if (!ok) {
    const int err = errno;
    units::truncate_at(nf, start);
    errno = err;
    return -2;
  }
  pair.written(units::tell(nf));
  return 0;
}

int write_pair(std::int64_t nf, const PreparedPair& pair) {
  return write_pair(nf, pair.label, pair.data, static_cast<std::int64_t>(pair.data.size()));
}

}  // namespace peltrix
