// The field packing codec: quantisation, header words, density rules.

#include <gtest/gtest.h>

#include <fenv.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "helpers.hpp"
#include "records/records.hpp"

namespace peltrix::test {
namespace {

// Shared steps for the codec tests. A record is eight label words, then for packed densities the
// minimum and maximum as doubles in words 8 and 9, then the packed codes. Most tests read those
// word positions directly, so a change in the layout shows up here first.
class Codec : public RecordTest {
 protected:
  // Words in label order: word 4 is ni, word 5 nj, word 6 the form code and word 7 the packing
  // density. The density sets the code width as 64 / npack, so 4 gives 16 bits, 3 gives 21 and 2
  // gives 32.
  static std::vector<std::int64_t> label(const char* kind, std::int64_t ni, std::int64_t nj, std::int64_t npack,
                                         std::int64_t kform = 0) {
    return {nc4to8(kind), 0, nc4to8("ST"), 1, ni, nj, kform, npack};
  }
  // Packs g into a fresh buffer and unpacks it again; returns the buffer.
  std::vector<std::int64_t> round_trip(std::vector<std::int64_t> lab, std::vector<double>& g,
                                              std::vector<double>& back) {
    // The 16 extra words leave slack past the end of the record, which lets a test look for stray
    // writes there.
    std::vector<std::int64_t> ibuf = buffer(std::move(lab), g.size() + 16);
    // The room passed counts only the words after the label, hence the minus 8. recpk2 also
    // overwrites g with the values a reader will get back, so callers that need the originals keep
    // their own copy.
    expect_none(recpk2(ibuf, static_cast<std::int64_t>(ibuf.size()) - 8, g, notices));
    // A value that recup2 fails to write stays at -999 and fails the comparison.
    back.assign(g.size(), -999.0);
    expect_none(recup2(back, ibuf));
    return ibuf;
  }
};

TEST_F(Codec, Density4UsesSixteenBitCodesWithinHalfAStep) {
  std::vector<double> x(8192);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = std::fmod(static_cast<double>(i) * 0.61803398875, 1.0);
  // These two values fix the bounds at exactly 0 and 1, so one code step is 1/65535, and they give
  // a known lowest and highest code to check.
  x[17] = 0.0;
  x[4000] = 1.0;
  std::vector<double> g = x, back;
  std::vector<std::int64_t> ibuf = round_trip(label("GRID", 128, 64, 4), g, back);

  std::int64_t len, nwds, p;
  expect_none(lblchk(len, nwds, p, ibuf));
  // Ten words are the label and the two bounds; 8192 codes at four to a word take the other 2048.
  EXPECT_EQ(len - 10, 2048);
  EXPECT_EQ(real(ibuf[8]), 0.0);
  EXPECT_EQ(real(ibuf[9]), 1.0);
  EXPECT_EQ(ibuf[8 + 2048 + 2], -1) << "a word after the record was written";

  std::vector<std::int64_t> codes(8192);
  expect_none(gbytesb(std::span<const std::int64_t>(ibuf).subspan(10), codes, 16, 8192));
  const double step = 1.0 / 65535.0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    // The code of each value, by the codec's own arithmetic order.
    const double biggest = 65535.0, xmin = 0.0, range = 1.0;
    // Adding 0.5 before the truncating cast rounds to the nearest code: 1.0 gives 65535.5, which
    // becomes 65535. Dividing before multiplying is part of the check, since another order can
    // round differently.
    const auto expected = static_cast<std::int64_t>(biggest / range * (x[i] - xmin) + 0.5);
    ASSERT_EQ(codes[i], expected) << i;
    EXPECT_LE(std::fabs(back[i] - x[i]), 0.5 * step) << i;
    EXPECT_EQ(bits(back[i]), bits(g[i])) << "packer and reader disagree at " << i;
  }
  EXPECT_EQ(codes[17], 0);
  EXPECT_EQ(codes[4000], 65535);
  EXPECT_EQ(back[4000], 1.0);
}

TEST_F(Codec, ConstantFieldsReadBackAsTheirRepresentative) {
  struct Case {
    std::vector<double> values;
    double rep;
  };
  // Each field spreads over 4e-39 at most, below the 1e-38 at which the codec stops treating a
  // field as constant. All values then collapse to one representative, stored as both bounds.
  const Case cases[] = {
      {{273.15, 273.15, 273.15, 273.15, 273.15}, 273.15},
      {{-0.0, -0.0, -0.0}, 0.0},                 // header and values +0.0
      {{-1e-39, 0.0, 2e-39}, -1e-39},           // the value nearer zero
      {{1e-39, 3e-39}, 1e-39},                  // both >= 0: xmin
      {{-3e-39, -1e-39}, -1e-39},               // both <= 0: xmax
      {{-3e-39, 1e-39}, 1e-39},                 // |xmax| < |xmin|: xmax
  };
  for (const Case& c : cases) {
    std::vector<double> g = c.values, back;
    std::vector<std::int64_t> ibuf = round_trip(label("GRID", static_cast<std::int64_t>(g.size()), 1, 4), g, back);
    // Bits are compared because == cannot tell -0.0 from 0.0.
    EXPECT_EQ(bits(real(ibuf[8])), bits(c.rep)) << c.values[0];
    EXPECT_EQ(bits(real(ibuf[9])), bits(c.rep)) << c.values[0];
    EXPECT_EQ(ibuf[10], 0) << "every code is 0";
    for (std::size_t i = 0; i < g.size(); ++i) {
      EXPECT_EQ(bits(back[i]), bits(c.rep)) << c.values[0] << " value " << i;
      EXPECT_EQ(g[i], c.rep);
    }
  }
}

// Codes are 32 bits wide, two to a word, but the top one is 2^31 - 1. For 0.5 the scaled value is
// 1073741823.5, and adding 0.5 gives code 1073741824.
TEST_F(Codec, ThirtyTwoBitCodesKeepOnly31Bits) {
  std::vector<double> g = {0.0, 1.0, 0.5, 1.0 / 2147483647.0}, back;
  std::vector<std::int64_t> ibuf = round_trip(label("GRID", 4, 1, 2), g, back);
  EXPECT_EQ(ibuf[10], 2147483647);                                 // codes 0 and 2^31 - 1
  EXPECT_EQ(ibuf[11], (1073741824ll << 32) + 1);                   // 0.5 and one step
  EXPECT_EQ(back[1], 1.0);
  EXPECT_EQ(back[3], 1.0 / 2147483647.0);
}

// The scan starts with the minimum at 1e38 and the maximum at -1e38. In {2e38, 3e38} nothing is
// below 1e38, so the minimum stays there although no value equals it; the negative field does the
// same to the maximum.
TEST_F(Codec, BoundsStartAtPlusMinus1e38) {
  std::vector<double> g = {2e38, 3e38}, back;
  std::vector<std::int64_t> ibuf = round_trip(label("GRID", 2, 1, 4), g, back);
  EXPECT_EQ(real(ibuf[8]), 1e38);
  EXPECT_EQ(real(ibuf[9]), 3e38);
  g = {-2e38, -3e38};
  ibuf = round_trip(label("GRID", 2, 1, 4), g, back);
  EXPECT_EQ(real(ibuf[8]), -3e38);
  EXPECT_EQ(real(ibuf[9]), -1e38);
}

TEST_F(Codec, BoundsAreThoseOfOneSequentialScan) {
  // Which zero becomes a bound is decided by the first zero of the field.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<std::vector<double>> fields = {
      {0.0, -0.0, 0.0, -0.0, 0.0},
      {-0.0, 0.0, -0.0, 0.0, -0.0, 0.0, 0.0},
      {nan, 3.0, 1.0, -0.0, 0.0, 2.0, 5.0, 0.0, -0.0},
      {-5.0, -1.0, nan, 0.0, -0.0, -2.0, -3.0, -4.0, -0.0},
      {7.0, 6.0, 5.0, 4.0, 3.0, 2.0, 1.0, 0.5, 0.25},
      {nan, nan, nan, nan, nan, -0.0},
      {2e38, nan, 5e38, 3e38},
  };
  for (const auto& f : fields) {
    // Reference scan. The strict comparisons keep the first zero met, since -0.0 and 0.0 compare
    // equal, so a scan split into parts must still merge to this result, sign of zero included.
    double lo = 1e38, hi = -1e38;
    for (double v : f) {
      if (std::isnan(v)) continue;
      if (v < lo) lo = v;
      if (v > hi) hi = v;
    }
    for (std::int64_t nbits : {16, 2}) {
      std::vector<double> x = f;
      std::vector<std::int64_t> ix(x.size()), pak(x.size());
      double xmin = 0, xmax = 0;
      expect_none(pactol(x, ix, pak, static_cast<std::int64_t>(x.size()), nbits, xmin, xmax, 1));
      if (std::fabs(hi - lo) > 1e-38) {
        EXPECT_EQ(bits(xmin), bits(lo)) << f.size() << " values, first " << f[0];
        EXPECT_EQ(bits(xmax), bits(hi)) << f.size() << " values, first " << f[0];
      } else {
        // Constant: both bounds are the representative, the first zero here.
        EXPECT_EQ(bits(xmin), bits(lo)) << f.size() << " values, first " << f[0];
        // NaN values are replaced as well: in the field of five NaNs and one -0.0, all six come
        // back as -0.0.
        for (double v : x) EXPECT_EQ(bits(v), bits(lo));
      }
    }
  }
}

