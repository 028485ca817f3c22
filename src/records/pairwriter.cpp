/*
 * Hands record pairs to a writer thread through one slot guarded by mutex_: put() fills it and
 * sets pending_, run() writes the pair with the lock released and clears the flag, and wait()
 * sleeps until then.
 */
#include "records/pairwriter.hpp"

#include <signal.h>

#include <cerrno>

namespace peltrix {

PairWriter::PairWriter(std::int64_t unit) : unit_(unit) {
  // The thread starts with every catchable signal blocked, and keeps them so.
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  thread_ = std::thread([this] { run(); });
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

PairWriter::~PairWriter() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

int PairWriter::wait(int* err) {
  std::unique_lock<std::mutex> lock(mutex_);
  cv_.wait(lock, [this] { return !pending_; });
  if (err != nullptr) *err = errno_;
  return result_.load();
}

void PairWriter::put(const PreparedPair& pair) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    pair_ = pair;
    pending_ = true;
    busy_.store(true);
  }
  cv_.notify_all();
}

void PairWriter::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    cv_.wait(lock, [this] { return pending_ || quit_; });
    // Pending work comes first: a pair handed over before the destructor sets quit_ is still
    // written.
    if (!pending_) return;
    const PreparedPair pair = pair_;
    lock.unlock();
    const int result = write_pair(unit_, pair);
    // errno belongs to this thread, so it is saved before locking can change it and reaches wait()
    // through errno_.
    const int err = errno;
    lock.lock();
    errno_ = result != 0 ? err : 0;
    result_.store(result);
    pending_ = false;
    busy_.store(false);
    cv_.notify_all();
  }
}

}  // namespace peltrix
