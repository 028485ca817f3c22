#include <array>

#include "driver/xit.hpp"
#include "records/records.hpp"

namespace peltrix {

void putfld2(std::int64_t nf, std::span<double> g, std::span<std::int64_t> ibuf, std::int64_t maxpk) {
  if (ibuf.size() < 8) xit("PUTFLD2", -1);
  // The packer never reads past the field: a label announcing more values
  // than g holds is refused.
  if (label_nwds(ibuf) > static_cast<std::int64_t>(g.size())) {
    prtlab(ibuf);
    xit("PUTFLD2", -1);
  }
  std::array<std::int64_t, 8> saved;
  for (std::size_t i = 0; i < 8; ++i) saved[i] = ibuf[i];
  recpk2(ibuf, maxpk, g);
  recput(nf, ibuf);
  for (std::size_t i = 0; i < 8; ++i) ibuf[i] = saved[i];
}

}  // namespace peltrix
