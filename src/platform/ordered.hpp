#pragma once
// Comparisons of values that may not be numbers, made on their bits.  A
// compiler may make an ordinary comparison (even std::isless, and even one
// that a test for NaN guards) into an instruction that raises the invalid
// exception for a NaN; with the run's traps that ends it.  These compare
// integers and raise nothing.

#include <bit>
#include <cstdint>

namespace peltrix {

// Whether x is finite.
inline bool finite_bits(double x) {
  return (std::bit_cast<std::uint64_t>(x) & 0x7ff0000000000000ull) != 0x7ff0000000000000ull;
}

// An unsigned integer in the order of the doubles: a <= b exactly when
// ordered(a) <= ordered(b), for numbers and infinities (-0 and +0 alike);
// a NaN sorts beyond the infinity of its sign.
inline std::uint64_t ordered(double x) {
  std::uint64_t u = std::bit_cast<std::uint64_t>(x);
  if (u == 0x8000000000000000ull) u = 0;
  return (u >> 63) != 0 ? ~u : (u | 0x8000000000000000ull);
}

// |x| <= limit, for a limit that is a number: false for a NaN.
inline bool within(double x, double limit) {
  return (std::bit_cast<std::uint64_t>(x) & 0x7fffffffffffffffull) <=
         (std::bit_cast<std::uint64_t>(limit) & 0x7fffffffffffffffull);
}

}  // namespace peltrix
