#pragma once
// Record pairs written by a thread of their own, for a record loop that goes
// on with the next record while the last one is written.  One pair at a
// time is in hand: put() hands a pair over, wait() waits until it is
// written and tells how that went, with the codes of "RECPUT" (-1 the label
// record, -2 the data record, the file then cut back to where the pair
// began), so that the loop ends the run where a writer of its own would
// have.  The writer thread takes none of the signals a run handles (they
// reach the thread that made the writer), and busy() may be read from a
// signal handler.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "records/records.hpp"

namespace peltrix {

class PairWriter {
 public:
  explicit PairWriter(std::int64_t unit);
  ~PairWriter();
  PairWriter(const PairWriter&) = delete;
  PairWriter& operator=(const PairWriter&) = delete;

  // Waits for the pair in hand: 0 when it was written (or there was none),
  // else its code, with the system's error number in *err.
  int wait(int* err = nullptr);
  // Hands a pair over; its data must stay as it is until the next wait().
  // The pair before must have been waited for.
  void put(const PreparedPair& pair);
  // Whether a pair is in hand and not yet written (lock-free).
  bool busy() const { return busy_.load(); }
  // The outcome of the last pair written, as wait() gives it (lock-free).
  int last() const { return result_.load(); }

 private:
  void run();

  std::int64_t unit_;
  std::mutex mutex_;
  std::condition_variable cv_;
  PreparedPair pair_;
  bool pending_ = false;
  bool quit_ = false;
  int errno_ = 0;
  std::atomic<int> result_{0};
  std::atomic<bool> busy_{false};
  std::thread thread_;
};

}  // namespace peltrix
