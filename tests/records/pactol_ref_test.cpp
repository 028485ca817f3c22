// The quantisation of pactol against a reference written here straight from
// the description of the codec (sequential bounds, one code at a time, one
// value at a time): the same bounds, codes, packed words and dequantised
// values, bit for bit, at every code width, on fields with NaN, -0.0, both
// signs, huge and constant values.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "helpers.hpp"
#include "records/names.hpp"
#include "records/records.hpp"
#include "support/testsupport.hpp"

namespace peltrix {
namespace {

using test::bits;

double representative(double xmin, double xmax) {
  if (std::isgreaterequal(xmin, 0.0) && std::isgreaterequal(xmax, 0.0)) return xmin;
  if (std::islessequal(xmin, 0.0) && std::islessequal(xmax, 0.0)) return xmax;
  return std::isgreaterequal(std::fabs(xmax), std::fabs(xmin)) ? xmin : xmax;
}

void dequantise(std::vector<double>& x, const std::vector<std::int64_t>& code, double xmin, double xmax,
                double biggest) {
  const double range = xmax - xmin;
  const double step = range / biggest;
  const double half = step * 0.5;
  for (std::size_t i = 0; i < x.size(); ++i) {
    x[i] = static_cast<double>(code[i]) * step + xmin;
    if (std::isless(std::fabs(x[i] - xmax), half)) x[i] = xmax;
  }
}

// Packs x; returns the packed words, with x dequantised and the bounds set.
std::vector<std::int64_t> ref_pack(std::vector<double>& x, std::int64_t nbits, double& xmin, double& xmax) {
  const double biggest = static_cast<double>((std::int64_t{1} << (nbits < 31 ? nbits : 31)) - 1);
  const std::size_t n = x.size();
  xmin = 1e38;
  xmax = -1e38;
  for (double v : x) {
    if (std::isless(v, xmin)) xmin = v;
    if (std::isgreater(v, xmax)) xmax = v;
  }
  std::vector<std::int64_t> code(n, 0);
  const double range = xmax - xmin;
  if (std::fabs(range) <= 1e-38) {
    xmin = xmax = representative(xmin, xmax);
    for (double& v : x) v = xmin;
  } else {
    for (std::size_t i = 0; i < n; ++i) {
      code[i] = std::isnan(x[i]) ? 0 : static_cast<std::int64_t>(biggest / range * (x[i] - xmin) + 0.5);
    }
    dequantise(x, code, xmin, xmax, biggest);
  }
  const std::int64_t per_word = 2 * (32 / nbits);
  std::vector<std::int64_t> words(static_cast<std::size_t>((static_cast<std::int64_t>(n) + per_word - 1) / per_word));
  test::expect_none(sbytesb(words, code, nbits, static_cast<std::int64_t>(n)));
  return words;
}

std::vector<double> field(std::mt19937_64& rng, std::size_t n, int kind) {
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<double> x(n);
  for (double& v : x) {
    v = kind == 0 ? 250.0 + 60.0 * u(rng) : kind == 1 ? 1.0e6 * (u(rng) - 0.5) : kind == 2 ? 7.25 : 1.0e300 * u(rng);
    const double r = u(rng);
    if (kind != 2 && r < 0.02) v = std::numeric_limits<double>::quiet_NaN();
    if (kind != 2 && r > 0.98) v = r > 0.99 ? -0.0 : 0.0;
  }
  return x;
}

TEST(PactolReference, SameBoundsCodesWordsAndValues) {
  (void)nc4to8("GRID");  // sets up the host block the bit packer checks
  std::mt19937_64 rng(77);
  for (std::int64_t nbits : {2, 5, 8, 16, 21, 30, 31, 32}) {
    for (int kind = 0; kind < 4; ++kind) {
      for (std::size_t n : {std::size_t{1}, std::size_t{63}, std::size_t{5000}}) {
        SCOPED_TRACE(testing::Message() << "nbits " << nbits << " kind " << kind << " n " << n);
        const std::vector<double> original = field(rng, n, kind);
        std::vector<double> want = original;
        double wmin = 0.0, wmax = 0.0;
        const std::vector<std::int64_t> words = ref_pack(want, nbits, wmin, wmax);

        // Packing, with all codes kept and with a short work area.
        for (std::size_t room : {n, std::size_t{64}}) {
          std::vector<double> got = original;
          std::vector<std::int64_t> codes(room), packed(words.size() + 1, -1);
          double gmin = 0.0, gmax = 0.0;
          test::expect_none(pactol(got, codes, packed, static_cast<std::int64_t>(n), nbits, gmin, gmax, 1));
          EXPECT_EQ(bits(gmin), bits(wmin));
          EXPECT_EQ(bits(gmax), bits(wmax));
          EXPECT_TRUE(std::equal(words.begin(), words.end(), packed.begin()));
          EXPECT_EQ(0, std::memcmp(got.data(), want.data(), n * 8));
        }

        // Unpacking gives the dequantised values back.
        std::vector<double> back(n, -1.0);
        std::vector<std::int64_t> codes(n), packed = words;
        double bmin = wmin, bmax = wmax;
        test::expect_none(pactol(back, codes, packed, static_cast<std::int64_t>(n), nbits, bmin, bmax, -1));
        EXPECT_EQ(0, std::memcmp(back.data(), want.data(), n * 8));
      }
    }
  }
}

// Packed words written elsewhere may hold any code, at 32 bits also codes of
// 2^31 and more.
TEST(PactolReference, UnpacksAnyCode) {
  (void)nc4to8("GRID");
  std::mt19937_64 rng(78);
  for (std::int64_t nbits : {16, 30, 31, 32}) {
    SCOPED_TRACE(testing::Message() << "nbits " << nbits);
    const std::size_t n = 1000;
    const std::int64_t per_word = 2 * (32 / nbits);
    std::vector<std::int64_t> words((n + static_cast<std::size_t>(per_word) - 1) / static_cast<std::size_t>(per_word));
    for (std::int64_t& w : words) w = static_cast<std::int64_t>(rng());
    std::vector<std::int64_t> code(n);
    test::expect_none(gbytesb(words, code, nbits, static_cast<std::int64_t>(n)));
    const double biggest = static_cast<double>((std::int64_t{1} << (nbits < 31 ? nbits : 31)) - 1);
    std::vector<double> want(n);
    dequantise(want, code, -3.5, 1234.25, biggest);
    std::vector<double> got(n);
    std::vector<std::int64_t> codes(n);
    double xmin = -3.5, xmax = 1234.25;
    test::expect_none(pactol(got, codes, words, static_cast<std::int64_t>(n), nbits, xmin, xmax, -1));
    EXPECT_EQ(0, std::memcmp(got.data(), want.data(), n * 8));
  }
}

}  // namespace
}  // namespace peltrix