TEST_F(Codec, NotANumberGetsCodeZeroWithTrapsOn) {
  // In a child with the run's floating-point traps: a trap would end it with
  // a signal instead of the status 0 of a clean finish.
  auto body = [&] {
    // With these traps on, an ordered comparison such as < raises the invalid exception even for a
    // quiet NaN, so the codec has to sort NaNs out before comparing or scaling them.
    feenableexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW);
    const double qnan = std::numeric_limits<double>::quiet_NaN();
    const double snan = std::numeric_limits<double>::signaling_NaN();
    std::vector<double> g = {qnan, 2.0, 6.0, snan, 4.0}, back;
    std::vector<std::int64_t> ibuf = buffer(label("GRID", 5, 1, 4), 16);
    or_end(recpk2(ibuf, 16, g, notices));
    back.assign(5, -1.0);
    or_end(recup2(back, ibuf));
    // Code 0 reads back as the minimum, so both NaNs become 2.0. The checks run in the child and
    // reach the parent only through the exit status.
    bool good = real(ibuf[8]) == 2.0 && real(ibuf[9]) == 6.0 && back[0] == 2.0 && back[3] == 2.0 &&
                back[1] == 2.0 && back[2] == 6.0 && g[0] == 2.0 && g[3] == 2.0;
    // A field of nothing but NaN: bounds stay at +-1e38, values read as 1e38.
    std::vector<double> n = {qnan, qnan};
    ibuf = buffer(label("GRID", 2, 1, 4), 16);
    or_end(recpk2(ibuf, 16, n, notices));
    or_end(recup2(back, ibuf));
    good = good && real(ibuf[8]) == 1e38 && real(ibuf[9]) == -1e38 && back[0] == 1e38 && back[1] == 1e38;
    std::exit(good ? 0 : 1);
  };
  EXPECT_EXIT(body(), testing::ExitedWithCode(0), "");
}

