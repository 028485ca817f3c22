/*
 * Packs integer codes into 64-bit words. bit_layout checks the width and supplies the codes per
 * word, the mask and the shift of each slot. Full words are then assembled by a loop chosen by
 * that count, and leftover codes go into one last, partly filled word.
 */
#include "platform/view.hpp"
#include "records/bitlayout.hpp"
#include "records/records.hpp"

namespace peltrix {
namespace {

// Whole packed words of N codes each; N known at compile time for the usual
// densities so that the word is assembled without an inner loop.
template <int N>
void pack_words(std::uint64_t* out, const std::int64_t* in, std::int64_t nwords, const int* shift,
                std::uint64_t mask) {
  int sh[N];
  for (int s = 0; s < N; ++s) sh[s] = shift[s];
  for (std::int64_t w = 0; w < nwords; ++w, in += N) {
    std::uint64_t word = 0;
    // The mask keeps the high bits of an oversized or negative code out of the neighbouring slots.
    for (int s = 0; s < N; ++s) word |= (static_cast<std::uint64_t>(in[s]) & mask) << sh[s];
    out[w] = word;
  }
}

void pack_words_any(std::uint64_t* out, const std::int64_t* in, std::int64_t nwords, std::int64_t n,
                    const int* shift, std::uint64_t mask) {
  for (std::int64_t w = 0; w < nwords; ++w, in += n) {
    std::uint64_t word = 0;
    for (std::int64_t s = 0; s < n; ++s) word |= (static_cast<std::uint64_t>(in[s]) & mask) << shift[s];
    out[w] = word;
  }
}

}  // namespace

Faulted sbytesb(std::span<std::int64_t> jpak, std::span<const std::int64_t> j, std::int64_t nbits, std::int64_t idim) {
  BitLayout layout;
  if (Faulted f = bit_layout("SBYTESB", nbits, layout)) return f;
  // Comes after bit_layout, so a bad width is refused even when there is nothing to pack.
  if (idim <= 0) return std::nullopt;
  const std::int64_t npack64 = layout.npack64;
  const std::uint64_t mask = layout.mask;
  const int* shift = layout.shift;

  // With 16-bit codes a word holds 4, so 10 codes make 2 full words and 2 left over, 3 words in
  // all.
  const std::int64_t nfull = idim / npack64;
  const std::int64_t r = idim % npack64;
  const std::int64_t nwords = nfull + (r != 0 ? 1 : 0);
  View1<std::int64_t> pak{jpak.data(), 1, static_cast<std::int64_t>(jpak.size())};
  View1<const std::int64_t> codes{j.data(), 1, static_cast<std::int64_t>(j.size())};
  (void)pak(nwords), (void)codes(idim);  // both arrays are long enough

  auto* out = reinterpret_cast<std::uint64_t*>(jpak.data());
  const std::int64_t* in = j.data();
  switch (npack64) {
    case 2: pack_words<2>(out, in, nfull, shift, mask); break;
    case 4: pack_words<4>(out, in, nfull, shift, mask); break;
    case 6: pack_words<6>(out, in, nfull, shift, mask); break;
    case 8: pack_words<8>(out, in, nfull, shift, mask); break;
    // Takes the remaining counts, such as 32 codes a word at a width of 2 bits.
    default: pack_words_any(out, in, nfull, npack64, shift, mask); break;
  }
  if (r != 0) {
    // The last word: the slots after the last code stay zero.
    std::uint64_t word = 0;
    // The packing loops advance their own copy of the pointer, so in still marks the first code
    // here.
    const std::int64_t* last = in + nfull * npack64;
    for (std::int64_t s = 0; s < r; ++s) word |= (static_cast<std::uint64_t>(last[s]) & mask) << shift[s];
    out[nfull] = word;
  }
  return std::nullopt;
}

}  // namespace peltrix
