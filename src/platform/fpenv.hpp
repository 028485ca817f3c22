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

#include <fenv.h>

namespace peltrix::fpenv {

constexpr int fp_trap_status = 136;

// The exceptions that stop a run.
constexpr int faults_mask = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW;

// The arithmetic of a run (set_arithmetic), then its traps and the handler
// that ends the run at one.
void set_fp_environment();

// The arithmetic of a run, without touching the traps: rounding to nearest,
// results that would be subnormal made zero, subnormal operands taken as
// they are, and no exception flag raised.  set_fp_environment starts with
// it; so does QuietScope.
void set_arithmetic();

// The arithmetic of a run with the traps masked, for the duration of a
// scope, then the environment as before: for callers that must not be ended
// by a trap (the Python package), which read the faults a run would have
// stopped at from the flags instead.
class QuietScope {
 public:
  QuietScope();
  ~QuietScope();
  QuietScope(const QuietScope&) = delete;
  QuietScope& operator=(const QuietScope&) = delete;

  // The faults (of faults_mask) raised since the scope began or since the
  // last clear().
  int faults() const;
  void clear();

 private:
  fenv_t saved_;
};

// Whether the processor traps the exceptions.  Where it cannot, the run
// looks at the exception flags after each step instead: check_flags() ends
// the run as a trap would (the same line, the same status) when an invalid
// operation, a division by zero or an overflow has happened; with traps it
// does nothing.
bool trapping();
void check_flags();

// Whether this processor can trap the exceptions, and whether it can flush
// results to zero without flushing operands (asked without changing
// anything).
bool traps_supported();
bool flush_supported();

// Whether results that would be subnormal are made zero (flush-to-zero, on
// x86 processors; elsewhere results are left subnormal, as IEEE arithmetic
// makes them), and setting it.
bool flush_to_zero();
void set_flush_to_zero(bool on);

// Flush-to-zero as a run has it, or not, for the duration of a scope; then
// as before.
class FlushToZero {
 public:
  explicit FlushToZero(bool on) : saved_(flush_to_zero()) { set_flush_to_zero(on); }
  ~FlushToZero() { set_flush_to_zero(saved_); }
  FlushToZero(const FlushToZero&) = delete;
  FlushToZero& operator=(const FlushToZero&) = delete;

 private:
  bool saved_;
};

}  // namespace peltrix::fpenv
