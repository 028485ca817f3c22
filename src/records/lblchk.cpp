/*
 * Checks the packing density in label word 8 and works out from the label alone how many words the
 * whole record takes, the 8 label words included.
 */
#include <cstdint>

#include "platform/fault.hpp"
#include "platform/view.hpp"
#include "records/names.hpp"
#include "records/records.hpp"

namespace peltrix {
namespace {

// ceil(n / k) for k > 0; for n <= 0 the truncating quotient is the ceiling.
std::int64_t ceil_div(std::int64_t n, std::int64_t k) { return n > 0 ? (n + k - 1) / k : n / k; }

}  // namespace

Faulted lblchk(std::int64_t& len, std::int64_t& nwds, std::int64_t& npack, std::span<const std::int64_t> ibuf) {
  View1<const std::int64_t> lab{ibuf.data(), 1, static_cast<std::int64_t>(ibuf.size())};
  const std::int64_t packw = lab(8);
  if (packw < -32 || packw > 32) {
    npack = packw < 0 ? (packw == INT64_MIN ? INT64_MAX : -packw) : packw;
    return closing_fault("LBLCHK", -1)
        .line("(' ',A4,I10,2X,A4,5I6)",
              {Item::word(lab(1)), lab(2), Item::word(lab(3)), lab(4), lab(5), lab(6), lab(7), packw});
  }
  const std::int64_t p = packw < 0 ? -packw : packw;
  npack = p;

  nwds = label_nwds(ibuf);

  const std::int64_t nbits = 64 / (p > 1 ? p : 1);
  // Codes are counted per 32-bit half: density 3 gives 21 bits, so one code per half and two per
  // word; 10 values then need 5 words and len is 15.
  const std::int64_t npack32 = 32 / nbits;
  const std::int64_t npack64 = 2 * npack32 > 1 ? 2 * npack32 : 1;

  if (p >= 2) {
    if (lab(1) == nc4to8("SPEC")) {
      // One value stays outside the packed words and takes a word of its own.
      len = 11 + ceil_div(nwds - 1, npack64);
    } else {
      len = 10 + ceil_div(nwds, npack64);
    }
  } else {
    len = nwds + 8;
  }
  return std::nullopt;
}

}  // namespace peltrix
