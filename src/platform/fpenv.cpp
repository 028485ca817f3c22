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

void on_trap(int, siginfo_t* info, void*) {
  const char* what = "floating-point exception";
  switch (info->si_code) {
    case FPE_FLTINV: what = "invalid floating-point operation"; break;
    case FPE_FLTDIV: what = "floating-point division by zero"; break;
    case FPE_FLTOVF: what = "floating-point overflow"; break;
    default: break;
  }
  // Only async-signal-safe calls here: one write, then the end of the process.
  char line[128] = "peltrix: ";
  std::strncat(line, what, sizeof line - 40);
  std::strncat(line, "; run stopped\n", sizeof line - std::strlen(line) - 1);
  statusline::erase();
  (void)!write(2, line, std::strlen(line));
  end_process(fp_trap_status);
}

}  // namespace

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

void set_fp_environment() {
  feclearexcept(FE_ALL_EXCEPT);
  feenableexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW);
  set_flush_to_zero(true);
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_sigaction = on_trap;
  sa.sa_flags = SA_SIGINFO;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGFPE, &sa, nullptr);
}

}  // namespace peltrix::fpenv
