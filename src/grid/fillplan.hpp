#pragma once
// Entries of the land fill plan that bvprep makes and bvintrpq follows, one
// 32-bit word each, in sweep order:
//   bits 0..18   offset of the (first) node in the extended layout;
//   bit 19       the node's western neighbour has weight or area +0;
//   bit 20       a run of nodes that all become +0;
//   bits 21..30  the run's length less 1.

#include <cstdint>

namespace peltrix::fillplan {

constexpr std::int32_t offset_mask = (1 << 19) - 1;
constexpr std::int32_t zero_west = 1 << 19;
constexpr std::int32_t run = 1 << 20;
constexpr int run_shift = 21;
constexpr std::int64_t max_run = 1024;

constexpr std::int64_t offset(std::int32_t entry) { return entry & offset_mask; }
constexpr std::int64_t run_length(std::int32_t entry) { return ((entry >> run_shift) & 1023) + 1; }

}  // namespace peltrix::fillplan
