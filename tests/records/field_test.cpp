// Field get and put: round trips, the caller's label, and fields that do not
// fit the caller's arrays.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "driver/icom.hpp"
#include "helpers.hpp"
#include "records/records.hpp"
#include "support/recfile.hpp"

namespace peltrix::test {
namespace {

// Writes labelled fields to a unit, searches for them again and compares values, labels and raw
// file bytes. In a search a negative unit number rewinds first, and a key of -1 matches anything.
// A routine that refuses returns a fault as a value. Where a test wants the run to end, it passes
// that fault to or_end inside a child process, and the parent then checks the exit code and the
// listing file the child left behind.
constexpr std::int64_t unit = 32;

// The path lies in the fixture's own directory, so a test can write, reopen or measure the file
// without meeting the records of another test.
class FieldIo : public RecordTest {
 protected:
  std::string path = dir.file("fields");
};

TEST_F(FieldIo, WrittenFilesReadBackAsWritten) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The sine argument runs from 0 to about 8.19, more than one full period, so the values span
  // nearly the whole of 210 to 290. That span of 80 is what the packing error further down is
  // worked out from.
  std::vector<double> smooth(128 * 64);
  for (std::size_t i = 0; i < smooth.size(); ++i) smooth[i] = 250.0 + 40.0 * std::sin(static_cast<double>(i) * 0.001);
  std::vector<double> text(10);
  // A text record holds 10 words of 8 characters, so exactly 80 bytes are copied into the 10
  // doubles. They only carry the bytes and are never used as numbers.
  std::memcpy(text.data(), "SURFACE AIR TEMPERATURE, DAILY MEAN, FROM THE SAMPLE RUN OF A TEST.............", 80);
  // The records cover raw values with special cases, three packing densities over the same data, a
  // SPEC record of 2 x 3 values and a text record. The odd density 7 is there because it is not
  // written as asked.
  const std::vector<Field> fields = {
      Field{"GRID", 0, "ST", 1, 4, 1, 0, 1, {1.5, -0.0, inf, nan}},
      Field{"GRID", 1, "ST", 1, 128, 64, 0, 4, smooth},
      Field{"GRID", 2, "ST", 1, 128, 64, 0, 2, smooth},
      Field{"GRID", 3, "ST", 1, 128, 64, 0, 7, smooth},
      Field{"SPEC", 4, "PHI", 500, 3, 1, 2, 2, {9.75, 1, 2, 3, 4, 5}},
      Field{"LABL", 0, "INFO", 0, 1, 1, 0, 1, text},
  };
  // The comparison below uses what write_fields returns rather than the input, since names are
  // padded to four characters, a density may change and packing rounds the values.
  const std::vector<Field> written = write_fields(path, fields, 60);
  bool complete = false;
  const std::vector<Field> back = read_fields(path, 60, &complete);
  EXPECT_TRUE(complete);
  ASSERT_EQ(back.size(), fields.size());
  for (std::size_t r = 0; r < back.size(); ++r) {
    EXPECT_EQ(back[r].kind, written[r].kind) << r;
    EXPECT_EQ(back[r].name, written[r].name) << r;
    EXPECT_EQ(back[r].nstep, fields[r].nstep) << r;
    EXPECT_EQ(back[r].level, fields[r].level) << r;
    EXPECT_EQ(back[r].npack, written[r].npack) << r;
    ASSERT_EQ(back[r].values.size(), written[r].values.size()) << r;
    for (std::size_t i = 0; i < back[r].values.size(); ++i) {
      // Comparing bit patterns lets the NaN match itself and would tell 0.0 from -0.0. A plain ==
      // does neither.
      ASSERT_EQ(bits(back[r].values[i]), bits(written[r].values[i])) << "record " << r << " value " << i;
    }
  }
  EXPECT_EQ(back[0].name, "ST  ");
  // Density 7 was asked for, but the record on disk carries 4.
  EXPECT_EQ(back[3].npack, 4);
  // Density 1 keeps every value bit for bit but negative zero.
  EXPECT_EQ(bits(back[0].values[1]), 0u);
  EXPECT_EQ(back[0].values[2], inf);
  EXPECT_TRUE(std::isnan(back[0].values[3]));
  // Packed fields: within half a step of the original.
  for (std::size_t i = 0; i < smooth.size(); ++i) {
    // Density 4 gives 16 bits to a value, so 65535 steps cover a span of at most 80. One step is
    // about 0.00122 and the rounding error at most about 0.00061. The last factor leaves a little
    // slack for floating-point arithmetic.
    ASSERT_LE(std::fabs(back[1].values[i] - smooth[i]), 0.5 * 80.0 / 65535.0 * 1.0000001) << i;
  }
  // The first value of a SPEC record is stored outside the packed words, so it comes back exactly
  // even at density 2.
  EXPECT_EQ(back[4].values[0], 9.75);
  EXPECT_EQ(std::memcmp(back[5].values.data(), text.data(), 80), 0);
}

TEST_F(FieldIo, PutKeepsTheCallersLabel) {
  std::vector<double> g = {1.0, 2.0, 3.0, 4.0, 5.0};
  std::vector<std::int64_t> ibuf = buffer({nc4to8("GRID"), 7, nc4to8("ST"), 1, 5, 1, 0, 7}, 20);
  // Copied before the call, because putfld2 works in ibuf itself and the label must be compared
  // with its earlier state.
  const std::vector<std::int64_t> label(ibuf.begin(), ibuf.begin() + 8);
  EXPECT_EQ(units::open(unit, path, units::Form::unformatted), 0);
  expect_none(putfld2(unit, g, ibuf, 20, notices));
  units::close(unit);
  EXPECT_EQ(std::vector<std::int64_t>(ibuf.begin(), ibuf.begin() + 8), label) << "still density 7";
  // The data words written are in the buffer: header, then 2 packed words.
  const std::string bytes = read_file(path);
  // The label record takes 4 + 64 + 4 = 72 bytes. Five values at 4 per word need 2 packed words,
  // which with the 2 header words make 32 bytes between two 4-byte counts.
  ASSERT_EQ(bytes.size(), 72u + 8 + 32);
  // Byte 60 is the eighth label word: 4 bytes of count, then seven words of 8 bytes. The file says
  // 4 while the caller's label still says 7.
  EXPECT_EQ(bytes.substr(60, 8), bytes_of({4})) << "written with density 4";
  EXPECT_EQ(bytes.substr(76, 32), bytes_of(std::vector<std::int64_t>(ibuf.begin() + 8, ibuf.begin() + 12)));
}

TEST_F(FieldIo, NoMatchLeavesTheFieldAlone) {
  write_fields(path, {Field{"GRID", 1, "ST", 1, 2, 1, 0, 1, {1, 2}}}, 60);
  EXPECT_EQ(units::open(unit, path, units::Form::unformatted), 0);
  std::vector<double> g = {-5, -5, -5};
  std::vector<std::int64_t> ibuf(8 + 10, 0);
  // Starts as true so that the check below proves the search cleared it.
  bool ok = true;
  expect_none(getfld2(unit, g, nc4to8("GRID"), 2, -1, -1, ibuf, 10, ok));
  EXPECT_FALSE(ok);
  EXPECT_EQ(g, (std::vector<double>{-5, -5, -5}));
  // The label area of ibuf is overwritten even when the search fails, so a caller cannot count on
  // its old label afterwards. The field g is what stays untouched.
  EXPECT_EQ(ibuf[1], 1) << "the last label read";
}

TEST_F(FieldIo, TheDriversBufferTakesTheFirstGridRecord) {
  // 770 x 384 is 295680 values, stored at density 1. Each is a whole number that a double holds
  // exactly, so the last one can be compared with ==.
  std::vector<double> x(770 * 384);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<double>(i);
  write_fields(path,
               {Field{"CHAR", 0, "NOTE", 0, 1, 1, 0, 1, {0.0}}, Field{"GRID", 9, "LON", 1, 770, 384, 0, 1, x}}, 60);
  EXPECT_EQ(units::open(1, path, units::Form::unformatted), 0);
  std::vector<double> g(static_cast<std::size_t>(maxx), 0.0);
  bool ok = false;
  // The search has to pass over the CHAR record to reach the first GRID one. It reads into the
  // shared icom buffer, whose label words are checked next.
  expect_none(getfld2(-1, g, nc4to8("GRID"), -1, -1, -1, icom, maxx, ok));
  ASSERT_TRUE(ok);
  EXPECT_EQ(icom[1], 9);
  EXPECT_EQ(icom[4], 770);
  EXPECT_EQ(g[770 * 384 - 1], 770.0 * 384 - 1);
  // The element just past the field keeps its initial 0.0, so nothing is unpacked beyond the
  // announced length.
  EXPECT_EQ(g[770 * 384], 0.0);
}

TEST_F(FieldIo, RecordAnnouncingMoreValuesThanTheFieldHoldsIsRefused) {
  // 300 values at density 32 take 12 data words: the record fits the
  // buffer, its values do not fit a field of 100.
  write_file(path, disk_label({nc4to8("GRID"), 1, nc4to8("ST"), 1, 300, 1, 0, 32}) +
                       frame(bytes_of(std::vector<std::int64_t>(12, 0))));
  const std::string lst = dir.file("listing");
  // EXPECT_EXIT runs this in a child process. The units it connects and the buffers it changes
  // stay there, and only the exit code and the files reach the parent.
  auto body = [&] {
    listing_to(lst);
    EXPECT_EQ(units::open(unit, path, units::Form::unformatted), 0);
    std::vector<double> g(100, 0.0);
    std::vector<std::int64_t> buf(8 + 64, 0);
    bool ok = false;
    or_end(getfld2(unit, g, -1, -1, -1, -1, buf, 64, ok));
  };
  EXPECT_EXIT(body(), testing::ExitedWithCode(134), "");
  const auto lines = lines_of(read_file(lst));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], " GRID         1  ST           1     300       1       0      32");
  EXPECT_EQ(lines[1], closing_line("GETFLD2", -1));
}

