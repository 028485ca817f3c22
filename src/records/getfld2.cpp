#include "platform/fault.hpp"
#include "records/records.hpp"

namespace peltrix {

Faulted getfld2(std::int64_t nf, std::span<double> g, std::int64_t kind, std::int64_t nstep, std::int64_t name,
                std::int64_t level, std::span<std::int64_t> ibuf, std::int64_t maxpk, bool& ok) {
  if (Faulted f = recget(nf, kind, nstep, name, level, ibuf, maxpk, ok)) return f;
  if (!ok) return std::nullopt;
  // A record can fit the buffer packed and still announce more values than
  // the field holds: it is refused before anything is unpacked.
  if (label_nwds(ibuf) > static_cast<std::int64_t>(g.size())) {
    Fault f = closing_fault("GETFLD2", -1);
    f.lines.push_back(prtlab(ibuf));
    return f;
  }
  return recup2(g, ibuf);
}

}  // namespace peltrix
