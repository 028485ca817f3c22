// The driver's field get and put (getfldq, putfldq) against getfld2 and
// putfld2: the same labels, values, file positions and file bytes, at every
// density, with -0.0, NaN and infinities, on text records, truncated files
// and records too large for the room.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "helpers.hpp"
#include "records/records.hpp"
#include "support/recfile.hpp"

namespace peltrix::test {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

using Get = Faulted (*)(std::int64_t, std::span<double>, std::int64_t, std::int64_t, std::int64_t, std::int64_t,
                        std::span<std::int64_t>, std::int64_t, bool&);
using Put = Faulted (*)(std::int64_t, std::span<double>, std::span<std::int64_t>, std::int64_t, Recpk2Notices&);

// getfldq as the driver's tile method calls it: -0.0 made +0.0 by the get.
Faulted get_quick(std::int64_t nf, std::span<double> g, std::int64_t kind, std::int64_t nstep, std::int64_t name,
                  std::int64_t level, std::span<std::int64_t> ibuf, std::int64_t maxpk, bool& ok) {
  return getfldq(nf, g, kind, nstep, name, level, ibuf, maxpk, ok);
}

// Values with everything the codecs treat apart: both zeros, NaN, infinities,
// subnormals, both signs.
std::vector<double> awkward(std::size_t n) {
  std::vector<double> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = 280.0 + 30.0 * std::sin(static_cast<double>(i) * 0.37) - (i % 7 == 0 ? 400.0 : 0.0);
  const double special[] = {-0.0, 0.0, nan, -nan, inf, -inf, 4.9e-324, -2.2e-310, -0.0};
  for (std::size_t k = 0; k < std::size(special) && 3 * k + 1 < n; ++k) v[3 * k + 1] = special[k];
  return v;
}

std::vector<Field> sample_fields() {
  std::vector<double> text(10);
  std::memcpy(text.data(), "A LABEL RECORD OF TEN WORDS, EIGHTY CHARACTERS, READ AND WRITTEN AS TEXT WORDS.", 80);
  std::vector<double> smooth(40 * 9);
  for (std::size_t i = 0; i < smooth.size(); ++i) smooth[i] = 250.0 + std::cos(static_cast<double>(i));
  return {
      Field{"GRID", 0, "ST", 1, 13, 5, 0, 1, awkward(65)},
      Field{"GRID", 1, "ST", 1, 13, 5, 0, 0, awkward(65)},
      Field{"GRID", 2, "ST", 1, 13, 5, 0, -1, awkward(65)},
      Field{"GRID", 3, "ST", 1, 40, 9, 0, 4, smooth},
      Field{"GRID", 4, "ST", 1, 40, 9, 0, 2, smooth},
      Field{"LABL", 0, "INFO", 0, 1, 1, 0, 1, text},
      Field{"SPEC", 5, "PHI", 500, 3, 1, 2, 2, {9.75, 1, 2, 3, 4, 5}},
      Field{"GRID", 6, "ST", 1, 1, 1, 0, 1, {-0.0}},
  };
}

// What one get returned: its ok, the label and the value bits.
struct Got {
  bool ok = false;
  std::vector<std::int64_t> label;
  std::vector<std::uint64_t> bits;
};

class QuickIo : public RecordTest {
 protected:

  // Every get on `path` until one fails, with the given routine.
  std::vector<Got> read_all(const std::string& path, Get get) {
    EXPECT_EQ(units::open(unit, path, units::Form::unformatted), 0);
    std::vector<Got> all;
    std::vector<std::int64_t> ibuf(8 + 4096, -1);
    for (;;) {
      std::vector<double> g(4096, 7.0);
      Got got;
      expect_none(get(unit, g, -1, -1, -1, -1, ibuf, 4096, got.ok));
      got.label.assign(ibuf.begin(), ibuf.begin() + 8);
      if (got.ok) {
        for (std::int64_t k = 0; k < label_nwds(ibuf); ++k) got.bits.push_back(bits(g[static_cast<std::size_t>(k)]));
      }
      all.push_back(got);
      if (!got.ok) break;
    }
    units::close(unit);
    return all;
  }

  // Puts every field to `path` with the given routine; returns the fields as
  // the routine left them.
  std::vector<std::vector<std::uint64_t>> write_all(const std::string& path, Put put) {
    EXPECT_EQ(units::open(unit, path, units::Form::unformatted), 0);
    std::vector<std::vector<std::uint64_t>> after;
    for (const Field& f : sample_fields()) {
      std::vector<std::int64_t> ibuf = label_words(f);
      const std::vector<std::int64_t> label = ibuf;
      ibuf.resize(8 + 4096, -1);
      std::vector<double> g = f.values;
      expect_none(put(unit, g, ibuf, 4096, notices));
      EXPECT_TRUE(std::equal(label.begin(), label.end(), ibuf.begin())) << "the caller's label";
      std::vector<std::uint64_t> b;
      for (double x : g) b.push_back(bits(x));
      after.push_back(b);
    }
    units::close(unit);
    return after;
  }

