// The on-disk layout, the reader's search and its handling of damaged files,
// and the writer.

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <csignal>

#include "helpers.hpp"
#include "records/records.hpp"
#include "support/recfile.hpp"

namespace peltrix::test {
namespace {

// Checks records at the level of bytes: what recput leaves on disk, which pair recget finds and
// how both behave when a file is damaged or cannot be written. A record is a payload between two
// 4-byte counts, and a label record is followed by its data record. The tests build such files by
// hand or write them, connect them to one unit and search forward from the current position, or
// from the start when the unit number is negative. A damaged file ends a search quietly, while a
// refusal becomes a fault that ends the run.
constexpr std::int64_t unit = 31;

class RecordFile : public RecordTest {
 protected:
  std::string path = dir.file("records");

  // Gives the eight label words in order, with the seventh fixed at 0. The defaults describe two
  // values at density 1, which are stored as plain doubles without a header.
  static std::vector<std::int64_t> label(const char* kind, std::int64_t nstep, const char* name, std::int64_t level,
                                         std::int64_t ni = 2, std::int64_t nj = 1, std::int64_t npack = 1) {
    return {nc4to8(kind), nstep, nc4to8(name), level, ni, nj, 0, npack};
  }
  // A label and a data record of `ni` x `nj` doubles valued v, v+1, ...
  static std::string pair(std::vector<std::int64_t> lab, double v) {
    // The word count comes from the label, so kinds that count double are filled correctly: SPEC
    // with 1 x 1 gives 2 words. Since the words are raw doubles, the pair suits density 1.
    std::vector<std::int64_t> data(static_cast<std::size_t>(label_nwds(lab)));
    // Consecutive values let a test recognise a pair by its first value alone, such as 10.0 or
    // 20.0.
    for (auto& w : data) {
      std::memcpy(&w, &v, 8);
      v += 1.0;
    }
    return disk_label(std::move(lab)) + frame(bytes_of(data));
  }
  void open_file(const std::string& bytes) {
    write_file(path, bytes);
    EXPECT_EQ(units::open(unit, path, units::Form::unformatted), 0);
  }
  // The search on the open unit: ok, and the first data value when found.
  // A refusal ends the run, as the driver ends it.
  std::pair<bool, double> get(std::int64_t nf, const char* kind, std::int64_t nstep, std::int64_t name,
                              std::int64_t level) {
    // A zeroed buffer for each search makes words that were not read show up as 0. The room of 64
    // is the limit that the size tests work against.
    std::vector<std::int64_t> ibuf(8 + 64, 0);
    bool ok = false;
    or_end(recget(nf, kind == nullptr ? -1 : nc4to8(kind), nstep, name, level, ibuf, 64, ok));
    // Kept whether or not a match was found, because after a failed search the label words still
    // hold the last label read. A refusal ends the run before this point.
    last = ibuf;
    return {ok, ok ? real(ibuf[8]) : 0.0};
  }
  std::vector<std::int64_t> last;
};

TEST_F(RecordFile, GridPairBytesOnDisk) {
  std::vector<double> x(8192);
  // The values run from 0 to 96, which fixes the two header words checked at the end.
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<double>(i % 97);
  write_fields(path, {Field{"GRID", 5, "ST", 1, 128, 64, 0, 4, x}});
  const std::string bytes = read_file(path);
  // The data record holds 2 + 8192 / 4 = 2050 words, or 16400 bytes, and its two counts bring it
  // to 16408.
  ASSERT_EQ(bytes.size(), 72u + 16408u);
  // The count 64 is stored low byte first. "GRID" is padded with blanks to eight characters and
  // then reversed as a word, so the four blanks come first and the letters read DIRG.
  EXPECT_EQ(hex(bytes.substr(0, 12)), "40 00 00 00 20 20 20 20 44 49 52 47");
  // nstep, then the name reversed, level, ni, nj, kform, npack as plain words.
  EXPECT_EQ(bytes.substr(12, 8), bytes_of({5}));
  EXPECT_EQ(bytes.substr(20, 8), std::string("      TS"));
  EXPECT_EQ(bytes.substr(28, 40), bytes_of({1, 128, 64, 0, 4}));
  EXPECT_EQ(bytes.substr(68, 4), le32(64));
  EXPECT_EQ(bytes.substr(72, 4), le32(16400));  // 2 header words + 2048 packed words
  EXPECT_EQ(bytes.substr(72 + 4 + 16400, 4), le32(16400));
  EXPECT_EQ(bytes.substr(76, 16), bytes_of({static_cast<std::int64_t>(bits(0.0)), static_cast<std::int64_t>(bits(96.0))}));
}

TEST_F(RecordFile, TextRecordsAreByteReversedWordByWord) {
  const std::string text = "THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG 0123456789 abcdefghijklmnopqrstuvwxyz";
  std::vector<std::int64_t> ibuf = buffer(label("LABL", 0, "INFO", 0, 1, 1, 1), 10);
  // The text has 81 characters. Only 80 fit the ten words, so the final z is left out.
  std::memcpy(&ibuf[8], text.data(), 80);
  const std::vector<std::int64_t> before = ibuf;
  EXPECT_EQ(units::open(unit, path, units::Form::unformatted), 0);
  expect_none(recput(unit, ibuf));
  // The words are reversed on disk, yet the caller's copy must read the same after the call as
  // before it.
  EXPECT_EQ(ibuf, before) << "the caller's buffer is whole again";
  units::close(unit);

  const std::string bytes = read_file(path);
  ASSERT_EQ(bytes.size(), 72u + 88u);
  EXPECT_EQ(bytes.substr(72, 4), le32(80));
  for (std::size_t w = 0; w < 10; ++w) {
    std::string group = text.substr(w * 8, 8);
    EXPECT_EQ(bytes.substr(76 + w * 8, 8), std::string(group.rbegin(), group.rend())) << "word " << w;
  }

  // Read back in the first order.
  EXPECT_EQ(units::open(unit, path, units::Form::unformatted), 0);
  std::vector<std::int64_t> got(8 + 10, 0);
  bool ok = false;
  // The unit was closed and opened again, so this search starts at the first record. Comparing the
  // whole buffer covers label and text at once.
  expect_none(recget(unit, nc4to8("LABL"), -1, -1, -1, got, 10, ok));
  ASSERT_TRUE(ok);
  EXPECT_EQ(got, before);
}

TEST_F(RecordFile, EmptyDataRecordAndRepeatedWrites) {
  std::vector<std::int64_t> ibuf = label("GRID", 0, "ST", 1, 0, 0, 1);
  EXPECT_EQ(units::open(unit, path, units::Form::unformatted), 0);
  expect_none(recput(unit, ibuf));
  // Writing the same buffer twice also shows that the kind and name words are not left reversed:
  // if they were, the second label would differ from the first.
  expect_none(recput(unit, ibuf));
  units::close(unit);
  const std::string bytes = read_file(path);
  // An empty data record is still a record: two counts of 0 with nothing between them, 8 bytes in
  // all.
  const std::string one = disk_label(ibuf) + le32(0) + le32(0);
  EXPECT_EQ(bytes, one + one);
}

TEST_F(RecordFile, SearchByLabelWithWildcards) {
  // Two names have a special meaning in a search. They are words of characters, distinct from the
  // number -1, which as a name matches anything.
  const std::int64_t next = nc4to8("NEXT"), any = nc4to8("  -1"), st = nc4to8("ST"), pcp = nc4to8("PCP");
  // Step 5, PCP and level 1000 appear under both SPEC and GRID, so finding 30.0 rather than 20.0
  // proves that the kind was compared.
  open_file(pair(label("GRID", 0, "ST", 1), 10.0) + pair(label("SPEC", 5, "PCP", 1000, 1, 1), 20.0) +
            pair(label("GRID", 5, "PCP", 1000), 30.0) + pair(label("GRID", 6, "ST", 500), 40.0));
  struct Case {
    const char* kind;
    std::int64_t nstep, name, level;
    bool rewind;
    bool ok;
    double first;
  };
  const Case cases[] = {
      {nullptr, -1, -1, -1, true, true, 10.0},  // anything: the next pair
      {"GRID", 5, next, 1000, true, true, 10.0}, // "NEXT" ignores nstep and level
      {"GRID", 5, 0, 1000, true, true, 10.0},    // so does a name of 0
      {"SPEC", -1, -1, -1, true, true, 20.0},
      {"GRID", 5, any, 1000, true, true, 30.0},  // "  -1": any name, nstep and level still count
      {"GRID", 6, any, -1, true, true, 40.0},
      {"GRID", -1, st, 500, true, true, 40.0},
      {"GRID", 5, pcp, -1, true, true, 30.0},
      {"GRID", 7, -1, -1, true, false, 0.0},     // no such step
      {"FOUR", -1, -1, -1, true, false, 0.0},
  };
  for (const Case& c : cases) {
    // Every case here rewinds, so the expected value does not depend on how far the case before it
    // read.
    const auto [ok, first] = get(c.rewind ? -unit : unit, c.kind, c.nstep, c.name, c.level);
    EXPECT_EQ(ok, c.ok) << (c.kind ? c.kind : "any") << " " << c.nstep << " " << c.level;
    if (ok) {
      EXPECT_EQ(first, c.first) << (c.kind ? c.kind : "any") << " " << c.nstep << " " << c.level;
    }
  }
  // At the end of the file the buffer holds the last label read.
  EXPECT_EQ(last[0], nc4to8("GRID"));
  // The last case looks for FOUR, which is not in the file. It passes over all four pairs, and the
  // label left behind is that of the last one, step 6.
  EXPECT_EQ(last[1], 6);
}

TEST_F(RecordFile, SearchMovesForwardUnlessRewound) {
  open_file(pair(label("GRID", 1, "ST", 1), 10.0) + pair(label("GRID", 2, "ST", 1), 20.0) +
            pair(label("GRID", 3, "ST", 1), 30.0));
  EXPECT_EQ(get(unit, "GRID", 2, -1, -1), std::make_pair(true, 20.0));
  EXPECT_EQ(get(unit, nullptr, -1, -1, -1), std::make_pair(true, 30.0));
  // Step 1 lies before the position, so the search runs to the end of the file and fails. Only the
  // rewinding call after it can find the record.
  EXPECT_EQ(get(unit, "GRID", 1, -1, -1).first, false) << "behind the position";
  EXPECT_EQ(get(-unit, "GRID", 1, -1, -1), std::make_pair(true, 10.0));
  EXPECT_EQ(get(unit, nullptr, -1, -1, -1), std::make_pair(true, 20.0)) << "continues after the record read";
}

TEST_F(RecordFile, LevelsAboveTwoTo31ReadAsNegative) {
  // A level keeps its low 32 bits, read as a signed number: 4294967295 becomes -1, 2147483647 is
  // unchanged and 2147483648 becomes -2147483648.
  open_file(pair(label("GRID", 1, "ST", 4294967295), 10.0) + pair(label("GRID", 2, "ST", 2147483647), 20.0) +
            pair(label("GRID", 3, "ST", 2147483648), 30.0));
  // The -1 given as level is the wildcard here, so it is the check of the stored word that shows
  // the conversion.
  EXPECT_EQ(get(unit, "GRID", -1, -1, -1).first, true);
  EXPECT_EQ(last[3], -1);
  EXPECT_EQ(get(unit, "GRID", -1, -1, 2147483647).first, true);
  EXPECT_EQ(last[3], 2147483647);
  // The match succeeds with the negative number, so the key is compared with the converted level
  // and not with the one on disk.
  EXPECT_EQ(get(unit, "GRID", -1, -1, -2147483648).first, true);
  EXPECT_EQ(last[3], -2147483648);
}

TEST_F(RecordFile, LongerRecordsAreReadUpToTheirLabelsLength) {
  std::vector<std::int64_t> lab = label("GRID", 1, "ST", 1);
  std::vector<std::int64_t> extra_label = lab;
  extra_label.push_back(77);  // a 72-byte label record
  // Four words follow a label that announces 2 x 1 values. The reader should take 1.5 and 2.5 and
  // drop both 99s.
  std::vector<std::int64_t> data = {static_cast<std::int64_t>(bits(1.5)), static_cast<std::int64_t>(bits(2.5)), 99,
                                    99};
  std::vector<std::int64_t> rev = extra_label;
  reverse8(rev[0]);
  reverse8(rev[2]);
  open_file(frame(bytes_of(rev)) + frame(bytes_of(data)) + pair(label("GRID", 2, "ST", 1), 7.0));
  EXPECT_EQ(get(unit, nullptr, -1, -1, -1), std::make_pair(true, 1.5));
  EXPECT_EQ(real(last[9]), 2.5);
  EXPECT_EQ(last[10], 0) << "nothing past the announced length";
  // The unread rest of the long record must be skipped as well, or the next read would start in
  // the middle of it.
  EXPECT_EQ(get(unit, nullptr, -1, -1, -1), std::make_pair(true, 7.0));
}

TEST_F(RecordFile, DamagedFilesAreReadErrorsNeverCrashes) {
  const std::string good = pair(label("GRID", 1, "ST", 1), 1.0);
  const std::string lab = disk_label(label("GRID", 2, "ST", 1));
  const std::string data = bytes_of({static_cast<std::int64_t>(bits(5.0)), static_cast<std::int64_t>(bits(6.0))});
  struct Case {
    const char* what;
    std::string tail;
  };
  // Each tail breaks one rule of the format. For example, a data record of 16 bytes takes 24 with
  // its counts and is cut to 15, or its leading count says 16 and its trailing one 17.
  const Case cases[] = {
      {"label record shorter than 64 bytes", frame(std::string(56, 'x')) + frame(data)},
      {"label frame cut short", lab.substr(0, 40)},
      {"two stray bytes", std::string("\x01\x02", 2)},
      {"data frame cut short", lab + frame(data).substr(0, 15)},
      {"data record shorter than announced", lab + frame(data.substr(0, 8))},
      {"trailing count differs", lab + le32(16) + data + le32(17)},
      {"negative count", lab + le32(-16) + data + le32(-16)},
      {"absurd count", lab + le32(0x7ffffff0) + data + le32(16)},
      {"absurd count of a label", le32(0x7ffffff0) + std::string(64, '\0')},
      {"label only", lab},
  };
  for (const Case& c : cases) {
    // The intact pair in front shows that damage further on does not spoil what comes before it.
    open_file(good + c.tail);
    EXPECT_EQ(get(unit, nullptr, -1, -1, -1), std::make_pair(true, 1.0)) << c.what;
    // The result must be a plain "not found". A returned fault would go through or_end and end the
    // test program.
    EXPECT_FALSE(get(unit, nullptr, -1, -1, -1).first) << c.what;
    units::close(unit);
  }
  // Passing over a damaged data record stops the search too.
  open_file(lab + le32(16) + data + le32(99) + pair(label("GRID", 3, "ST", 1), 1.0));
  EXPECT_FALSE(get(unit, "GRID", 3, -1, -1).first);
}

TEST_F(RecordFile, OnlyTheMatchingRecordIsMeasuredAgainstTheRoom) {
  // 100 values, far beyond the room of 64, then one of exactly 64.
  open_file(pair(label("GRID", 1, "BIG", 1, 100, 1), 0.0) + pair(label("GRID", 2, "ST", 1, 64, 1), 3.0) +
            pair(label("GRID", 3, "ST", 1, 65, 1), 4.0));
  // The first pair does not match and is skipped in spite of its 100 words. The second fills the
  // room exactly, so 64 words in a room of 64 are accepted.
  EXPECT_EQ(get(unit, "GRID", -1, nc4to8("ST"), -1), std::make_pair(true, 3.0));

  const std::string lst = dir.file("listing");
  // The child goes on from the position the search above left, so it meets the third pair, whose
  // 65 words are one too many. The label line with step 3 confirms this.
  auto body = [&] {
    listing_to(lst);
    get(unit, "GRID", -1, -1, -1);
  };
  EXPECT_EXIT(body(), testing::ExitedWithCode(134), "");
  const auto lines = lines_of(read_file(lst));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "0GRID         3  ST       1    65     1     0     1      BUFFER IS TOO SMALL    64");
  EXPECT_EQ(lines[1], closing_line("RECGET", -1));
}

// The sign of a density does not count, so -40 is checked as 40 and exceeds the limit of 32.
TEST_F(RecordFile, BadDensityInAMatchingLabelEndsTheRun) {
  open_file(pair(label("GRID", 1, "ST", 1, 2, 1, -40), 0.0));
  EXPECT_EXIT(get(unit, nullptr, -1, -1, -1), testing::ExitedWithCode(134), "");
  // A label that does not match is never checked.
  open_file(pair(label("GRID", 1, "ST", 1, 2, 1, -40), 0.0) + pair(label("GRID", 2, "ST", 1), 8.0));
  EXPECT_EQ(get(unit, "GRID", 2, -1, -1), std::make_pair(true, 8.0));
}

TEST_F(RecordFile, UnwritableLabelEndsTheRun) {
  const std::string lst = dir.file("listing");
  auto body = [&] {
    listing_to(lst);
    std::vector<std::int64_t> ibuf = label("GRID", 0, "ST", 1, 2, 1, 1);
    ibuf.resize(10, 0);
    or_end(recput(55, ibuf));  // unit 55 is not connected
  };
  EXPECT_EXIT(body(), testing::ExitedWithCode(134), "");
  // The refusal has no label line of its own, so the closing line stands alone. Code -1 belongs to
  // the label record, and -2, in the next test, to the data record.
  EXPECT_EQ(lines_of(read_file(lst)), std::vector<std::string>{closing_line("RECPUT", -1)});
}

TEST_F(RecordFile, APairWhoseDataCannotBeWrittenIsWithdrawnWhole) {
  // Two small fields fit under the file size limit; the third one's label
  // does too, its data record does not.
  std::vector<Field> fields = {Field{"GRID", 1, "ST", 1, 4, 1, 0, 1, {1, 2, 3, 4}},
                               Field{"GRID", 2, "ST", 1, 4, 1, 0, 4, {1, 2, 3, 4}}};
  const std::string lst = dir.file("listing");
  auto body = [&] {
    listing_to(lst);
    // By default this signal kills a process that writes past its file size limit. Ignored, it
    // lets the write fail with an error that recput can report.
    std::signal(SIGXFSZ, SIG_IGN);
    EXPECT_EQ(units::open(unit, path, units::Form::unformatted), 0);
    std::vector<std::int64_t> ibuf(8 + 600, 0);
    // One buffer serves all the fields. Its first eight words are replaced by each label, and the
    // words behind them are room for the data.
    for (const Field& f : fields) {
      std::vector<std::int64_t> lab = label_words(f);
      std::copy(lab.begin(), lab.end(), ibuf.begin());
      std::vector<double> g = f.values;
      or_end(putfld2(unit, g, ibuf, 600, notices));
    }
    // Set after the first two pairs, which take 112 + 104 = 216 bytes. The third label brings the
    // file to 288, still below 1024, but its data record of 4008 bytes goes past it. The limit
    // holds for the child process only.
    const rlimit lim{1024, 1024};
    setrlimit(RLIMIT_FSIZE, &lim);
    std::vector<double> g(500, 1.0);
    std::vector<std::int64_t> lab = label_words(Field{"GRID", 3, "ST", 1, 500, 1, 0, 1, {}});
    std::copy(lab.begin(), lab.end(), ibuf.begin());
    or_end(putfld2(unit, g, ibuf, 600, notices));
  };
  EXPECT_EXIT(body(), testing::ExitedWithCode(134), "");
  EXPECT_EQ(lines_of(read_file(lst)), std::vector<std::string>{closing_line("RECPUT", -2)});
  bool complete = false;
  const std::vector<Field> back = read_fields(path, 60, &complete);
  EXPECT_TRUE(complete) << "the file ends after a whole pair";
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[1].nstep, 2);
  EXPECT_EQ(back[1].values, (std::vector<double>{1, 2, 3, 4}));
  // Exactly the two whole pairs remain. The third label was already written, so it must have been
  // taken off the file again: 72 bytes more would mean a label without data. The second data
  // record has 2 header words and 1 packed word, 24 bytes.
  EXPECT_EQ(read_file(path).size(), 2u * 72 + (8 + 32) + (8 + 24));
}

}  // namespace
}  // namespace peltrix::test
