#pragma once
// -0.0 in fields of whole values: found and made +0.0 by the upper and lower
// halves of the bit patterns, so that the loops run on packed 32-bit
// operations.

#include <bit>
#include <cstdint>

namespace peltrix {

inline bool is_negative_zero_bits(std::uint64_t u) {
  return static_cast<std::uint32_t>(u >> 32) == 0x80000000u && static_cast<std::uint32_t>(u) == 0u;
}

// Whether x(1..n) holds a -0.0.
inline bool has_negative_zero(const double* x, std::int64_t n) {
  std::uint32_t any = 0;
  for (std::int64_t i = 0; i < n; ++i) any |= is_negative_zero_bits(std::bit_cast<std::uint64_t>(x[i])) ? 1u : 0u;
  return any != 0;
}

// Makes every -0.0 of x(1..n) +0.0; every other value keeps its bits.
inline void clear_negative_zero(double* x, std::int64_t n) {
  for (std::int64_t i = 0; i < n; ++i) {
    const std::uint64_t u = std::bit_cast<std::uint64_t>(x[i]);
    x[i] = std::bit_cast<double>(is_negative_zero_bits(u) ? std::uint64_t{0} : u);
  }
}

// The same, a block at a time: each block is scanned and, only when it holds
// a -0.0, rewritten while it is still in the cache.
inline void clear_negative_zero_blocks(double* x, std::int64_t n) {
  constexpr std::int64_t block = 512;
  for (std::int64_t b = 0; b < n; b += block) {
    const std::int64_t m = n - b < block ? n - b : block;
    if (has_negative_zero(x + b, m)) clear_negative_zero(x + b, m);
  }
}

}  // namespace peltrix
