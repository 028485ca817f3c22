#include <cstdint>
#include <vector>

#include "platform/fault.hpp"
#include "records/names.hpp"
#include "records/records.hpp"

namespace peltrix {

// The next record whatever its size: the buffers grow to the record's.
Faulted getfldv(std::int64_t nf, std::vector<double>& g, std::vector<std::int64_t>& ibuf, bool& ok, bool* ended) {
  if (ibuf.size() < 8) ibuf.resize(8);
  recfind(nf, -1, -1, -1, -1, ibuf, ok, ended);
  if (!ok) return std::nullopt;
  std::int64_t len = 0, nwds = 0, npack = 0;
  if (Faulted f = lblchk(len, nwds, npack, ibuf)) return f;
  // A label announcing more than a frame can hold is a damaged record.
  constexpr std::int64_t most = 0x7fffffff / 8;
  if (len - 8 > most || nwds > most || nwds < 0) {
    ok = false;
    return std::nullopt;
  }
  if (static_cast<std::int64_t>(ibuf.size()) < len) ibuf.resize(static_cast<std::size_t>(len));
  if (static_cast<std::int64_t>(g.size()) < nwds) g.resize(static_cast<std::size_t>(nwds));
  const std::int64_t unit = nf < 0 ? -nf : nf;
  std::int64_t length = len - 8;
  rdbuf(unit, std::span<std::int64_t>(ibuf).subspan(8), length, ok);
  if (!ok) return std::nullopt;
  if (ibuf[0] == nc4to8("LABL") || ibuf[0] == nc4to8("CHAR")) {
    for (std::int64_t i = 8; i < len; ++i) reverse8(ibuf[static_cast<std::size_t>(i)]);
  }
  return recup2(g, ibuf);
}

}  // namespace peltrix
