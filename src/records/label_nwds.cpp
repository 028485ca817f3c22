#include "platform/view.hpp"
#include "records/names.hpp"
#include "records/records.hpp"

namespace peltrix {

std::int64_t label_nwds(std::span<const std::int64_t> ibuf) {
  View1<const std::int64_t> lab{ibuf.data(), 1, static_cast<std::int64_t>(ibuf.size())};
  const std::int64_t kind = lab(1);
  if (kind == nc4to8("LABL")) return 10;
  // The dimensions come from a file: form the product wide, then hold it
  // within +-2^62 so that no size derived from it can overflow.
  __int128 n = static_cast<__int128>(lab(5)) * lab(6);
  if (kind == nc4to8("SPEC") || kind == nc4to8("FOUR")) n *= 2;
  constexpr __int128 limit = static_cast<__int128>(1) << 62;
  if (n > limit) n = limit;
  if (n < -limit) n = -limit;
  return static_cast<std::int64_t>(n);
}

}  // namespace peltrix
