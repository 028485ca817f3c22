#include "platform/process.hpp"

#include <gtest/gtest.h>

#include "driver/xit.hpp"
#include "platform/units.hpp"
#include "support/testsupport.hpp"

namespace peltrix {
namespace {

struct Ended {
  int status;
};

[[noreturn]] void throwing_hook(int status) { throw Ended{status}; }

int status_of(void (*ending)()) {
  EndHook previous = set_end_hook(throwing_hook);
  int status = -1;
  try {
    ending();
  } catch (const Ended& e) {
    status = e.status;
  }
  set_end_hook(previous);
  return status;
}

// Without a hook the process ends at once with the status; nothing after the
// call runs.
TEST(EndProcess, ExitsWithTheStatusWhenNoHookIsInstalled) {
  EXPECT_EXIT((end_process(7), _exit(0)), testing::ExitedWithCode(7), "^$");
}

// With a hook, every ending of a run reaches it with the status the process
// would have had, after closing the units.
TEST(EndProcess, EveryEndingReachesAnInstalledHook) {
  test::TempDir dir;
  ASSERT_EQ(units::open_append(6, dir.file("listing"), units::Form::formatted), 0);
  EXPECT_EQ(status_of([] { xit("PELTRIX", 0); }), 0);
  EXPECT_FALSE(units::connected(6));
  units::reset();
  ASSERT_EQ(units::open_append(6, dir.file("listing"), units::Form::formatted), 0);
  EXPECT_EQ(status_of([] { xit("RECPUT", -2); }), abnormal_status);
  units::reset();
  EXPECT_EQ(status_of([] { io_fatal("peltrix: test", 24); }), 24);
  units::reset();
  const std::vector<std::string> lines = test::lines_of(test::read_file(dir.file("listing")));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], closing_line("PELTRIX", 0));
  EXPECT_EQ(lines[1], closing_line("RECPUT", -2));
}

}  // namespace
}  // namespace peltrix
