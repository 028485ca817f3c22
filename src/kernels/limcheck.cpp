// Kernel: the check of a record against the limits before limitao of src/reference
// (or limitaoq) is called: which node's value lies beyond them.

#include <cmath>
#include <cstdint>

#include "kernels/kernels.hpp"
#include "platform/lanes.hpp"
#include "platform/simd.hpp"

namespace peltrix {
namespace {

// All ones for the nodes of a pair that have ocean weight, by the pair's
// byte of ocean_pairs (shifted down).
alignas(16) constexpr std::uint64_t ocean_masks[4][2] = {{0, 0}, {~std::uint64_t{0}, 0}, {0, ~std::uint64_t{0}},
                                                         {~std::uint64_t{0}, ~std::uint64_t{0}}};

// Whether value v lies beyond the limits of kind mmtype (1 lower, 2 upper, 3
// both); quiet comparisons, so a NaN lies beyond none.
inline bool beyond(double v, double rmin, double rmax, bool low, bool high) {
  return (low && std::isgreater(rmin, v)) || (high && std::isgreater(v, rmax));
}

// All ones in the lanes of nodes l.. that have ocean weight: by the bytes of
// ocean_pairs two at a time, by betaa one at a time (the last node of an odd
// count has no byte).
template <class L>
[[gnu::always_inline]] inline L ocean_lanes(const double* betaa, const std::uint8_t* ocean_pairs, std::int64_t l) {
  if constexpr (L::width == 1) {
    return L::mask([&](int) { return betaa[l] != 0.0; });
  } else {
    static_assert(L::width == 2);
    return L::load_bits(ocean_masks[ocean_pairs[l / 2] >> 4]);
  }
}

// Nodes l.. of the scan, L's width at a time, into the lanes of found; the
// next node returned.  The ordered comparisons would raise the invalid
// exception on a NaN, so a value that is not a number is first replaced by
// a limit (the quiet comparison with itself tells it) and its result
// discarded.
template <class L>
[[gnu::always_inline]] inline std::int64_t scan_lanes(const double* efielda, const double* betaa,
                                                      const std::uint8_t* ocean_pairs, std::int64_t l,
                                                      std::int64_t nodes, double rmin, double rmax, bool low,
                                                      bool high, L& found) {
  const L vmin = L::broadcast(rmin);
  const L vmax = L::broadcast(rmax);
  const L lows = L::mask([&](int) { return low; });
  const L highs = L::mask([&](int) { return high; });
  for (; l + L::width <= nodes; l += L::width) {
    const L v = L::load(efielda + l);
    const L number = equal(v, v);
    const L w = select(number, vmin, v);
    const L out = or_bits(and_bits(lows, less(w, vmin)), and_bits(highs, less(vmax, w)));
    found = or_bits(found, and_bits(and_bits(out, number), ocean_lanes<L>(betaa, ocean_pairs, l)));
  }
  return l;
}

// Whether some ocean-weighted node lies beyond the limits, by a scan without
// branches on the data (land and sea alternate irregularly), two nodes at a
// time where the processor has packed operations, then one.  Limits that
// are not numbers take the node by node scan.
bool any_beyond(const double* efielda, const double* betaa, const std::uint8_t* ocean_pairs, std::int64_t nodes,
                double rmin, double rmax, bool low, bool high) {
  if (std::isnan(rmin) || std::isnan(rmax)) {
    bool any = false;
    for (std::int64_t l = 0; l < nodes; ++l) any = any || (betaa[l] != 0.0 && beyond(efielda[l], rmin, rmax, low, high));
    return any;
  }
  std::int64_t l = 0;
  bool any = false;
#if PELTRIX_SSE2
  Lanes<2> found2 = Lanes<2>::broadcast(0.0);
  l = scan_lanes(efielda, betaa, ocean_pairs, l, nodes, rmin, rmax, low, high, found2);
  any = any_set(found2);
#endif
  Lanes<1> found1 = Lanes<1>::broadcast(0.0);
  scan_lanes(efielda, betaa, ocean_pairs, l, nodes, rmin, rmax, low, high, found1);
  return any || any_set(found1);
}

}  // namespace

// Which nodes of the extended layout have ocean weight, two nodes to a byte:
// 16 times the number whose bit 0 tells that the first node's betaa is not
// 0.0 and bit 1 the second's (an offset into the scan's masks).
void limprep(const double* betaa, std::int64_t nodes, std::uint8_t* ocean_pairs) {
  for (std::int64_t l = 0; l + 1 < nodes; l += 2) {
    const unsigned two = (betaa[l] != 0.0 ? 1u : 0u) | (betaa[l + 1] != 0.0 ? 2u : 0u);
    ocean_pairs[l / 2] = static_cast<std::uint8_t>(two << 4);
  }
}

std::int64_t limcheck(const double* efielda, const double* betaa, const std::uint8_t* ocean_pairs,
                      std::int64_t nodes, double rmin, double rmax, std::int64_t mmtype) {
  const bool low = mmtype == 1 || mmtype == 3;
  const bool high = mmtype == 2 || mmtype == 3;
  if (!any_beyond(efielda, betaa, ocean_pairs, nodes, rmin, rmax, low, high)) return -1;
  for (std::int64_t l = 0; l < nodes; ++l) {
    if (betaa[l] != 0.0 && beyond(efielda[l], rmin, rmax, low, high)) return l;
  }
  return -1;
}

}  // namespace peltrix
