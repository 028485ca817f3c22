#include <array>

#include "platform/fault.hpp"
#include "records/records.hpp"

namespace peltrix {

Faulted putfld2(std::int64_t nf, std::span<double> g, std::span<std::int64_t> ibuf, std::int64_t maxpk,
                Recpk2Notices& notices) {
  if (ibuf.size() < 8) return closing_fault("PUTFLD2", -1);
  // The packer never reads past the field: a label announcing more values
  // than g holds is refused.
  if (label_nwds(ibuf) > static_cast<std::int64_t>(g.size())) {
    Fault f = closing_fault("PUTFLD2", -1);
    f.lines.push_back(prtlab(ibuf));
    return f;
  }
  std::array<std::int64_t, 8> saved;
  for (std::size_t i = 0; i < 8; ++i) saved[i] = ibuf[i];
  Faulted f = recpk2(ibuf, maxpk, g, notices);
  if (!f) f = recput(nf, ibuf);
  for (std::size_t i = 0; i < 8; ++i) ibuf[i] = saved[i];
  return f;
}

}  // namespace peltrix