TEST_F(FieldIo, LabelAnnouncingMoreValuesThanTheFieldHoldsIsNotWritten) {
  const std::string lst = dir.file("listing");
  auto body = [&] {
    listing_to(lst);
    EXPECT_EQ(units::open(unit, path, units::Form::unformatted), 0);
    std::vector<double> g(100, 1.0);
    // The buffer has room for all 8192 values that the label announces, so the field of 100 is the
    // only thing that can cause the refusal.
    std::vector<std::int64_t> ibuf = buffer({nc4to8("GRID"), 1, nc4to8("ST"), 1, 128, 64, 0, 4}, 8192);
    or_end(putfld2(unit, g, ibuf, 8192, notices));
  };
  EXPECT_EXIT(body(), testing::ExitedWithCode(134), "");
  const auto lines = lines_of(read_file(lst));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], " GRID         1  ST           1     128      64       0       4");
  EXPECT_EQ(lines[1], closing_line("PUTFLD2", -1));
  EXPECT_EQ(read_file(path).size(), 0u) << "nothing written";
}

TEST_F(FieldIo, TheRoomNeverExceedsTheBuffer) {
  write_fields(path, {Field{"GRID", 1, "ST", 1, 20, 1, 0, 1, std::vector<double>(20, 1.0)}}, 60);
  const std::string lst = dir.file("listing");
  // The caller claims room for 1000 words in a buffer with room for 10.
  auto get = [&] {
    listing_to(lst);
    EXPECT_EQ(units::open(unit, path, units::Form::unformatted), 0);
    std::vector<double> g(20);
    std::vector<std::int64_t> ibuf(8 + 10);
    bool ok = false;
    or_end(getfld2(unit, g, -1, -1, -1, -1, ibuf, 1000, ok));
  };
  EXPECT_EXIT(get(), testing::ExitedWithCode(134), "");
  auto lines = lines_of(read_file(lst));
  ASSERT_EQ(lines.size(), 2u);
  // The number printed is the room really used: 10, the words behind the label in ibuf, and not
  // the 1000 the caller passed. The record needs 20 words at density 1.
  EXPECT_EQ(lines[0].substr(lines[0].size() - 26), " BUFFER IS TOO SMALL    10");
  EXPECT_EQ(lines[1], closing_line("RECGET", -1));

  // The listing is opened for appending. Without this removal the second run would add its two
  // lines to the first two, and the count of 2 below would fail.
  std::remove(lst.c_str());
  auto put = [&] {
    listing_to(lst);
    EXPECT_EQ(units::open(unit, path, units::Form::unformatted), 0);
    std::vector<double> g(20, 1.0);
    std::vector<std::int64_t> ibuf = buffer({nc4to8("GRID"), 1, nc4to8("ST"), 1, 20, 1, 0, 1}, 10);
    or_end(putfld2(unit, g, ibuf, 1000, notices));
  };
  EXPECT_EXIT(put(), testing::ExitedWithCode(134), "");
  lines = lines_of(read_file(lst));
  ASSERT_EQ(lines.size(), 2u);
  // On the way out the same false claim is caught while packing, before anything goes to the unit,
  // hence the packer's name in the closing line.
  EXPECT_EQ(lines[1], closing_line("RECPK2", -2));
}

