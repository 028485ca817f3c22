/*
 * Writes one field. Values stored whole go out straight from g, skipping the copy into ibuf; text,
 * packed densities and labels that fail a size check go through putfld2, which makes the refusals.
 */
#include <bit>
#include <cstdint>

#include "platform/fault.hpp"
#include "records/names.hpp"
#include "records/negzero.hpp"
#include "records/records.hpp"

namespace peltrix {

Faulted putfldq(std::int64_t nf, std::span<double> g, std::span<std::int64_t> ibuf, std::int64_t maxpk,
                Recpk2Notices& notices, bool no_negative_zero) {
  if (ibuf.size() < 8) return closing_fault("PUTFLD2", -1);
  const std::int64_t nwds = label_nwds(ibuf);
  const bool whole = ibuf[7] == 1 || ibuf[7] == -1;
  const bool text = ibuf[0] == nc4to8("LABL") || ibuf[0] == nc4to8("CHAR");
  const std::int64_t size = static_cast<std::int64_t>(ibuf.size());
  // The room limit holds even though the data bypasses ibuf, so both paths refuse alike: maxpk
  // 5000 with 1008 words in ibuf gives 1000.
  const std::int64_t room = maxpk < size - 8 ? maxpk : size - 8;
  const bool direct = whole && !text && nwds > 0 && nwds <= static_cast<std::int64_t>(g.size()) && nwds <= room;
  if (!direct) return putfld2(nf, g, ibuf, maxpk, notices);
  // The field becomes what it reads back as: a -0.0 is stored as +0.0.
  if (!no_negative_zero) clear_negative_zero_blocks(g.data(), nwds);
  return recputx(nf, ibuf, std::span<const std::int64_t>(reinterpret_cast<const std::int64_t*>(g.data()),
                                                   static_cast<std::size_t>(nwds)));
}

}  // namespace peltrix
