#include "platform/fpenv.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <limits>

namespace peltrix {
namespace {

volatile double zero = 0.0, one = 1.0, huge = 1e308, tiny = 1e-308, sink = 0.0;

// Sets up the run's environment, computes, and ends the process.
template <class Compute>
[[noreturn]] void trap_child(Compute compute) {
  fpenv::set_fp_environment();
  sink = compute();
  _exit(0);
}

TEST(FpEnvironment, InvalidDivisionAndOverflowTrap) {
  if (!fpenv::traps_supported()) GTEST_SKIP() << "this processor does not trap floating-point exceptions";
  EXPECT_EXIT(trap_child([] { return zero / zero; }), testing::ExitedWithCode(fpenv::fp_trap_status),
              "invalid floating-point operation");
  EXPECT_EXIT(trap_child([] { return one / zero; }), testing::ExitedWithCode(fpenv::fp_trap_status),
              "division by zero");
  EXPECT_EXIT(trap_child([] { return huge * 10.0; }), testing::ExitedWithCode(fpenv::fp_trap_status), "overflow");
}

// With traps, the operation itself ends the run; on a processor without
// them, the look at the flags after the step does, with the same line and
// status.
TEST(FpEnvironment, AnOverflowEndsTheRunWithOrWithoutTraps) {
  auto child = [] {
    fpenv::set_fp_environment();
    volatile double big = huge;
    volatile double product = big * 10.0;
    (void)product;
    fpenv::check_flags();
    _exit(0);
  };
  EXPECT_EXIT(child(), testing::ExitedWithCode(fpenv::fp_trap_status), "overflow");
}

TEST(FpEnvironment, UnderflowGoesToZeroQuietNaNComparisonsDoNotTrap) {
  if (!fpenv::flush_supported()) GTEST_SKIP() << "this processor cannot flush results to zero alone";
  auto child = [] {
    fpenv::set_fp_environment();
    volatile double flushed = tiny * 1e-10;  // would be subnormal
    volatile double subnormal = std::numeric_limits<double>::denorm_min();
    volatile double nan = std::numeric_limits<double>::quiet_NaN();
    bool right = flushed == 0.0 && subnormal != 0.0 && !std::isless(nan, one) &&
                 !std::isgreaterequal(nan, zero) && nan != nan && std::isnan(nan + one);
    _exit(right ? 0 : 1);
  };
  EXPECT_EXIT(child(), testing::ExitedWithCode(0), "^$");
}

}  // namespace
}  // namespace peltrix
