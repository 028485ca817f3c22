#pragma once
// Entries of the land fill plan that bvprep makes and bvintrpq follows, one
// 64-bit word each, in sweep order:
//   bits 0..31   offset of the (first) node in the extended layout;
//   bit 32       a single node whose weights are listed with it;
//   bit 33       a run of nodes that all become +0;
//   bit 34       for a single node, that it is swept together with the
//                next entry, a node further along its row and not one of
//                its nine;
//   bits 40..49  for a run, its length less 1;
//   bits 40..48  for a single node, which of its nine nodes have both
//                weight and area, bit 40 + t for the t-th in summing order:
//                south-west, south, south-east, west, the node, east,
//                north-west, north, north-east.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

namespace peltrix::fillplan {

using Entry = std::int64_t;

constexpr Entry offset_mask = (Entry{1} << 32) - 1;
constexpr Entry listed = Entry{1} << 32;
constexpr Entry run = Entry{1} << 33;
constexpr Entry paired = Entry{1} << 34;
constexpr int field_shift = 40;
constexpr std::int64_t max_run = 1024;

constexpr std::int64_t offset(Entry entry) { return entry & offset_mask; }
constexpr std::int64_t run_length(Entry entry) { return ((entry >> field_shift) & 1023) + 1; }
// Which of a single node's nine have both weight and area, and how many
// (from a table: without a population-count instruction in the baseline
// instruction set, std::popcount is a library call).
constexpr std::uint32_t terms(Entry entry) { return static_cast<std::uint32_t>(entry >> field_shift) & 511u; }
inline constexpr std::array<std::uint8_t, 512> term_counts = [] {
  std::array<std::uint8_t, 512> counts{};
  for (std::size_t m = 0; m < counts.size(); ++m) counts[m] = static_cast<std::uint8_t>(std::popcount(m));
  return counts;
}();
constexpr std::int64_t terms_of(Entry entry) { return term_counts[terms(entry)]; }

// The values in fillw of an entry of a single node: its suma and, when
// listed, its own weight and the weight and area of each node whose term
// counts.  For two nodes swept together, A and then B, with n the larger
// number of terms: suma A, suma B, weight A, weight B, then n times weight
// A, weight B, area A, area B and the offsets of the two nodes (PairOffsets
// in the bits of one value), the node with fewer terms padded with +0
// weights and areas at its own offset.
//
// In a plan of unit weights (every node whose term counts has weight
// exactly 1.0) the weights of those nodes are left out: a term (1.0 * e) *
// d is e * d, bit for bit, in every rounding and flush mode.  A listed
// single node then has its suma, its own weight and the area of each node
// whose term counts; two nodes swept together the four values as above,
// then n times area A, area B and the offsets.
constexpr std::int64_t term_values(bool unit) { return unit ? 1 : 2; }
constexpr std::int64_t pair_term_values(bool unit) { return unit ? 3 : 5; }

struct PairOffsets {
  std::int32_t a, b;
};
inline double pair_value(PairOffsets at) { return std::bit_cast<double>(at); }
inline PairOffsets pair_offsets(double value) { return std::bit_cast<PairOffsets>(value); }

}  // namespace peltrix::fillplan
