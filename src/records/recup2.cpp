/*
 * Turns a record's data words back into values. Whole values are copied or pass through ieeeup;
 * packed ones are rebuilt by pactol from the codes and the stored xmin and xmax. Parts of "SPEC"
 * and "FOUR" fields that must be exactly zero are then reset, since quantisation may have moved
 * them.
 */
#include <array>
#include <cstring>

#include "platform/fault.hpp"
#include "platform/view.hpp"
#include "records/names.hpp"
#include "records/records.hpp"

namespace peltrix {

Faulted recup2(std::span<double> lcm, std::span<std::int64_t> ibuf) {
  const std::int64_t size = static_cast<std::int64_t>(ibuf.size());
  View1<std::int64_t> buf{ibuf.data(), 1, size};
  std::int64_t len = 0, nwds = 0, p = 0;
  if (Faulted f = lblchk(len, nwds, p, ibuf)) return f;
  // From here on nwds is at least 1.
  if (nwds <= 0) return std::nullopt;
  View1<double> field{lcm.data(), 1, static_cast<std::int64_t>(lcm.size())};
  (void)field(nwds);  // the field holds nwds values
  // The data record's own words.
  std::span<std::int64_t> data = ibuf.subspan(8, static_cast<std::size_t>(len - 8));
  View1<std::int64_t> dw{data.data(), 1, static_cast<std::int64_t>(data.size())};

  const std::int64_t kind = buf(1);
  const bool text = kind == nc4to8("LABL") || kind == nc4to8("CHAR");
  if (p == 0 || (p == 1 && text)) {
    std::memcpy(lcm.data(), data.data(), static_cast<std::size_t>(nwds) * 8);
    return std::nullopt;
  }
  if (p == 1) {
    ieeeup(nwds, lcm, data);
    return std::nullopt;
  }

  // Density 4 gives 16-bit codes, density 2 gives 32-bit codes.
  const std::int64_t nbits = 64 / p;
  double xmin = 0.0, xmax = 0.0;
  decodr2(dw(1), xmin);
  decodr2(dw(2), xmax);
  std::array<std::int64_t, 2048> codes;
  if (kind == nc4to8("SPEC")) {
    // The first "SPEC" value is stored whole in word 3, so the codes start at word 4 and fill the
    // field from its second value.
    decodr2(dw(3), field(1));
    if (Faulted f = pactol(lcm.subspan(1), codes, data.subspan(3), nwds - 1, nbits, xmin, xmax, -1)) return f;
    // The imaginary parts of the first L coefficients are exactly zero.
    const std::int64_t kform = buf(7);
    std::int64_t l = kform <= 99999 ? kform / 1000 : kform / 10000;
    // Keeps 2 * i inside the field: with nwds 9, l is at most 4 and the last value cleared is 8.
    if (l > nwds / 2) l = nwds / 2;
    for (std::int64_t i = 1; i <= l; ++i) field(2 * i) = 0.0;
  } else {
    if (Faulted f = pactol(lcm, codes, data.subspan(2), nwds, nbits, xmin, xmax, -1)) return f;
    if (kind == nc4to8("FOUR")) {
      // The imaginary part of each row's first coefficient is exactly zero.
      const std::int64_t ni = buf(5), nj = buf(6);
      if (ni > 0) {
        for (std::int64_t j = 1; j <= nj; ++j) {
          // A row takes 2 * ni values, so with ni 3 the values cleared are 2, 8, 14 and so on.
          const std::int64_t i = (j - 1) * 2 * ni + 2;
          if (i > nwds) break;
          field(i) = 0.0;
        }
      }
    }
  }
  return std::nullopt;
}

}  // namespace peltrix
