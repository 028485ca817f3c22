// Record sizes from the label, and the printed label line.

#include <gtest/gtest.h>

#include "helpers.hpp"
#include "records/records.hpp"

namespace peltrix::test {
namespace {

// Checks the arithmetic that turns a label into record sizes, and the text printed for a label.
// Each case pairs a kind, dimensions and density with the results expected from lblchk: the length
// including the 8 label words, the number of values and the density without its sign. The
// remaining tests cover huge dimensions, a refused density and the column layout of prtlab.
struct SizeCase {
  const char* kind;
  std::int64_t ni, nj, npack;
  std::int64_t len, nwds, p;
};

class LabelSizes : public RecordTest {};

TEST_F(LabelSizes, LengthsFollowKindAndDensity) {
  // Density 3 is no plain division: three values per word would give 2741 words for 8192 values,
  // but two are stored, giving 4106. SPEC and FOUR both hold 2 x ni x nj values, yet only SPEC
  // sets its first value apart when packed. FOUR with 4 x 3 at density 4 therefore has 10 + 24 / 4
  // = 16 words.
  const SizeCase cases[] = {
      {"GRID", 128, 64, 4, 2058, 8192, 4},     // 10 + 8192 / 4
      {"GRID", 128, 64, 3, 4106, 8192, 3},     // 2 values per word
      {"GRID", 128, 64, -2, 4106, 8192, 2},    // the sign does not count
      {"GRID", 128, 64, 2, 4106, 8192, 2},
      {"GRID", 128, 64, 1, 8200, 8192, 1},
      {"GRID", 128, 64, 0, 8200, 8192, 0},
      {"GRID", 7, 1, 4, 12, 7, 4},             // ceil(7 / 4) = 2
      {"GRID", 7, 1, 6, 12, 7, 6},             // 10 bits: 6 per word
      {"GRID", 33, 1, 32, 12, 33, 32},         // 2 bits: 32 per word
      {"GRID", 0, 0, 4, 10, 0, 4},             // the header alone
      {"SPEC", 2080, 1, 2, 2091, 4160, 2},     // 11 + ceil(4159 / 2)
      {"SPEC", 3, 1, 1, 14, 6, 1},
      {"FOUR", 4, 3, 4, 16, 24, 4},
      {"LABL", 99, 99, 1, 18, 10, 1},          // always 10 words
      {"LABL", 0, 0, 0, 18, 10, 0},
      {"CHAR", 5, 2, 0, 18, 10, 0},
  };
  for (const SizeCase& c : cases) {
    std::vector<std::int64_t> label = {nc4to8(c.kind), 0, nc4to8("ST"), 1, c.ni, c.nj, 0, c.npack};
    // No valid result is -1, so an output that lblchk failed to set would show.
    std::int64_t len = -1, nwds = -1, p = -1;
    expect_none(lblchk(len, nwds, p, label));
    EXPECT_EQ(len, c.len) << c.kind << " " << c.ni << "x" << c.nj << " p " << c.npack;
    EXPECT_EQ(nwds, c.nwds) << c.kind << " " << c.ni << "x" << c.nj;
    EXPECT_EQ(p, c.npack < 0 ? -c.npack : c.npack);
  }
}

TEST_F(LabelSizes, DimensionsBeyondAnyBufferDoNotOverflow) {
  std::vector<std::int64_t> label = {nc4to8("SPEC"), 0, nc4to8("ST"), 1, INT64_MAX, INT64_MAX, 0, 1};
  std::int64_t len = 0, nwds = 0, p = 0;
  expect_none(lblchk(len, nwds, p, label));
  // The true product does not fit in 64 bits. The result must still be large and positive, so that
  // a later comparison with a buffer's room refuses the record instead of accepting a wrapped,
  // small number.
  EXPECT_GT(nwds, std::int64_t{1} << 61);
  EXPECT_GT(len, nwds);
}

TEST_F(LabelSizes, DensityAbove32EndsTheRunWithTheLabelLine) {
  const std::string lst = dir.file("listing");
  auto body = [&] {
    listing_to(lst);
    std::vector<std::int64_t> label = {nc4to8("GRID"), 5, nc4to8("ST"), 1, 128, 64, 0, -40};
    std::int64_t len, nwds, p;
    or_end(lblchk(len, nwds, p, label));
  };
  EXPECT_EXIT(body(), testing::ExitedWithCode(134), "");
  const auto lines = lines_of(read_file(lst));
  ASSERT_EQ(lines.size(), 2u);
  // The line shows the density as the label has it, sign included, although the check uses 40. Its
  // columns are narrower than those of prtlab below.
  EXPECT_EQ(lines[0], " GRID         5  ST       1   128    64     0   -40");
  // The closing line is written out in full here, which pins its exact layout.
  EXPECT_EQ(lines[1], "0********  END  LBLCHK  ************************************************************************      -1");
}

TEST_F(LabelSizes, PrintedLabelLine) {
  EXPECT_EQ(prtlab(std::vector<std::int64_t>{nc4to8("GRID"), 5, nc4to8("ST"), 1, 128, 64, 0, 4}),
            " GRID         5  ST           1     128      64       0       4\n");
  // Numbers too long for their columns take the columns they need, after a
  // blank.
  EXPECT_EQ(prtlab(std::vector<std::int64_t>{nc4to8("SPEC"), 123456789012, nc4to8("TEMP"), -1, 2080, 1, 32321,
                                             123456789}),
            " SPEC 123456789012  TEMP        -1    2080       1   32321 123456789\n");
}

}  // namespace
}  // namespace peltrix::test
