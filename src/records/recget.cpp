/*
 * Reads a matching record in three steps: recfind places the label, recroom checks that the data
 * fits, and rdbuf reads the data in behind the label.
 */
#include "platform/fault.hpp"
#include "platform/units.hpp"
#include "platform/view.hpp"
#include "records/names.hpp"
#include "records/records.hpp"

namespace peltrix {

Faulted recget(std::int64_t nfl, std::int64_t kind, std::int64_t nstep, std::int64_t name, std::int64_t level,
               std::span<std::int64_t> ibuf, std::int64_t maxpk, bool& ok) {
  recfind(nfl, kind, nstep, name, level, ibuf, ok);
  if (!ok) return std::nullopt;
  // Cleared so that a refusal by recroom does not return with recfind's success still set.
  ok = false;

  const std::int64_t nf = nfl < 0 ? (nfl == INT64_MIN ? 0 : -nfl) : nfl;
  std::int64_t len = 0;
  if (Faulted f = recroom(ibuf, maxpk, len)) return f;

  const std::int64_t size = static_cast<std::int64_t>(ibuf.size());
  View1<std::int64_t> buf{ibuf.data(), 1, size};
  std::int64_t length = len - 8;
  rdbuf(nf, ibuf.subspan(8), length, ok);

  if (lendian() && (buf(1) == nc4to8("LABL") || buf(1) == nc4to8("CHAR"))) {
    // At end of file rdbuf sets length to 0, so nothing is reversed.
    for (std::int64_t i = 9; i <= 8 + length; ++i) reverse8(buf(i));
  }
  return std::nullopt;
}

}  // namespace peltrix
