// The scan of the conservation correction for rows of +0 and positive finite
// numbers: the same verdict at every width as the sign and class of each
// value give, wherever the one value that decides stands.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "grid/grid.hpp"
#include "kernels/conlim.hpp"

namespace peltrix {
namespace {

TEST(Conlim, TellsRowsOfZerosAndPositiveFiniteNumbersAtEveryWidth) {
  using limits = std::numeric_limits<double>;
  const double values[] = {
      0.0,
      -0.0,
      limits::denorm_min(),
      -limits::denorm_min(),
      std::bit_cast<double>(std::bit_cast<std::uint64_t>(limits::min()) - 1),  // the largest subnormal
      limits::min(),
      -limits::min(),
      -1.0,
      limits::max(),
      -limits::max(),
      limits::infinity(),
      -limits::infinity(),
      std::bit_cast<double>(std::uint64_t{0x7ff8000000000000}),  // quiet NaNs
      std::bit_cast<double>(std::uint64_t{0xfff8000000000000}),
      std::bit_cast<double>(std::uint64_t{0x7ff0000000000001}),  // signalling NaNs
      std::bit_cast<double>(std::uint64_t{0xfff0000000000001}),
  };
  for (const double value : values) {
    // Set apart from the comparison of bits the scan makes.
    const bool want = !std::signbit(value) && std::isfinite(value);
    for (std::int64_t n : {1, 2, 3, 5, 7, 8, 9, 13, 16, 21}) {
      for (std::int64_t at = 0; at < n; ++at) {
        std::vector<double> row(static_cast<std::size_t>(n), 1.0);
        row[static_cast<std::size_t>(at)] = value;
        for (int width : {1, 2, 4}) {
          if (width > vector_width()) continue;
          EXPECT_EQ(conlim::all_finite_nonnegative(row.data(), n, width), want)
              << "value " << value << " (bits " << std::hex << std::bit_cast<std::uint64_t>(value) << std::dec
              << ") n " << n << " at " << at << " width " << width;
        }
      }
    }
  }
}

}  // namespace
}  // namespace peltrix
