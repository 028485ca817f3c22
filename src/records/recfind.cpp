#include "platform/units.hpp"
#include "platform/view.hpp"
#include "records/names.hpp"
#include "records/records.hpp"

namespace peltrix {

void recfind(std::int64_t nfl, std::int64_t kind, std::int64_t nstep, std::int64_t name, std::int64_t level,
             std::span<std::int64_t> ibuf, bool& ok, bool* ended) {
  if (ended != nullptr) *ended = false;
  // Unit numbers are small; an impossible one simply reads nothing.
  const std::int64_t nf = nfl < 0 ? (nfl == INT64_MIN ? 0 : -nfl) : nfl;
  if (nfl < 0) units::rewind(nf);

  const std::int64_t size = static_cast<std::int64_t>(ibuf.size());
  View1<std::int64_t> buf{ibuf.data(), 1, size};
  const bool little = lendian();
  const std::int64_t next = nc4to8("NEXT");
  const std::int64_t anyname = nc4to8("  -1");

  // Labels are read until one matches; the data record of every other pair is
  // passed over without being transferred.
  for (;;) {
    std::int64_t length = 8;
    rdbuf(nf, ibuf, length, ok);
    if (!ok) {
      if (ended != nullptr) *ended = length == 0;  // rdbuf's end of file
      return;
    }
    ok = false;
    if (little) {
      reverse8(buf(1));
      reverse8(buf(3));
    }
    if (buf(4) > 2147483647) buf(4) -= 4294967296;

    bool match = false;
    if (kind == -1 || kind == buf(1)) {
      if (name == 0 || name == next) {
        match = true;
      } else {
        match = (name == -1 || name == anyname || name == buf(3)) && (nstep == -1 || nstep == buf(2)) &&
                (level == -1 || level == buf(4));
      }
    }
    if (match) {
      ok = true;
      return;
    }
    rdskip(nf, length, ok);
    if (!ok) return;
  }
}

}  // namespace peltrix
