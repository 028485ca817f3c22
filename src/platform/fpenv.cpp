#include "platform/fpenv.hpp"

#include <fenv.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

#include "platform/process.hpp"
#include "platform/statusline.hpp"

namespace peltrix::fpenv {
namespace {

// Whether the processor traps: set by set_fp_environment.
bool trapping_ = false;

// The end of a run by a floating-point exception: one line naming it, then
// the end of the process.  Only async-signal-safe calls.
[[noreturn]] void stopped_by(const char* what) {
  char line[128] = "peltrix: ";
  std::strncat(line, what, sizeof line - 40);
  std::strncat(line, "; run stopped\n", sizeof line - std::strlen(line) - 1);
  statusline::erase();
  (void)!write(2, line, std::strlen(line));
  end_process(fp_trap_status);
}

void on_trap(int, siginfo_t* info, void*) {
  const char* what = "floating-point exception";
  switch (info->si_code) {
    case FPE_FLTINV: what = "invalid floating-point operation"; break;
    case FPE_FLTDIV: what = "floating-point division by zero"; break;
    case FPE_FLTOVF: what = "floating-point overflow"; break;
    default: break;
  }
  stopped_by(what);
}

}  // namespace

bool trapping() { return trapping_; }

bool traps_supported() {
  const int before = fegetexcept();
  const bool ok = feenableexcept(FE_INVALID) != -1 && (fegetexcept() & FE_INVALID) != 0;
  fedisableexcept(FE_ALL_EXCEPT);
  feenableexcept(before);
  return ok;
}

bool flush_supported() {
#if defined(__x86_64__) || defined(__i386__)
  return true;
#else
  return false;
#endif
}

void check_flags() {
  if (trapping_) return;
  const int raised = fetestexcept(faults_mask);
  if ((raised & FE_INVALID) != 0) stopped_by("invalid floating-point operation");
  if ((raised & FE_DIVBYZERO) != 0) stopped_by("floating-point division by zero");
  if ((raised & FE_OVERFLOW) != 0) stopped_by("floating-point overflow");
}

bool flush_to_zero() {
#if defined(__x86_64__) || defined(__i386__)
  return (_mm_getcsr() & 0x8000u) != 0;
#else
  return false;
#endif
}

void set_flush_to_zero(bool on) {
#if defined(__x86_64__) || defined(__i386__)
  // Flush-to-zero on results (MXCSR bit 15); denormals-are-zero stays off.
  _mm_setcsr(on ? (_mm_getcsr() | 0x8000u) : (_mm_getcsr() & ~0x8000u));
#else
  // Other processors flush subnormal operands too, or not at all: results
  // stay subnormal there.
  (void)on;
#endif
}

void set_arithmetic() {
  fesetround(FE_TONEAREST);
  set_flush_to_zero(true);
#if defined(__x86_64__) || defined(__i386__)
  // Denormals-are-zero (MXCSR bit 6) off: subnormal operands keep their
  // values.
  _mm_setcsr(_mm_getcsr() & ~0x0040u);
#endif
  feclearexcept(FE_ALL_EXCEPT);
}

QuietScope::QuietScope() {
  fegetenv(&saved_);
  fedisableexcept(FE_ALL_EXCEPT);
  set_arithmetic();
}

QuietScope::~QuietScope() { fesetenv(&saved_); }

int QuietScope::faults() const { return fetestexcept(faults_mask); }

void QuietScope::clear() { feclearexcept(FE_ALL_EXCEPT); }

void set_fp_environment() {
  set_arithmetic();
  // Processors that cannot trap (most 64-bit ARM ones) leave the traps
  // off: the run then looks at the flags (check_flags).
  trapping_ = feenableexcept(faults_mask) != -1 && (fegetexcept() & faults_mask) == faults_mask;
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_sigaction = on_trap;
  sa.sa_flags = SA_SIGINFO;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGFPE, &sa, nullptr);
}

}  // namespace peltrix::fpenv
