#pragma once
// Byte-level helpers of the record tests: frames, words, listing capture.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "driver/xit.hpp"
#include "platform/units.hpp"
#include "records/names.hpp"
#include "records/records.hpp"
#include "support/testsupport.hpp"

namespace peltrix::test {

inline std::string le32(std::int32_t v) {
  std::string s(4, '\0');
  std::memcpy(s.data(), &v, 4);
  return s;
}

inline std::string bytes_of(const std::vector<std::int64_t>& w) {
  std::string s(w.size() * 8, '\0');
  if (!w.empty()) std::memcpy(s.data(), w.data(), s.size());
  return s;
}

// One framed record: count, payload, count.
inline std::string frame(const std::string& payload) {
  auto n = static_cast<std::int32_t>(payload.size());
  return le32(n) + payload + le32(n);
}

// A label record as it is on disk: kind and name words byte-reversed.
inline std::string disk_label(std::vector<std::int64_t> label) {
  reverse8(label[0]);
  reverse8(label[2]);
  return frame(bytes_of(label));
}

inline std::string hex(const std::string& s) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    if (!out.empty()) out += ' ';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// A word buffer: the label, then `room` data words (all -1, so that words
// left alone show).
inline std::vector<std::int64_t> buffer(std::vector<std::int64_t> label, std::size_t room) {
  label.resize(8 + room, -1);
  return label;
}

inline double real(std::int64_t w) {
  double x;
  std::memcpy(&x, &w, 8);
  return x;
}

// A routine that should refuse nothing: a fault it returns fails the test.
inline void expect_none(const Faulted& f) {
  if (f) ADD_FAILURE() << "refused: " << f->text();
}

// Ends the run with a fault a routine returned, as the driver does; used
// inside death-test statements.
inline void or_end(const Faulted& f) {
  if (f) end_run(*f);
}

// Sends the listing (unit 6) to `path`; used inside death-test statements.
inline void listing_to(const std::string& path) { EXPECT_EQ(units::open_append(6, path, units::Form::formatted), 0); }

// Every record test starts with the host block set up, as the unit binding
// does at the start of a run, and leaves no unit connected behind it.
class RecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    (void)nc4to8("GRID");
  }
  void TearDown() override { units::reset(); }
  TempDir dir;
  // The packer's notices, fresh for every test; their lines in notice_lines.
  std::string notice_lines;
  Recpk2Notices notices{.write = [this](std::string_view lines) { notice_lines += lines; }};
};

}  // namespace peltrix::test