TEST_F(Codec, SpecKeepsItsFirstValueWholeAndZeroesLeadingImaginaryParts) {
  // 40 complex coefficients; kform 32321 gives L = 32: values 2, 4, ..., 64.
  std::vector<double> x(80);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = std::sin(static_cast<double>(i) + 0.3) * 10.0;
  x[0] = 1.2345678901234567e-3;
  std::vector<double> g = x, back;
  std::vector<std::int64_t> ibuf = round_trip(label("SPEC", 40, 1, 2, 32321), g, back);
  EXPECT_EQ(bits(real(ibuf[10])), bits(x[0]));
  EXPECT_EQ(bits(back[0]), bits(x[0]));
  EXPECT_EQ(bits(g[0]), bits(x[0]));
  for (std::size_t i = 1; i < x.size(); ++i) {
    // Counting from 1, the even positions are imaginary parts. The first value is kept whole in
    // word 10, ahead of the codes, so it is exact while the others match only the quantised g.
    const bool zeroed = (i + 1) % 2 == 0 && i + 1 <= 64;
    if (zeroed) {
      EXPECT_EQ(back[i], 0.0) << "value " << i + 1;
    } else {
      EXPECT_EQ(back[i], g[i]) << "value " << i + 1;
      EXPECT_NE(back[i], 0.0);
    }
  }
  // Above 99999 the form code is divided by 10000; L beyond the field stops
  // at its last value.
  for (auto [kform, l] : {std::pair<std::int64_t, std::size_t>{320000, 32}, {99999, 40}, {999999, 40}, {-5000, 0}}) {
    // Worked cases: 320000 / 10000 gives 32; 999999 / 10000 gives 99, more than the 40
    // coefficients, so all 40 imaginary parts are zeroed; a negative form code zeroes none.
    g = x;
    ibuf = round_trip(label("SPEC", 40, 1, 4, kform), g, back);
    std::size_t zeros = 0;
    for (std::size_t i = 1; i < x.size(); i += 2) zeros += back[i] == 0.0 ? 1 : 0;
    EXPECT_EQ(zeros, l) << "kform " << kform;
  }
}

