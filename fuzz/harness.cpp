#include "harness.hpp"

#include <fcntl.h>
#include <fenv.h>
#include <setjmp.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/fpenv.hpp"
#include "platform/process.hpp"
#include "platform/units.hpp"
#include "records/records.hpp"

namespace peltrix::fuzz {
namespace {

// An ending of the run, thrown by the hook back to run().
struct Ended {
  int status;
};

sigjmp_buf trap_jump;
volatile bool in_run = false;

// The end hook.  A floating-point trap ends from inside its signal handler,
// where no exception may be thrown: that ending jumps back instead (the only
// ending with that status).  Every other ending unwinds normally.
void end_hook(int status) {
  if (!in_run) _exit(status);
  if (status == fpenv::fp_trap_status) siglongjmp(trap_jump, 1);
  throw Ended{status};
}

// The environment libFuzzer and the sanitizers run in: no traps, no flush to
// zero, no flags left over.
void quiet_fp() {
  fedisableexcept(FE_ALL_EXCEPT);
  feclearexcept(FE_ALL_EXCEPT);
  fpenv::set_flush_to_zero(false);
}

void fresh_state() {
  units::reset();
  // The listing is not looked at; the program's own writes to it still run.
  if (units::open(6, "/dev/null", units::Form::formatted) != 0) __builtin_trap();
}

}  // namespace

int run(const std::function<void()>& body) {
  static const bool hooked = [] {
    set_end_hook(end_hook);
    return true;
  }();
  (void)hooked;
  fresh_state();
  volatile int status = 0;
  if (sigsetjmp(trap_jump, 1) == 0) {
    in_run = true;
    fpenv::set_fp_environment();
    try {
      body();
    } catch (const Ended& e) {
      status = e.status;
    }
  } else {
    status = fpenv::fp_trap_status;
  }
  in_run = false;
  quiet_fp();
  fresh_state();
  return status;
}

const std::string& scratch_dir() {
  static const std::string dir = [] {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/peltrix-fuzz-XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
    static std::string removed;
    removed = tmpl;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(removed, ec);
    });
    return tmpl;
  }();
  return dir;
}

void write_bytes(const std::string& path, const void* data, std::size_t size) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) std::abort();
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t w = ::write(fd, p, size);
    if (w <= 0) std::abort();
    p += w;
    size -= static_cast<std::size_t>(w);
  }
  ::close(fd);
}

}  // namespace peltrix::fuzz
