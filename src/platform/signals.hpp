#pragma once
// An interrupted run (SIGINT, SIGTERM, SIGHUP) leaves an output file of whole
// record pairs: the output is cut back to the end of its last whole pair, a
// closing line naming the signal goes to the listing, and the process ends
// with status 128 + the signal's number.
//
// The protocol, between the writers of the output and the handler:
//
//   whole     offset of the output just after its last whole record pair;
//   busy      set by a writer for as long as it writes one pair;
//   stopping  set by the handler (to the signal's number) when it starts.
//
//   A writer, for each pair: blocks the three signals in its own thread,
//   sets `busy`, then looks at `stopping`; if it is set, the writer starts
//   nothing and waits to be ended.  Otherwise it writes the pair, stores the
//   new end of the file in `whole`, clears `busy` and unblocks the signals
//   (PairWrite below does all of this).
//
//   The handler: sets `stopping`, waits while `busy`, cuts the output at
//   `whole`, writes its prepared lines and ends the process.  It uses only
//   async-signal-safe calls (poll to wait, ftruncate, write, _exit) and
//   lock-free atomics; every line it writes was formatted beforehand.
//
// Today one thread reads and writes: the signals are blocked while it
// writes a pair, so the handler never runs inside a pair (where waiting for
// `busy` would never end) and finds `busy` clear.  A writer thread of its own
// keeps the three signals blocked for its whole life: the handler then runs
// on another thread, and waits there for the pair in flight to be whole.

#include <cstdint>
#include <string>

#include <signal.h>

namespace peltrix::signals {

// The lines the handler writes for one signal: `listing_line` (with its
// newline) on the listing, `notice` (with its newline) on standard error.
struct Stop {
  int signal = 0;
  std::string listing_line;
  std::string notice;
};

// From now on SIGINT, SIGTERM and SIGHUP end the run as described above.
// `output_unit` is the unit whose record pairs are guarded, `output_fd` its
// descriptor (-1 when it is not bound; cut only when it is a regular file),
// `whole` its length now; the listing is descriptor `listing_fd`.
void guard_output(std::int64_t output_unit, int output_fd, std::int64_t whole, int listing_fd, const Stop& sigint,
                  const Stop& sigterm, const Stop& sighup);

// From now on a write to a pipe whose reader has gone fails with EPIPE, and
// a write beyond the file-size limit (ulimit -f) with EFBIG, instead of the
// signal (SIGPIPE, SIGXFSZ) ending the process in the middle of a record: the
// run meets them as it meets any failed write.
void ignore_write_signals();

// The writer's side, for one record pair on `unit`; does nothing for any
// other unit, or before guard_output().
class PairWrite {
 public:
  explicit PairWrite(std::int64_t unit);
  ~PairWrite();
  PairWrite(const PairWrite&) = delete;
  PairWrite& operator=(const PairWrite&) = delete;
  // The pair is whole and the file now ends at `end`.
  void written(std::int64_t end);

 private:
  bool active_ = false;
  sigset_t before_{};
};

}  // namespace peltrix::signals