// Four complex values make a row of eight reals, so the first imaginary parts are values 2, 10 and
// 18. The data start at 1.0, so a zero read back can only come from the zeroing.
TEST_F(Codec, FourZeroesTheFirstImaginaryPartOfEveryRow) {
  std::vector<double> x(24);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = 1.0 + static_cast<double>(i);
  std::vector<double> g = x, back;
  round_trip(label("FOUR", 4, 3, 4), g, back);
  for (std::size_t i = 0; i < x.size(); ++i) {
    const bool zeroed = i + 1 == 2 || i + 1 == 10 || i + 1 == 18;
    EXPECT_EQ(back[i] == 0.0, zeroed) << "value " << i + 1;
  }
}

TEST_F(Codec, UnpackedDensitiesCopyValuesAndZeroNothing) {
  std::vector<double> x = {1.5, -0.0, 3.25, 7.0, std::numeric_limits<double>::infinity(), -2.0};
  for (const char* kind : {"SPEC", "FOUR", "GRID"}) {
    std::vector<double> g = x, back;
    std::vector<std::int64_t> ibuf = round_trip(label(kind, kind[0] == 'G' ? 6 : 3, 1, 1, 99999), g, back);
    EXPECT_EQ(ibuf[9], 0) << "negative zero is stored as positive zero";
    for (std::size_t i = 0; i < x.size(); ++i) {
      EXPECT_EQ(bits(back[i]), bits(x[i] == 0.0 ? 0.0 : x[i])) << kind << " " << i;
      EXPECT_EQ(bits(g[i]), bits(x[i])) << "density 1 leaves the field alone";
    }
    g = x;
    ibuf = round_trip(label(kind, kind[0] == 'G' ? 6 : 3, 1, 0, 99999), g, back);
    for (std::size_t i = 0; i < x.size(); ++i) EXPECT_EQ(bits(back[i]), bits(x[i])) << "density 0 copies words";
  }
}

TEST_F(Codec, DensityAbove4IsClampedWithOneWarningPerRun) {
  std::vector<double> x = {1.0, 2.0, 3.0, 4.0}, back;
  // The sign of the density is dropped before the limit applies, so -9 is clamped to 4 just as 7
  // is. Two records are written, yet the notices must hold a single warning.
  for (std::int64_t npack : {7, -9}) {
    std::vector<double> g = x;
    std::vector<std::int64_t> ibuf = round_trip(label("GRID", 4, 1, npack), g, back);
    EXPECT_EQ(ibuf[7], 4) << "written label";
  }
  const auto lines = lines_of(notice_lines);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(lines[1], "0 RECPK2 - WARNING: A MAXIMUM PACKING DENSITY OF 4 IS ENFORCED ON ALL WRITTEN RECORDS.");
  EXPECT_EQ(lines[2], "");
}

TEST_F(Codec, DensityThreeGivesOneAdvisoryAndIsStillUsed) {
  std::vector<double> x = {1.0, 2.0, 3.0, 4.0}, back;
  for (int pass = 0; pass < 2; ++pass) {
    std::vector<double> g = x;
    std::vector<std::int64_t> ibuf = round_trip(label("GRID", 4, 1, -3), g, back);
    EXPECT_EQ(ibuf[7], 3);
    std::int64_t len, nwds, p;
    expect_none(lblchk(len, nwds, p, ibuf));
    // Ten words of label and bounds, plus two words for the four codes.
    EXPECT_EQ(len, 12);  // 21-bit codes, two per word
  }
  const auto lines = lines_of(notice_lines);
  const std::vector<std::string> expected = {
      "",
      "0 RECPK2 - ADVISORY: A PACKING DENSITY OF 3 IS DETECTED. RECOMMEND THE USE OF A",
      "                     PACKING DENSITY OF 2 INSTEAD; (BETTER ACCURACY FOR THE SAME",
      "                     DATA STORAGE SPACE).",
      "",
  };
  EXPECT_EQ(lines, expected);
}

