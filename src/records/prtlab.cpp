/*
 * Formats the eight label words as text for fault messages, words 1 and 3 as characters and the
 * other six as integers.
 */
#include "platform/format.hpp"
#include "platform/view.hpp"
#include "records/records.hpp"

namespace peltrix {

std::string prtlab(std::span<const std::int64_t> ibuf) {
  View1<const std::int64_t> lab{ibuf.data(), 1, static_cast<std::int64_t>(ibuf.size())};
  const Item items[] = {Item::word(lab(1)), lab(2), Item::word(lab(3)), lab(4), lab(5), lab(6), lab(7), lab(8)};
  return format_lines("(' ',A4,I10,2X,A4,I10,4I8)", items, Fit::apart);
}

}  // namespace peltrix