  static constexpr std::int64_t unit = 33;
  std::string path = dir.file("fields");
};

void expect_same(const std::vector<Got>& a, const std::vector<Got>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t r = 0; r < a.size(); ++r) {
    EXPECT_EQ(a[r].ok, b[r].ok) << r;
    EXPECT_EQ(a[r].label, b[r].label) << r;
    EXPECT_EQ(a[r].bits, b[r].bits) << r;
  }
}

TEST_F(QuickIo, GetReadsWhatGetfld2Reads) {
  write_fields(path, sample_fields(), 60);
  const auto slow = read_all(path, getfld2);
  const auto quick = read_all(path, get_quick);
  expect_same(slow, quick);
  ASSERT_EQ(quick.size(), sample_fields().size() + 1);
  // Density 1 reads -0.0 as +0.0; density 0 keeps it, and keeps NaN payloads.
  EXPECT_EQ(quick[0].bits[1], bits(0.0));
  EXPECT_EQ(quick[1].bits[1], bits(-0.0));
  EXPECT_EQ(quick[1].bits[10], bits(-nan));
}

// A caller that takes -0.0 as +0.0 itself gets the density 1 values as they
// are stored, and is told so; every other record as getfld2 gives it.
TEST_F(QuickIo, GetCanLeaveNegativeZeroToTheCaller) {
  write_fields(path, sample_fields(), 60);
  const auto slow = read_all(path, getfld2);
  EXPECT_EQ(units::open(unit, path, units::Form::unformatted), 0);
  std::vector<std::int64_t> ibuf(8 + 4096, -1);
  for (std::size_t r = 0; r + 1 < slow.size(); ++r) {
    std::vector<double> g(4096, 7.0);
    bool ok = false, left = false;
    expect_none(getfldq(unit, g, -1, -1, -1, -1, ibuf, 4096, ok, &left));
    ASSERT_TRUE(ok) << r;
    const bool whole = r == 0 || r == 2 || r == 7;  // density 1 and -1
    EXPECT_EQ(left, whole) << r;
    for (std::size_t k = 0; k < slow[r].bits.size(); ++k) {
      const std::uint64_t b = bits(g[k]);
      EXPECT_EQ(whole && b == bits(-0.0) ? bits(0.0) : b, slow[r].bits[k]) << r << " " << k;
    }
  }
  units::close(unit);
}

// A caller with rows for a record of its size gets the values of a record
// stored whole there, row by row, and g untouched; every other record as
// getfld2 gives it, in g.  With or without -0.0 left to the caller.
TEST_F(QuickIo, GetCanReadWholeValuesIntoRows) {
  write_fields(path, sample_fields(), 60);
  const auto slow = read_all(path, getfld2);
  for (bool leave : {false, true}) {
    EXPECT_EQ(units::open(unit, path, units::Form::unformatted), 0);
    std::vector<std::int64_t> ibuf(8 + 4096, -1);
    for (std::size_t r = 0; r + 1 < slow.size(); ++r) {
      std::vector<double> g(4096, 7.0);
      constexpr std::int64_t ni = 13, nj = 5, stride = ni + 3;
      std::vector<double> area(stride * nj + 1, 5.0);
      FieldRows rows{area.data() + 1, ni, stride, nj};
      bool ok = false, left = false;
      expect_none(getfldq(unit, g, -1, -1, -1, -1, ibuf, 4096, ok, leave ? &left : nullptr, nullptr, &rows));
      ASSERT_TRUE(ok) << r;
      const bool into_rows = r <= 2;  // the three 13 x 5 records stored whole
      EXPECT_EQ(rows.used, into_rows) << r;
      EXPECT_EQ(left, leave && (r == 0 || r == 2 || r == 7)) << r;  // density 1 and -1
      for (std::size_t k = 0; k < slow[r].bits.size(); ++k) {
        const std::size_t at = 1 + (k / ni) * stride + k % ni;
        const std::uint64_t b = bits(into_rows ? area[at] : g[k]);
        EXPECT_EQ(left && b == bits(-0.0) ? bits(0.0) : b, slow[r].bits[k]) << r << " " << k;
      }
      if (into_rows) {
        EXPECT_EQ(g[0], 7.0) << r;
        for (std::int64_t j = 0; j < nj; ++j) {
          for (std::int64_t i = ni; i < stride; ++i) EXPECT_EQ(area[1 + j * stride + i], 5.0) << r;
        }
      } else {
        EXPECT_EQ(area[1], 5.0) << r;
      }
    }
    units::close(unit);
  }
}

TEST_F(QuickIo, TruncatedRecordsFailAlike) {
  write_fields(path, sample_fields(), 60);
  const std::string whole = read_file(path);
  // Cut inside the first data record, inside the second label, and just
  // before the trailing count of the second data record.
  const std::size_t first_data = 72;
  const std::size_t second_label = first_data + 8 + 65 * 8;
  for (std::size_t cut : {first_data + 100, second_label + 30, second_label + 72 + 4 + 65 * 8 + 2}) {
    write_file(path, whole.substr(0, cut));
    expect_same(read_all(path, getfld2), read_all(path, get_quick));
  }
}