// Below the driver a refusal is a value: the routine's name, code and
// listing lines come back, nothing is written on the listing and the run
// goes on (the tests above end the run with them, as the driver does).
TEST_F(FieldIo, RefusalsComeBackWithTheirLinesAndLeaveTheListingAlone) {
  // Two pairs: the first is well formed but announces 300 values in 12 words, the second announces
  // density 40. Searching for step 2 skips the first and reaches the second.
  write_file(path, disk_label({nc4to8("GRID"), 1, nc4to8("ST"), 1, 300, 1, 0, 32}) +
                       frame(bytes_of(std::vector<std::int64_t>(12, 0))) +
                       disk_label({nc4to8("GRID"), 2, nc4to8("ST"), 1, 2, 1, 0, 40}) + frame(bytes_of({0, 0})));
  const std::string lst = dir.file("listing");
  ASSERT_EQ(units::open_append(6, lst, units::Form::formatted), 0);
  EXPECT_EQ(units::open(unit, path, units::Form::unformatted), 0);
  std::vector<double> g(100, 1.0);
  std::vector<std::int64_t> ibuf(8 + 64, 0);
  const std::vector<std::int64_t> too_big = {nc4to8("GRID"), 1, nc4to8("ST"), 1, 128, 64, 0, 4};
  struct Case {
    const char* what;
    std::function<Faulted()> call;
    const char* routine;
    std::int64_t code;
    const char* first_line;
  };
  bool ok = true;
  // The reading cases pass -unit, so each starts at the top of the file whatever the case before
  // it read. The writing cases build a new buffer per call, as packing may change it.
  const Case cases[] = {
      {"more values than the field", [&] { return getfld2(-unit, g, -1, -1, -1, -1, ibuf, 64, ok); }, "GETFLD2", -1,
       " GRID         1  ST           1     300       1       0      32\n"},
      {"more words than the room", [&] { return getfld2(-unit, g, -1, -1, -1, -1, ibuf, 8, ok); }, "RECGET", -1,
       "0GRID         1  ST       1   300     1     0    32      BUFFER IS TOO SMALL     8\n"},
      {"a density beyond 32", [&] { return getfld2(-unit, g, -1, 2, -1, -1, ibuf, 64, ok); }, "LBLCHK", -1,
       " GRID         2  ST       1     2     1     0    40\n"},
      {"a label beyond the field",
       [&] {
         std::vector<std::int64_t> b = buffer(too_big, 8192);
         return putfld2(unit, g, b, 8192, notices);
       },
       "PUTFLD2", -1, " GRID         1  ST           1     128      64       0       4\n"},
      {"packed words beyond the room",
       [&] {
         // Here the field is large enough, so the check on the field passes. 8192 values at
         // density 4 need 2 + 2048 words, which do not fit in 100.
         std::vector<double> big(8192, 1.0);
         std::vector<std::int64_t> b = buffer(too_big, 8192);
         return recpk2(b, 100, big, notices);
       },
       "RECPK2", -2, " GRID         1  ST           1     128      64       0       4\n"},
  };
  for (const Case& c : cases) {
    const Faulted f = c.call();
    ASSERT_TRUE(f) << c.what;
    EXPECT_EQ(f->routine, c.routine) << c.what;
    EXPECT_EQ(f->code, c.code) << c.what;
    EXPECT_EQ(f->ending, Fault::Ending::closing) << c.what;
    // The fault carries just the label line. The closing line seen in the tests above is added
    // when the run is ended with it.
    ASSERT_EQ(f->lines.size(), 1u) << c.what;
    EXPECT_EQ(f->lines[0], c.first_line) << c.what;
  }
  EXPECT_EQ(read_file(lst), "") << "nothing on the listing";
}

}  // namespace
}  // namespace peltrix::test
