#include "platform/units.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <thread>
#include <vector>

#include "support/testsupport.hpp"

namespace peltrix {
namespace {

using test::file_exists;
using test::read_file;
using test::TempDir;
using test::write_file;
using units::Form;
using units::Status;

std::string frame(const std::string& payload, std::int32_t lead, std::int32_t trail) {
  std::string s(4, '\0');
  std::memcpy(s.data(), &lead, 4);
  s += payload;
  std::string t(4, '\0');
  std::memcpy(t.data(), &trail, 4);
  return s + t;
}
std::string frame(const std::string& payload) {
  auto n = static_cast<std::int32_t>(payload.size());
  return frame(payload, n, n);
}

class Units : public testing::Test {
 protected:
  void TearDown() override { units::reset(); }
  TempDir dir;
};

TEST_F(Units, RecordsRoundTripWithTheirFraming) {
  const std::string path = dir.file("rec");
  EXPECT_EQ(units::open(30, path, Form::unformatted), 0);
  std::vector<char> big(200000);
  for (std::size_t k = 0; k < big.size(); ++k) big[k] = static_cast<char>(k * 7);
  ASSERT_TRUE(units::write_record(30, "abcdefgh", 8));
  ASSERT_TRUE(units::write_record(30, big.data(), static_cast<std::int64_t>(big.size())));
  ASSERT_TRUE(units::write_record(30, nullptr, 0));
  EXPECT_EQ(read_file(path).substr(0, 16), frame("abcdefgh"));

  units::rewind(30);
  char small[8];
  std::vector<char> back(big.size());
  EXPECT_EQ(units::read_record(30, small, 8), Status::ok);
  EXPECT_EQ(std::string(small, 8), "abcdefgh");
  EXPECT_EQ(units::read_record(30, back.data(), static_cast<std::int64_t>(back.size())), Status::ok);
  EXPECT_EQ(back, big);
  EXPECT_EQ(units::read_record(30, nullptr, 0), Status::ok);
  EXPECT_EQ(units::read_record(30, small, 8), Status::end);

  // A longer record is read in part and the rest passed over; a shorter one is an error.
  units::rewind(30);
  EXPECT_EQ(units::read_record(30, small, 4), Status::ok);
  EXPECT_EQ(units::skip_record(30), Status::ok);
  EXPECT_EQ(units::read_record(30, small, 8), Status::error);
}

// A look at the bytes ahead leaves them to the next read, on a pipe too,
// wherever they stand (already buffered, beyond the buffer, after a record
// read straight into the caller's memory), and says how many there were at
// the end.
TEST_F(Units, PeekLeavesTheBytesToTheNextRead) {
  const std::string big(70000, 'x');
  const std::string bytes = frame("first") + frame(big) + frame("next");
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::thread writer([&] {
    (void)!::write(fds[1], bytes.data(), bytes.size());
    ::close(fds[1]);
  });
  EXPECT_TRUE(units::attach(31, fds[0], "pipe", Form::unformatted));
  char ahead[16] = {};
  EXPECT_EQ(units::peek(31, ahead, 9), 9u);
  EXPECT_EQ(std::string(ahead, 9), frame("first").substr(0, 9));
  char small[8] = {};
  EXPECT_EQ(units::read_record(31, small, 5), Status::ok);
  EXPECT_EQ(std::string(small, 5), "first");
  EXPECT_EQ(units::peek(31, ahead, 6), 6u);
  EXPECT_EQ(std::string(ahead, 6), frame(big).substr(0, 6));
  std::vector<char> back(big.size());
  EXPECT_EQ(units::read_record(31, back.data(), static_cast<std::int64_t>(back.size())), Status::ok);
  EXPECT_EQ(std::string(back.begin(), back.end()), big);
  EXPECT_EQ(units::peek(31, ahead, 16), 12u);
  EXPECT_EQ(std::string(ahead, 12), frame("next"));
  EXPECT_EQ(units::read_record(31, small, 4), Status::ok);
  EXPECT_EQ(std::string(small, 4), "next");
  EXPECT_EQ(units::peek(31, ahead, 16), 0u);
  EXPECT_EQ(units::read_record(31, small, 4), Status::end);
  writer.join();
}

// A record spread over rows gets the bytes a plain read gets, row by row,
// whatever part of it is already buffered, however many rows it has (more
// than one system call takes), and leaves the bytes between the rows alone;
// read a group of rows at a time, it hands over each group as it arrives.
TEST_F(Units, RecordsReadIntoRowsMatchPlainReads) {
  struct Case {
    const char* what;
    std::size_t row, gap, nrows;
  };
  const Case cases[] = {
      {"a few wide rows", 6000, 8, 40},
      {"many narrow rows", 16, 8, 5000},
      {"rows without gaps", 1000, 0, 300},
      {"a small record", 24, 16, 3},
  };
  for (const Case& c : cases) {
    const std::string path = dir.file("rows");
    EXPECT_EQ(units::open(36, path, Form::unformatted), 0);
    std::vector<char> data(c.row * c.nrows);
    for (std::size_t k = 0; k < data.size(); ++k) data[k] = static_cast<char>(k * 13 + k / 251);
    ASSERT_TRUE(units::write_record(36, "label", 5));
    ASSERT_TRUE(units::write_record(36, data.data(), static_cast<std::int64_t>(data.size())));
    ASSERT_TRUE(units::write_record(36, "next", 4));
    units::rewind(36);

    const std::size_t stride = c.row + c.gap;
    std::vector<char> rows(stride * c.nrows, '#');
    char label[5];
    ASSERT_EQ(units::read_record(36, label, 5), Status::ok) << c.what;  // buffers the start of the next record
    ASSERT_EQ(units::read_record_rows(36, rows.data(), static_cast<std::int64_t>(c.row),
                                      static_cast<std::int64_t>(stride), static_cast<std::int64_t>(c.nrows)),
              Status::ok)
        << c.what;
    for (std::size_t r = 0; r < c.nrows; ++r) {
      ASSERT_EQ(std::memcmp(rows.data() + r * stride, data.data() + r * c.row, c.row), 0) << c.what << ", row " << r;
      ASSERT_EQ(std::string(rows.data() + r * stride + c.row, c.gap), std::string(c.gap, '#')) << c.what;
    }
    char next[4];
    EXPECT_EQ(units::read_record(36, next, 4), Status::ok) << c.what;
    EXPECT_EQ(std::string(next, 4), "next") << c.what;

    // Read again a few rows at a time: each group is handed over in order,
    // already in place.
    struct Seen {
      const std::vector<char>* data;
      const std::vector<char>* rows;
      std::size_t row, stride, next = 0;
      bool right = true;
    } seen{&data, &rows, c.row, stride};
    auto call = [](void* context, void* first, std::int64_t n) {
      Seen& v = *static_cast<Seen*>(context);
      const auto at = static_cast<std::size_t>(static_cast<const char*>(first) - v.rows->data()) / v.stride;
      v.right = v.right && at == v.next;
      for (std::size_t r = at; r < at + static_cast<std::size_t>(n); ++r) {
        v.right = v.right && std::memcmp(v.rows->data() + r * v.stride, v.data->data() + r * v.row, v.row) == 0;
      }
      v.next = at + static_cast<std::size_t>(n);
    };
    const units::RowsArrived arrived{7, call, &seen};
    std::fill(rows.begin(), rows.end(), '#');
    units::rewind(36);
    ASSERT_EQ(units::read_record(36, label, 5), Status::ok) << c.what;
    ASSERT_EQ(units::read_record_rows(36, rows.data(), static_cast<std::int64_t>(c.row),
                                      static_cast<std::int64_t>(stride), static_cast<std::int64_t>(c.nrows), &arrived),
              Status::ok)
        << c.what;
    EXPECT_TRUE(seen.right) << c.what;
    EXPECT_EQ(seen.next, c.nrows) << c.what;
    EXPECT_EQ(units::read_record(36, next, 4), Status::ok) << c.what;
    EXPECT_EQ(std::string(next, 4), "next") << c.what;

    // Cut inside the payload: an error, not a record.
    units::close(36);
    write_file(path, read_file(path).substr(0, 13 + data.size() / 2));
    EXPECT_EQ(units::open(36, path, Form::unformatted), 0);
    ASSERT_EQ(units::read_record(36, label, 5), Status::ok) << c.what;
    EXPECT_EQ(units::read_record_rows(36, rows.data(), static_cast<std::int64_t>(c.row),
                                      static_cast<std::int64_t>(stride), static_cast<std::int64_t>(c.nrows)),
              Status::error)
        << c.what;
    units::close(36);
  }
}

TEST_F(Units, MalformedFramesAreErrorsNotRecords) {
  struct Case {
    const char* what;
    std::string bytes;
  };
  const Case cases[] = {
      {"cut inside the leading count", std::string("\x08\x00", 2)},
      {"cut inside the payload", frame("abcdefgh").substr(0, 9)},
      {"cut inside the trailing count", frame("abcdefgh").substr(0, 14)},
      {"trailing count differs", frame("abcdefgh", 8, 9)},
      {"negative count", frame("abcdefgh", -8, -8)},
      {"count far beyond the file", frame("abcdefgh", 0x7fffffff, 8)},
  };
  for (const Case& c : cases) {
    write_file(dir.file("bad"), c.bytes);
    EXPECT_EQ(units::open(31, dir.file("bad"), Form::unformatted), 0);
    char buf[8];
    EXPECT_EQ(units::read_record(31, buf, 8), Status::error) << c.what;
    units::rewind(31);
    EXPECT_EQ(units::skip_record(31), Status::error) << c.what;
    units::close(31);
  }
  EXPECT_EQ(units::read_record(32, nullptr, 0), Status::error) << "unit not connected";
}

TEST_F(Units, WritingFromTheStartReplacesTheOldContents) {
  write_file(dir.file("old"), frame("0123456789abcdef") + frame("xx"));
  EXPECT_EQ(units::open(33, dir.file("old"), Form::unformatted), 0);
  ASSERT_TRUE(units::write_record(33, "new!", 4));
  units::close(33);
  EXPECT_EQ(read_file(dir.file("old")), frame("new!"));

  // Text units: lines, a last line without newline, end-of-file mark.
  write_file(dir.file("text"), "one\ntwo\nthree");
  EXPECT_EQ(units::open(34, dir.file("text"), Form::formatted), 0);
  std::string line;
  EXPECT_EQ(units::read_line(34, line), Status::ok);
  EXPECT_EQ(line, "one");
  EXPECT_EQ(units::endfile(34), 0);
  EXPECT_EQ(read_file(dir.file("text")), "one\n");
  units::rewind(34);
  EXPECT_EQ(units::read_line(34, line), Status::ok);
  EXPECT_EQ(units::read_line(34, line), Status::end);
  write_file(dir.file("text2"), "a\nlast");
  EXPECT_EQ(units::open(34, dir.file("text2"), Form::formatted), 0);
  EXPECT_EQ(units::read_line(34, line), Status::ok);
  EXPECT_EQ(units::read_line(34, line), Status::ok);
  EXPECT_EQ(line, "last");
  EXPECT_EQ(units::read_line(34, line), Status::end);
}

// A read from any record start, within the bytes read ahead or beyond them
// (before or after), gets that record; a unit attached at an offset writes
// there and cuts nothing after it.
TEST_F(Units, SeekToARecordAndWriteInTheMiddle) {
  const std::string big(100000, 'b');
  const std::string bytes = frame("first") + frame(big) + frame("third");
  write_file(dir.file("rec"), bytes);
  EXPECT_EQ(units::open(35, dir.file("rec"), Form::unformatted, units::Access::read_existing), 0);
  const std::int64_t second = 13, third = 13 + 8 + static_cast<std::int64_t>(big.size());
  char small[8] = {};
  std::vector<char> back(big.size());
  EXPECT_EQ(units::read_record(35, small, 5), Status::ok);  // the buffer now holds what follows
  for (const std::int64_t at : {third, std::int64_t{0}, second, std::int64_t{0}, third}) {
    ASSERT_TRUE(units::seek(35, at)) << at;
    EXPECT_EQ(units::tell(35), at);
    if (at == second) {
      EXPECT_EQ(units::read_record(35, back.data(), static_cast<std::int64_t>(back.size())), Status::ok);
      EXPECT_EQ(std::string(back.begin(), back.end()), big);
    } else {
      EXPECT_EQ(units::read_record(35, small, 5), Status::ok) << at;
      EXPECT_EQ(std::string(small, 5), at == 0 ? "first" : "third") << at;
    }
  }
  EXPECT_FALSE(units::seek(36, 0)) << "a unit not connected";

  const int fd = ::open(dir.file("rec").c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::lseek(fd, 0, SEEK_SET), 0);
  EXPECT_TRUE(units::attach_at(36, fd, dir.file("rec"), Form::unformatted, 0));
  ASSERT_TRUE(units::write_record(36, "FIRST", 5));
  units::close(36);
  EXPECT_EQ(read_file(dir.file("rec")), frame("FIRST") + frame(big) + frame("third"));
}

TEST_F(Units, FailedWriteLeavesOnlyWholeRecords) {
  const std::string path = dir.file("limited");
  auto fill = [&] {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit lim{100, 100};
    setrlimit(RLIMIT_FSIZE, &lim);
    EXPECT_EQ(units::open(35, path, Form::unformatted), 0);
    const std::string payload(40, 'p');
    bool first = units::write_record(35, payload.data(), 40);   // 48 bytes
    bool second = units::write_record(35, payload.data(), 40);  // 96 bytes
    bool third = units::write_record(35, payload.data(), 40);   // would pass 100
    _exit(first && second && !third ? 0 : 1);
  };
  EXPECT_EXIT(fill(), testing::ExitedWithCode(0), "");
  EXPECT_EQ(read_file(path), frame(std::string(40, 'p')) + frame(std::string(40, 'p')));
}

// A line takes at most `keep` bytes of memory: with Rest::skip the rest of a
// longer line is dropped and the next line follows; with Rest::leave nothing
// past `keep` is read at all, so an endless device gives `keep` bytes.
TEST_F(Units, LinesAreBoundedWhateverTheirLength) {
  write_file(dir.file("long"), std::string(200000, 'x') + "\nnext\nlast");
  EXPECT_EQ(units::open(37, dir.file("long"), Form::formatted, units::Access::read), 0);
  std::string line;
  EXPECT_EQ(units::read_line(37, line, 80), Status::ok);
  EXPECT_EQ(line, std::string(80, 'x'));
  EXPECT_EQ(units::read_line(37, line, 80), Status::ok);
  EXPECT_EQ(line, "next");
  EXPECT_EQ(units::read_line(37, line, 2), Status::ok);
  EXPECT_EQ(line, "la");
  EXPECT_EQ(units::read_line(37, line, 80), Status::end);

  EXPECT_EQ(units::open(38, "/dev/zero", Form::formatted, units::Access::read), 0);
  EXPECT_EQ(units::read_line(38, line, 80, units::Rest::leave), Status::ok);
  EXPECT_EQ(line, std::string(80, '\0'));
  EXPECT_EQ(units::open(38, dir.file("long"), Form::formatted, units::Access::read), 0);
  EXPECT_EQ(units::read_line(38, line, 3, units::Rest::leave), Status::ok);
  EXPECT_EQ(line, "xxx");
}

// A pipe cannot seek: a record passed over is read and dropped, and the
// record after it is read whole.
TEST_F(Units, RecordsPassedOverInAPipe) {
  const std::string big(300000, 'b');
  write_file(dir.file("records"), frame(big) + frame("wanted"));
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t writer = fork();
  if (writer == 0) {
    const std::string bytes = read_file(dir.file("records"));
    const bool all = ::write(fds[1], bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    _exit(all ? 0 : 1);
  }
  ::close(fds[1]);
  EXPECT_TRUE(units::attach(39, fds[0], "pipe", Form::unformatted));
  char got[6];
  EXPECT_EQ(units::skip_record(39), Status::ok);
  EXPECT_EQ(units::read_record(39, got, 6), Status::ok);
  EXPECT_EQ(std::string(got, 6), "wanted");
  EXPECT_EQ(units::read_record(39, got, 6), Status::end);
  int st = 0;
  waitpid(writer, &st, 0);
}

// A file that cannot be opened comes back as the system's reason, with the
// unit left as it was; the line for the user names the file and the reason.
TEST_F(Units, AFileThatCannotBeOpenedIsReturnedNotFatal) {
  EXPECT_EQ(units::open(36, dir.file("kept"), Form::formatted), 0);
  struct Case {
    std::int64_t unit;
    std::string path;
    units::Access access;
    int err;
    std::string line;
  };
  const Case cases[] = {
      {36, dir.file("nowhere/f"), units::Access::read_write, ENOENT,
       "peltrix: cannot open file \"" + dir.file("nowhere/f") + "\" on unit 36: No such file or directory"},
      {36, dir.path(), units::Access::write, EISDIR,
       "peltrix: cannot open file \"" + dir.path() + "\" for writing on unit 36: Is a directory"},
      {36, dir.file("absent"), units::Access::read_existing, ENOENT,
       "peltrix: cannot open file \"" + dir.file("absent") + "\" on unit 36: No such file or directory"},
      {0, dir.file("f"), units::Access::read_write, EBADF, "peltrix: unit number 0 outside 1..100"},
      {units::max_unit + 1, dir.file("f"), units::Access::read_write, EBADF, "peltrix: unit number 101 outside 1..100"},
  };
  for (const Case& c : cases) {
    const int err = units::open(c.unit, c.path, Form::unformatted, c.access);
    EXPECT_EQ(err, c.err) << c.path;
    EXPECT_EQ(units::cannot_open(c.unit, c.path, c.access, err), c.line);
    EXPECT_EQ(units::name(36), dir.file("kept"));
  }
  EXPECT_FALSE(file_exists(dir.file("absent")));
  EXPECT_FALSE(file_exists(dir.file("f")));
}

// The other calls that can fail say so too: a unit number out of range
// closes the descriptor handed over, and a unit not connected cannot be
// ended or written.
TEST_F(Units, UnitsThatCannotBeUsedAreReported) {
  const int fd = ::open(dir.file("handed").c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  EXPECT_FALSE(units::attach(0, fd, "handed", Form::unformatted));
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);
  EXPECT_EQ(units::endfile(44), EBADF);
  EXPECT_EQ(units::cannot_end(44, EBADF), "peltrix: cannot end unit 44: no file is named for it");
  EXPECT_FALSE(units::write_lines(44, "a line\n"));
  EXPECT_EQ(errno, EBADF);
}

}  // namespace
}  // namespace peltrix
