#include <bit>
#include <cstdint>

#include "platform/fault.hpp"
#include "records/names.hpp"
#include "records/negzero.hpp"
#include "platform/units.hpp"
#include "records/readstatus.hpp"
#include "records/records.hpp"

namespace peltrix {

Faulted getfldq(std::int64_t nf, std::span<double> g, std::int64_t kind, std::int64_t nstep, std::int64_t name,
                std::int64_t level, std::span<std::int64_t> ibuf, std::int64_t maxpk, bool& ok, bool* negzero_left,
                bool* ended, FieldRows* rows) {
  if (negzero_left != nullptr) *negzero_left = false;
  if (rows != nullptr) rows->used = false;
  recfind(nf, kind, nstep, name, level, ibuf, ok, ended);
  if (!ok) return std::nullopt;
  ok = false;
  std::int64_t len = 0;
  if (Faulted f = recroom(ibuf, maxpk, len)) return f;
  const std::int64_t nwds = label_nwds(ibuf);
  const std::int64_t p = ibuf[7] < 0 ? -ibuf[7] : ibuf[7];  // lblchk has checked it
  const bool text = ibuf[0] == nc4to8("LABL") || ibuf[0] == nc4to8("CHAR");

  if (p > 1 || text || nwds <= 0 || nwds > static_cast<std::int64_t>(g.size()) || len - 8 != nwds) {
    // Packed, text or odd: through the word buffer, as getfld2 does.
    const std::int64_t unit = nf < 0 ? (nf == INT64_MIN ? 0 : -nf) : nf;
    std::int64_t length = len - 8;
    rdbuf(unit, ibuf.subspan(8), length, ok);
    if (text && lendian()) {
      for (std::int64_t i = 8; i < 8 + length; ++i) reverse8(ibuf[static_cast<std::size_t>(i)]);
    }
    if (!ok) return std::nullopt;
    if (nwds > static_cast<std::int64_t>(g.size())) {
      Fault f = closing_fault("GETFLD2", -1);
      f.lines.push_back(prtlab(ibuf));
      return f;
    }
    return recup2(g, ibuf);
  }

  // Whole values: the data record straight into the field, or into the
  // caller's rows when it has them for a record of this size.
  const std::int64_t unit = nf < 0 ? (nf == INT64_MIN ? 0 : -nf) : nf;
  std::int64_t length = nwds;
  if (rows != nullptr && rows->nrows > 0 && rows->row > 0 && nwds == rows->row * rows->nrows) {
    // Told before the rows arrive, for a caller that looks at them as they do.
    if (negzero_left != nullptr) *negzero_left = p == 1;
    take_read_status(
        units::read_record_rows(unit, rows->base, rows->row * 8, rows->stride * 8, rows->nrows, rows->arrived), length,
        ok);
    rows->used = true;
    if (!ok || p == 0) return std::nullopt;
    if (negzero_left == nullptr) {
      for (std::int64_t r = 0; r < rows->nrows; ++r) {
        clear_negative_zero_blocks(rows->base + r * rows->stride, rows->row);
      }
    }
    return std::nullopt;
  }
  rdbuf(unit, std::span<std::int64_t>(reinterpret_cast<std::int64_t*>(g.data()), static_cast<std::size_t>(nwds)),
        length, ok);
  if (!ok || p == 0) return std::nullopt;
  // Density 1 never gives -0.0: such a word reads as +0.0, here or, when the
  // caller says so, where it uses the values.
  if (negzero_left != nullptr) {
    *negzero_left = true;
  } else {
    clear_negative_zero_blocks(g.data(), nwds);
  }
  return std::nullopt;
}

}  // namespace peltrix
