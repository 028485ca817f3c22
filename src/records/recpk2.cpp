#include <array>
#include <cstring>

#include "platform/fault.hpp"
#include "platform/format.hpp"
#include "platform/view.hpp"
#include "records/names.hpp"
#include "records/records.hpp"

namespace peltrix {

Faulted recpk2(std::span<std::int64_t> ibuf, std::int64_t maxpk, std::span<double> lcm, Recpk2Notices& notices) {
  const std::int64_t size = static_cast<std::int64_t>(ibuf.size());
  View1<std::int64_t> buf{ibuf.data(), 1, size};

  if (buf(8) > 4 || buf(8) < -4) {
    buf(8) = buf(8) < 0 ? -4 : 4;
    if (!notices.warned4) {
      notices.warned4 = true;
      if (notices.write) {
        notices.write(format_lines(
            "(A/A/A)", {"", "0 RECPK2 - WARNING: A MAXIMUM PACKING DENSITY OF 4 IS ENFORCED ON ALL WRITTEN RECORDS.", ""},
            Fit::apart));
      }
    }
  }
  if (buf(8) == 3 || buf(8) == -3) {
    if (!notices.advised3) {
      notices.advised3 = true;
      if (notices.write) {
        notices.write(format_lines("(A/A/A/A/A)",
                                   {"", "0 RECPK2 - ADVISORY: A PACKING DENSITY OF 3 IS DETECTED. RECOMMEND THE USE OF A",
                                    "                     PACKING DENSITY OF 2 INSTEAD; (BETTER ACCURACY FOR THE SAME",
                                    "                     DATA STORAGE SPACE).", ""},
                                   Fit::apart));
      }
    }
  }

  const std::int64_t kind = buf(1);
  const bool text = kind == nc4to8("LABL") || kind == nc4to8("CHAR");
  // Text is never bit-packed.  A "CHAR" record labelled with a packed density
  // is written with density 1, so that its label describes the words written.
  if (kind == nc4to8("CHAR") && (buf(8) >= 2 || buf(8) <= -2)) buf(8) = 1;

  std::int64_t len = 0, nwds = 0, p = 0;
  if (Faulted f = lblchk(len, nwds, p, ibuf)) return f;
  const std::int64_t room = maxpk < size - 8 ? maxpk : size - 8;
  if (len - 8 > room) {
    Fault f = closing_fault("RECPK2", -2);
    f.lines.push_back(prtlab(ibuf));
    return f;
  }
  if (nwds > 0) {
    View1<double> field{lcm.data(), 1, static_cast<std::int64_t>(lcm.size())};
    (void)field(nwds);  // the field holds nwds values
  }

  // The data record's own words; header words and packed words beyond it
  // are never touched (a label with no values has no room for them).
  std::span<std::int64_t> data = ibuf.subspan(8, static_cast<std::size_t>(len - 8 > 0 ? len - 8 : 0));
  View1<std::int64_t> dw{data.data(), 1, static_cast<std::int64_t>(data.size())};

  if (p == 0 || (p == 1 && text)) {
    if (nwds > 0) std::memcpy(data.data(), lcm.data(), static_cast<std::size_t>(nwds) * 8);
    return std::nullopt;
  }
  if (p == 1) {
    ieeepk(nwds, lcm, data);
    return std::nullopt;
  }

  buf(8) = p;
  const std::int64_t nbits = 64 / p;
  const bool spec = kind == nc4to8("SPEC");
  const std::int64_t nhead = spec ? 3 : 2;
  const std::int64_t nval = spec ? nwds - 1 : nwds;
  double xmin = 0.0, xmax = 0.0;
  // Codes are made and packed a block at a time through this work array.
  std::array<std::int64_t, 2048> codes;
  if (nval > 0) {
    // A "SPEC" field's first value is stored whole; the rest are packed.
    if (Faulted f = pactol(spec ? lcm.subspan(1) : lcm, codes, data.subspan(static_cast<std::size_t>(nhead)), nval,
                           nbits, xmin, xmax, 1)) {
      return f;
    }
  } else {
    if (Faulted f = pactol(std::span<double>(), codes, std::span<std::int64_t>(), nval, nbits, xmin, xmax, 1)) return f;
  }
  if (dw.size() >= 2) {
    encodr2(dw(1), xmin);
    encodr2(dw(2), xmax);
  }
  if (spec && dw.size() >= 3) encodr2(dw(3), nwds >= 1 ? lcm[0] : 0.0);
  return std::nullopt;
}

}  // namespace peltrix
