/*
 * Unpacks idim codes of nbits bits from 64-bit words into one integer each. bit_layout supplies
 * the slots per word, their shifts and the mask; full words then go through a loop chosen by slot
 * count, and a partly filled last word is finished separately. Codes come out non-negative, as the
 * mask keeps at most 31 bits.
 */
#include "platform/view.hpp"
#include "records/bitlayout.hpp"
#include "records/records.hpp"

namespace peltrix {
namespace {

// Whole packed words of N codes each; N known at compile time for the usual
// densities.
template <int N>
void unpack_words(const std::uint64_t* in, std::int64_t* out, std::int64_t nwords, const int* shift,
                  std::uint64_t mask) {
  int sh[N];
  for (int s = 0; s < N; ++s) sh[s] = shift[s];
  for (std::int64_t w = 0; w < nwords; ++w, out += N) {
    const std::uint64_t word = in[w];
    for (int s = 0; s < N; ++s) out[s] = static_cast<std::int64_t>((word >> sh[s]) & mask);
  }
}

void unpack_words_any(const std::uint64_t* in, std::int64_t* out, std::int64_t nwords, std::int64_t n,
                      const int* shift, std::uint64_t mask) {
  for (std::int64_t w = 0; w < nwords; ++w, out += n) {
    const std::uint64_t word = in[w];
    for (std::int64_t s = 0; s < n; ++s) out[s] = static_cast<std::int64_t>((word >> shift[s]) & mask);
  }
}

}  // namespace

Faulted gbytesb(std::span<const std::int64_t> jpak, std::span<std::int64_t> j, std::int64_t nbits, std::int64_t idim) {
  BitLayout layout;
  // Comes before the idim test, so a bad width is a fault even with nothing to unpack.
  if (Faulted f = bit_layout("GBYTESB", nbits, layout)) return f;
  if (idim <= 0) return std::nullopt;
  const std::int64_t npack64 = layout.npack64;
  const std::uint64_t mask = layout.mask;
  const int* shift = layout.shift;

  // With nbits 12 a word holds 4 codes, so idim 10 gives nfull 2, r 2 and nwords 3.
  const std::int64_t nfull = idim / npack64;
  const std::int64_t r = idim % npack64;
  const std::int64_t nwords = nfull + (r != 0 ? 1 : 0);
  // Bounds are tested only under PELTRIX_CHECKED; otherwise the caller must ensure nwords words
  // and room for idim codes.
  View1<const std::int64_t> pak{jpak.data(), 1, static_cast<std::int64_t>(jpak.size())};
  View1<std::int64_t> codes{j.data(), 1, static_cast<std::int64_t>(j.size())};
  (void)pak(nwords), (void)codes(idim);  // both arrays are long enough

  const auto* in = reinterpret_cast<const std::uint64_t*>(jpak.data());
  std::int64_t* out = j.data();
  // Widths 17 to 32 give 2 slots, 11 to 16 give 4, 9 and 10 give 6, 7 and 8 give 8; narrower codes
  // take the general loop.
  switch (npack64) {
    case 2: unpack_words<2>(in, out, nfull, shift, mask); break;
    case 4: unpack_words<4>(in, out, nfull, shift, mask); break;
    case 6: unpack_words<6>(in, out, nfull, shift, mask); break;
    case 8: unpack_words<8>(in, out, nfull, shift, mask); break;
    default: unpack_words_any(in, out, nfull, npack64, shift, mask); break;
  }
  if (r != 0) {
    // The codes of the last, partly filled word (high half first); nothing
    // after code idim is written.
    const std::uint64_t word = in[nfull];
    std::int64_t* last = out + nfull * npack64;
    for (std::int64_t s = 0; s < r; ++s) last[s] = static_cast<std::int64_t>((word >> shift[s]) & mask);
  }
  return std::nullopt;
}

}  // namespace peltrix
