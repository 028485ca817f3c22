#include "driver/format.hpp"
#include "platform/view.hpp"
#include "records/records.hpp"

namespace peltrix {

void prtlab(std::span<const std::int64_t> ibuf) {
  View1<const std::int64_t> lab{ibuf.data(), 1, static_cast<std::int64_t>(ibuf.size())};
  wrtfmt(6, "(' ',A4,I10,2X,A4,I10,4I8)",
         {Item::word(lab(1)), lab(2), Item::word(lab(3)), lab(4), lab(5), lab(6), lab(7), lab(8)});
}

}  // namespace peltrix
