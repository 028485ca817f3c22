// Bit layout of packed codes.

#include <gtest/gtest.h>

#include "helpers.hpp"
#include "records/machtyp.hpp"
#include "records/records.hpp"

namespace peltrix::test {
namespace {

class BitPacking : public RecordTest {};

struct LayoutCase {
  std::int64_t nbits;
  std::vector<std::int64_t> codes;
  std::vector<std::uint64_t> words;
};

TEST_F(BitPacking, LayoutTable) {
  const LayoutCase cases[] = {
      // 16 bits, 4 codes: from the most significant field 1, 2, 3, 4.
      {16, {1, 2, 3, 4}, {(1ull << 48) + (2ull << 32) + (3ull << 16) + 4}},
      // 21 bits: 5 in bits 32..52, 6 in bits 0..20, the rest zero.
      {21, {5, 6}, {(5ull << 32) + 6}},
      // 32 bits: only 31 bits of a code survive.
      {32, {4294967295, 7}, {(2147483647ull << 32) + 7}},
      // 10 bits, 7 codes: the seventh alone in bits 52..61 of the second word.
      {10,
       {1, 2, 3, 4, 5, 6, 7},
       {(1ull << 52) + (2ull << 42) + (3ull << 32) + (4ull << 20) + (5ull << 10) + 6, 7ull << 52}},
      // 8 bits, 4 codes: the high half only.
      {8, {0xA1, 0xB2, 0xC3, 0xD4}, {0xA1B2C3D400000000ull}},
      // 12 bits (density 5): two per half, the top 8 bits of each half zero.
      {12, {0xFFF, 1, 2, 0xFFF}, {(0xFFFull << 44) + (1ull << 32) + (2ull << 12) + 0xFFF}},
      // 2 bits: 16 per half; a code too wide keeps its low bits.
      {2, {3, 0, 1, 6}, {(3ull << 62) + (1ull << 58) + (2ull << 56)}},
  };
  for (const LayoutCase& c : cases) {
    const auto n = static_cast<std::int64_t>(c.codes.size());
    std::vector<std::int64_t> pak(c.words.size() + 1, -1);
    expect_none(sbytesb(pak, c.codes, c.nbits, n));
    for (std::size_t w = 0; w < c.words.size(); ++w) {
      EXPECT_EQ(static_cast<std::uint64_t>(pak[w]), c.words[w]) << "nbits " << c.nbits << " word " << w;
    }
    EXPECT_EQ(pak.back(), -1) << "nbits " << c.nbits << ": a word after the run was written";

    // Unpacking gives the masked codes back and writes exactly n of them.
    std::vector<std::int64_t> back(c.codes.size() + 1, -7);
    expect_none(gbytesb(pak, back, c.nbits, n));
    const std::uint64_t mask = (1ull << (c.nbits < 31 ? c.nbits : 31)) - 1;
    for (std::size_t k = 0; k < c.codes.size(); ++k) {
      EXPECT_EQ(back[k], static_cast<std::int64_t>(static_cast<std::uint64_t>(c.codes[k]) & mask))
          << "nbits " << c.nbits << " code " << k;
    }
    EXPECT_EQ(back.back(), -7) << "nbits " << c.nbits << ": a code after idim was written";
  }
}

TEST_F(BitPacking, LongRunsRoundTripAtEveryWidth) {
  for (std::int64_t nbits = 2; nbits <= 32; ++nbits) {
    const std::int64_t npack64 = 2 * (32 / nbits);
    const std::int64_t mask = (std::int64_t{1} << (nbits < 31 ? nbits : 31)) - 1;
    const std::int64_t n = 5 * npack64 + npack64 / 2 + 1;  // ends in a partial word
    std::vector<std::int64_t> codes(static_cast<std::size_t>(n));
    for (std::int64_t k = 0; k < n; ++k) codes[static_cast<std::size_t>(k)] = (k * 2654435761) & mask;
    std::vector<std::int64_t> pak(static_cast<std::size_t>((n + npack64 - 1) / npack64));
    expect_none(sbytesb(pak, codes, nbits, n));
    std::vector<std::int64_t> back(static_cast<std::size_t>(n));
    expect_none(gbytesb(pak, back, nbits, n));
    EXPECT_EQ(back, codes) << "nbits " << nbits;
  }
}

TEST_F(BitPacking, NothingHappensForAnEmptyRun) {
  std::vector<std::int64_t> pak = {-1, -1};
  std::vector<std::int64_t> codes = {5, 5};
  expect_none(sbytesb(pak, codes, 16, 0));
  expect_none(gbytesb(pak, codes, 16, 0));
  EXPECT_EQ(pak, (std::vector<std::int64_t>{-1, -1}));
  EXPECT_EQ(codes, (std::vector<std::int64_t>{5, 5}));
}

TEST_F(BitPacking, IllegalWidthsAndMachineTypesEndTheRun) {
  const std::string lst = dir.file("listing");
  struct Case {
    bool pack;
    std::int64_t nbits;
    std::int64_t machine;
    const char* line;
  };
  const Case cases[] = {
      {true, 33, 1, "0*** ERROR *** SBYTESB: NBITS > 32 IS ILLEGAL."},
      {false, 33, 1, "0*** ERROR *** GBYTESB: NBITS > 32 IS ILLEGAL."},
      {true, 16, 3, "0*** ERROR *** SBYTESB: ILLEGAL MACHINE TYPE."},
      {false, 16, 0, "0*** ERROR *** GBYTESB: ILLEGAL MACHINE TYPE."},
      {true, 0, 1, "0*** ERROR *** SBYTESB: NBITS < 1 IS ILLEGAL."},
  };
  for (const Case& c : cases) {
    std::remove(lst.c_str());
    auto body = [&] {
      listing_to(lst);
      machtyp.machine = c.machine;
      std::vector<std::int64_t> pak(4), codes(4, 1);
      if (c.pack) {
        or_end(sbytesb(pak, codes, c.nbits, 4));
      } else {
        or_end(gbytesb(pak, codes, c.nbits, 4));
      }
    };
    EXPECT_EXIT(body(), testing::ExitedWithCode(134), "");
    // The abnormal end follows the message directly, with no closing line.
    EXPECT_EQ(lines_of(read_file(lst)), std::vector<std::string>{c.line});
  }
}

TEST_F(BitPacking, QuantiserRefusesWidthsOutside2To32) {
  const std::string lst = dir.file("listing");
  for (auto [nbits, code] : {std::pair<std::int64_t, std::int64_t>{33, -1}, {1, -2}, {0, -2}}) {
    std::remove(lst.c_str());
    auto body = [&] {
      listing_to(lst);
      std::vector<double> x(4, 1.0);
      std::vector<std::int64_t> ix(4), pak(4);
      double xmin = 0, xmax = 0;
      or_end(pactol(x, ix, pak, 4, nbits, xmin, xmax, 1));
    };
    EXPECT_EXIT(body(), testing::ExitedWithCode(134), "");
    const auto lines = lines_of(read_file(lst));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], closing_line("PACTOL", code));
  }
}

}  // namespace
}  // namespace peltrix::test
