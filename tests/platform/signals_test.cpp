#include "platform/signals.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/units.hpp"
#include "support/testsupport.hpp"

namespace peltrix {
namespace {

using test::read_file;
using test::TempDir;

// In a child: unit 41 the guarded output, unit 42 the listing.
void guard(const TempDir& dir) {
  EXPECT_EQ(units::open(41, dir.file("out"), units::Form::unformatted, units::Access::write), 0);
  EXPECT_EQ(units::open(42, dir.file("listing"), units::Form::formatted, units::Access::write), 0);
  const signals::Stop term{SIGTERM, "closing line\n", "notice\n"};
  const signals::Stop other{0, "", ""};
  signals::guard_output(41, units::descriptor(41), 0, units::descriptor(42), other, term, other);
}

void pair(const char* label, const char* data) {
  signals::PairWrite writing(41);
  units::write_record(41, label, 8);
  units::write_record(41, data, 8);
  writing.written(units::tell(41));
}

// A stop signal that arrives while a pair is being written waits until the
// pair is whole; the run then ends with the pair in the file.
TEST(Signals, AStopDuringAPairWaitsForItsEnd) {
  TempDir dir;
  auto run = [&] {
    guard(dir);
    pair("label 1 ", "data 1  ");
    signals::PairWrite writing(41);
    units::write_record(41, "label 2 ", 8);
    raise(SIGTERM);
    units::write_record(41, "data 2  ", 8);
    writing.written(units::tell(41));
  };
  EXPECT_EXIT(run(), testing::ExitedWithCode(128 + SIGTERM), "notice");
  EXPECT_EQ(read_file(dir.file("out")).size(), 4u * 16u);
  EXPECT_EQ(read_file(dir.file("listing")), "closing line\n");
}

// What follows the last whole pair (here a label whose pair never came) is
// cut off.
TEST(Signals, AStopCutsTheOutputBackToItsLastWholePair) {
  TempDir dir;
  auto run = [&] {
    guard(dir);
    pair("label 1 ", "data 1  ");
    units::write_record(41, "label 2 ", 8);
    raise(SIGTERM);
  };
  EXPECT_EXIT(run(), testing::ExitedWithCode(128 + SIGTERM), "notice");
  EXPECT_EQ(read_file(dir.file("out")).size(), 2u * 16u);
}

}  // namespace
}  // namespace peltrix
