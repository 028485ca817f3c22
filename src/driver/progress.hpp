#pragma once
// The progress of the record loop, shown on a terminal: records done,
// records per second and bytes read, on one line of standard error
// rewritten in place at most four times a second.  Nothing is shown, and
// next to nothing done, when standard error is not a terminal; the listing
// is never touched.

#include <chrono>
#include <cstdint>

namespace peltrix {

class Progress {
 public:
  // Counts from now; the bytes read are those of `input_unit`.
  explicit Progress(std::int64_t input_unit);
  // `records` records are done.  The first record is shown at once.
  void record_done(std::int64_t records) {
    if (on_) show(records);
  }

 private:
  void show(std::int64_t records);

  bool on_;
  std::int64_t unit_;
  std::chrono::steady_clock::time_point start_, next_;
};

}  // namespace peltrix