TEST_F(QuickIo, SearchByLabelSkipsAlike) {
  write_fields(path, sample_fields(), 60);
  for (const char* name : {"PHI", "ST"}) {
    std::vector<std::int64_t> a(8 + 4096), b(8 + 4096);
    std::vector<double> ga(4096), gb(4096);
    bool oka = false, okb = false;
    EXPECT_EQ(units::open(unit, path, units::Form::unformatted), 0);
    expect_none(getfld2(unit, ga, nc4to8("SPEC"), -1, nc4to8(name), -1, a, 4096, oka));
    units::close(unit);
    EXPECT_EQ(units::open(unit, path, units::Form::unformatted), 0);
    expect_none(getfldq(unit, gb, nc4to8("SPEC"), -1, nc4to8(name), -1, b, 4096, okb));
    units::close(unit);
    EXPECT_EQ(oka, okb) << name;
    EXPECT_TRUE(std::equal(a.begin(), a.begin() + 8, b.begin())) << name;
    EXPECT_EQ(0, std::memcmp(ga.data(), gb.data(), 6 * 8)) << name;
  }
}

TEST_F(QuickIo, PutWritesWhatPutfld2Writes) {
  const std::string other = dir.file("other");
  const auto slow = write_all(path, putfld2);
  const auto quick = write_all(other, [](std::int64_t nf, std::span<double> g, std::span<std::int64_t> ibuf,
                                         std::int64_t maxpk, Recpk2Notices& notes) {
    return putfldq(nf, g, ibuf, maxpk, notes);
  });
  EXPECT_EQ(read_file(path), read_file(other));
  // The field comes back as it reads back: at density 1 -0.0 is +0.0 (putfld2
  // leaves a density 1 field alone), packed fields as putfld2 leaves them.
  ASSERT_EQ(slow.size(), quick.size());
  for (std::size_t r = 0; r < slow.size(); ++r) {
    for (std::size_t k = 0; k < slow[r].size(); ++k) {
      const bool whole = r == 0 || r == 2 || r == 7;
      const std::uint64_t expect = whole && slow[r][k] == bits(-0.0) ? bits(0.0) : slow[r][k];
      EXPECT_EQ(quick[r][k], expect) << r << " " << k;
    }
  }
}

// A caller that knows its field holds no -0.0 gets the same record.
TEST_F(QuickIo, PutOfAFieldWithoutNegativeZeroSkipsTheScan) {
  std::vector<double> g = awkward(65);
  for (double& x : g) {
    if (std::signbit(x) && x == 0.0) x = 1.0;
  }
  const std::string other = dir.file("other");
  for (const std::string* p : {static_cast<const std::string*>(&path), &other}) {
    EXPECT_EQ(units::open(unit, *p, units::Form::unformatted), 0);
    std::vector<std::int64_t> ibuf = label_words(Field{"GRID", 0, "ST", 1, 13, 5, 0, 1, {}});
    ibuf.resize(8 + 4096, -1);
    std::vector<double> copy = g;
    if (p == &path) {
      expect_none(putfld2(unit, copy, ibuf, 4096, notices));
    } else {
      expect_none(putfldq(unit, copy, ibuf, 4096, notices, true));
    }
    units::close(unit);
  }
  EXPECT_EQ(read_file(path), read_file(other));
}

// A record larger than the room, or than the field, ends the run with the
// same lines and code whichever get reads it.
TEST_F(QuickIo, RecordBeyondTheRoomOrTheFieldEndsTheRunAlike) {
  struct Case {
    std::int64_t maxpk;
    std::size_t field;
    const char* line;
  };
  const Case cases[] = {{64, 4096, "BUFFER IS TOO SMALL"}, {4096, 64, "GETFLD2"}};
  write_fields(path, sample_fields(), 60);
  for (const Case& c : cases) {
    const std::string list_slow = dir.file("slow.lst"), list_quick = dir.file("quick.lst");
    auto body = [&](Get get, const std::string& listing) {
      listing_to(listing);
      EXPECT_EQ(units::open(unit, path, units::Form::unformatted), 0);
      std::vector<std::int64_t> ibuf(8 + 4096);
      std::vector<double> g(c.field);
      bool ok = false;
      or_end(get(unit, g, -1, -1, -1, -1, ibuf, c.maxpk, ok));
      std::exit(0);
    };
    EXPECT_EXIT(body(getfld2, list_slow), testing::ExitedWithCode(134), "");
    EXPECT_EXIT(body(get_quick, list_quick), testing::ExitedWithCode(134), "");
    EXPECT_NE(read_file(list_slow).find(c.line), std::string::npos) << c.line;
    EXPECT_EQ(read_file(list_slow), read_file(list_quick)) << c.line;
  }
}

}  // namespace
}  // namespace peltrix::test
