/*
 * Ends an interrupted run from a signal handler, with the output cut to whole record pairs.
 * guard_output() stores the descriptors and closing lines, then installs on_stop(), which reads
 * them without locking. PairWrite brackets each pair and moves the cut point through written();
 * the two sides meet only in the atomics.
 */
#include "platform/signals.hpp"

#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "platform/statusline.hpp"

namespace peltrix::signals {
namespace {

// What the handler needs, set once by guard_output() before the handlers
// are installed, and the three words of the protocol.
struct Prepared {
  int signal = 0;
  char listing_line[160] = {};
  std::size_t listing_bytes = 0;
  char notice[160] = {};
  std::size_t notice_bytes = 0;
};
Prepared prepared[3];
int guarded_fd = -1;  // -1: nothing to cut
int listing_fd = -1;
std::atomic<std::int64_t> guarded_unit{0};
std::atomic<std::int64_t> whole{0};
std::atomic<bool> busy{false};
std::atomic<int> stopping{0};
static_assert(std::atomic<std::int64_t>::is_always_lock_free && std::atomic<bool>::is_always_lock_free &&
              std::atomic<int>::is_always_lock_free);

// Goes on after a short write: if 20 of 50 bytes are taken, the next call sends the other 30.
void put(int fd, const char* text, std::size_t n) {
  while (fd >= 0 && n > 0) {
    const ssize_t w = ::write(fd, text, n);
    if (w <= 0) return;
    text += w;
    n -= static_cast<std::size_t>(w);
  }
}

void on_stop(int sig) {
  // Stored before `busy` is read, while a writer sets `busy` before reading `stopping`: in
  // sequentially consistent order at least one sees the other.
  stopping.store(sig);
  while (busy.load()) (void)::poll(nullptr, 0, 1);
  // Bytes of a pair never reported through written() lie past `whole` and go too.
  if (guarded_fd >= 0) (void)::ftruncate(guarded_fd, static_cast<off_t>(whole.load()));
  statusline::erase();
  for (const Prepared& p : prepared) {
    if (p.signal != sig) continue;
    put(listing_fd, p.listing_line, p.listing_bytes);
    put(2, p.notice, p.notice_bytes);
  }
  ::_exit(128 + sig);
}

void prepare(Prepared& p, const Stop& stop) {
  p.signal = stop.signal;
  // At most 160 bytes are kept, with no terminator; the stored length bounds the write.
  p.listing_bytes = stop.listing_line.size() < sizeof p.listing_line ? stop.listing_line.size() : sizeof p.listing_line;
  std::memcpy(p.listing_line, stop.listing_line.data(), p.listing_bytes);
  p.notice_bytes = stop.notice.size() < sizeof p.notice ? stop.notice.size() : sizeof p.notice;
  std::memcpy(p.notice, stop.notice.data(), p.notice_bytes);
}

sigset_t stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

void guard_output(std::int64_t output_unit, int output_fd, std::int64_t whole_now, int listing, const Stop& sigint,
                  const Stop& sigterm, const Stop& sighup) {
  struct stat st;
  guarded_fd = output_fd >= 0 && fstat(output_fd, &st) == 0 && S_ISREG(st.st_mode) ? output_fd : -1;
  listing_fd = listing;
  prepare(prepared[0], sigint);
  prepare(prepared[1], sigterm);
  prepare(prepared[2], sighup);
  whole.store(whole_now);
  guarded_unit.store(output_unit);

  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_stop;
  // One handler at a time: a second signal waits for the first one's end.
  sa.sa_mask = stop_signals();
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
}

void ignore_write_signals() {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = SIG_IGN;
  for (int sig : {SIGPIPE, SIGXFSZ}) sigaction(sig, &sa, nullptr);
}

PairWrite::PairWrite(std::int64_t unit) {
  // guarded_unit is 0 until guard_output() runs, so unit 0 must not match it.
  if (unit == 0 || unit != guarded_unit.load()) return;
  active_ = true;
  const sigset_t set = stop_signals();
  pthread_sigmask(SIG_BLOCK, &set, &before_);
  busy.store(true);
  if (stopping.load() != 0) {
    // The handler is ending the run on another thread: start nothing.
    busy.store(false);
    // Never returns, so the caller cannot write after the cut; the handler's _exit() ends this
    // thread.
    for (;;) ::pause();
  }
}

void PairWrite::written(std::int64_t end) {
  if (active_) whole.store(end);
}

PairWrite::~PairWrite() {
  if (!active_) return;
  // Cleared before the mask is restored: a signal held back during the pair may arrive at once,
  // and its handler would wait forever on a set `busy`.
  busy.store(false);
  pthread_sigmask(SIG_SETMASK, &before_, nullptr);
}

}  // namespace peltrix::signals