TEST_F(Codec, BlocksOfCodesGiveTheSameRecordAsOneArray) {
  std::vector<double> x(1001);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = std::cos(static_cast<double>(i) * 0.01) * 300.0;
  for (std::int64_t nbits : {32, 21, 16, 10, 2}) {
    std::vector<double> whole = x, blocked = x;
    // pactol works through the field in blocks as long as the code array. Seven is not a multiple
    // of the codes per word at these widths (2, 2, 4, 6 and 32), so block ends do not fall
    // naturally on word ends.
    std::vector<std::int64_t> all(x.size()), few(7);
    std::vector<std::int64_t> pak1(x.size() + 1, -1), pak2(x.size() + 1, -1);
    double lo1, hi1, lo2, hi2;
    expect_none(pactol(whole, all, pak1, 1001, nbits, lo1, hi1, 1));
    expect_none(pactol(blocked, few, pak2, 1001, nbits, lo2, hi2, 1));
    EXPECT_EQ(pak1, pak2) << nbits;
    EXPECT_EQ(lo1, lo2);
    EXPECT_EQ(hi1, hi2);
    for (std::size_t i = 0; i < x.size(); ++i) ASSERT_EQ(bits(whole[i]), bits(blocked[i])) << nbits << " " << i;
    // Unpacking, likewise; the whole array returns every code.
    std::vector<double> u1(x.size()), u2(x.size());
    // The last argument selects the direction, 1 to pack and -1 to unpack. Unpacking takes the
    // bounds as input, so lo and hi must still hold what packing returned.
    expect_none(pactol(u1, all, pak1, 1001, nbits, lo1, hi1, -1));
    expect_none(pactol(u2, few, pak2, 1001, nbits, lo2, hi2, -1));
    for (std::size_t i = 0; i < x.size(); ++i) {
      ASSERT_EQ(bits(u1[i]), bits(whole[i])) << nbits << " " << i;
      ASSERT_EQ(bits(u2[i]), bits(whole[i])) << nbits << " " << i;
    }
    const std::int64_t mask = (std::int64_t{1} << (nbits < 31 ? nbits : 31)) - 1;
    // The largest value gets the full-scale code, which is 2^31 - 1 for 32 bits because only 31
    // bits are kept.
    EXPECT_EQ(*std::max_element(all.begin(), all.end()), mask);
  }
}

TEST_F(Codec, PackedDataLargerThanTheRoomEndsTheRun) {
  const std::string lst = dir.file("listing");
  auto body = [&] {
    listing_to(lst);
    std::vector<double> g(8192, 1.0);
    std::vector<std::int64_t> ibuf = buffer(label("GRID", 128, 64, 4), 8192);
    // The buffer itself is large enough; only the stated room is one word short of the 2 bounds
    // plus 2048 code words. A constant field still takes its full set of codes.
    or_end(recpk2(ibuf, 2049, g, notices));  // 2050 words needed
  };
  EXPECT_EXIT(body(), testing::ExitedWithCode(134), "");
  const auto lines = lines_of(read_file(lst));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], " GRID         0  ST           1     128      64       0       4");
  EXPECT_EQ(lines[1], closing_line("RECPK2", -2));
}

TEST_F(Codec, IeeeWordsNeverHoldNegativeZero) {
  const double qnan = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> in = {1.0, -0.0, qnan};
  std::vector<std::int64_t> words(3, -1);
  ieeepk(3, in, words);
  EXPECT_EQ(bits(real(words[0])), bits(1.0));
  EXPECT_EQ(words[1], 0);
  // Only negative zero is changed; a NaN keeps its exact bits.
  EXPECT_EQ(static_cast<std::uint64_t>(words[2]), bits(qnan));

  std::vector<std::int64_t> stored = {static_cast<std::int64_t>(bits(-0.0)), static_cast<std::int64_t>(bits(2.5))};
  std::vector<double> out(2, 9.0);
  // A count of zero must touch neither the output nor the stored words, so the -0.0 in the buffer
  // survives this call and is cleaned only by the next one.
  ieeeup(0, out, stored);
  EXPECT_EQ(out, (std::vector<double>{9.0, 9.0}));
  EXPECT_EQ(stored[0], static_cast<std::int64_t>(bits(-0.0)));
  ieeeup(2, out, stored);
  EXPECT_EQ(bits(out[0]), 0u);
  EXPECT_EQ(stored[0], 0) << "rewritten in the buffer";
  EXPECT_EQ(out[1], 2.5);

  std::int64_t w = -1;
  encodr2(w, -0.0);
  EXPECT_EQ(w, 0);
  w = static_cast<std::int64_t>(bits(-0.0));
  double x = 1.0;
  // Decoding a single word follows the same rule as ieeeup: both the result and the stored word
  // become positive zero.
  decodr2(w, x);
  EXPECT_EQ(bits(x), 0u);
  EXPECT_EQ(w, 0);
}

}  // namespace
}  // namespace peltrix::test
