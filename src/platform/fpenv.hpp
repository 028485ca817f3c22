#pragma once
// The floating-point environment of a run: invalid operations, divisions by
// zero and overflows trap; results that would underflow to a subnormal number
// are zero (subnormal inputs are left alone).  A trap ends the run at once with
// one line on standard error and exit status fp_trap_status.  Nothing is lost:
// listing lines and records are written unbuffered as they are made.
//
// Values that are not numbers can arrive in the data; code that compares such
// values uses the quiet comparisons (std::isless, std::isgreaterequal, ...),
// which never trap.

namespace peltrix::fpenv {

constexpr int fp_trap_status = 136;

void set_fp_environment();

}  // namespace peltrix::fpenv
