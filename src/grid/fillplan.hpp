#pragma once
// Entries of the land fill plan that bvprep makes and bvintrpq follows, one
// 32-bit word each, in sweep order:
//   bits 0..18   offset of the (first) node in the extended layout;
//   bit 19       a single node whose weights are listed with it;
//   bit 20       a run of nodes that all become +0;
//   bits 21..30  for a run, its length less 1; for a single node, which of
//                its nine nodes have both weight and area, bit 21 + t for
//                the t-th in summing order: south-west, south, south-east,
//                west, the node, east, north-west, north, north-east.

#include <bit>
#include <cstdint>

namespace peltrix::fillplan {

constexpr std::int32_t offset_mask = (1 << 19) - 1;
constexpr std::int32_t listed = 1 << 19;
constexpr std::int32_t run = 1 << 20;
constexpr int field_shift = 21;
constexpr std::int64_t max_run = 1024;

constexpr std::int64_t offset(std::int32_t entry) { return entry & offset_mask; }
constexpr std::int64_t run_length(std::int32_t entry) { return ((entry >> field_shift) & 1023) + 1; }
// Values of fillw a single node takes: its suma and, when listed, its own
// weight and the weight and area of each node whose term counts.
constexpr std::uint32_t terms(std::int32_t entry) { return static_cast<std::uint32_t>(entry >> field_shift) & 511u; }
constexpr std::int64_t values(std::int32_t entry) {
  return (entry & listed) != 0 ? 2 + 2 * static_cast<std::int64_t>(std::popcount(terms(entry))) : 1;
}

}  // namespace peltrix::fillplan
