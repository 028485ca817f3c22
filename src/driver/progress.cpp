/*
 * Turns the record count, the elapsed time and the input unit's position into one line for the
 * status line, dropping calls that come too soon after the last line shown.
 */
#include "driver/progress.hpp"

#include <cstdio>

#include "platform/statusline.hpp"
#include "platform/units.hpp"

namespace peltrix {
namespace {
constexpr std::chrono::milliseconds interval{250};
}  // namespace

Progress::Progress(std::int64_t input_unit)
    : on_(statusline::available()), unit_(input_unit), start_(std::chrono::steady_clock::now()), next_(start_) {}

void Progress::show(std::int64_t records) {
  const auto now = std::chrono::steady_clock::now();
  // With a line shown at 1000 ms, a call at 1100 ms is dropped and one at 1250 ms passes. A count
  // of 1 skips this test.
  if (records > 1 && now < next_) return;
  next_ = now + interval;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  const double megabytes = static_cast<double>(units::tell(unit_)) / 1.0e6;
  char line[120];
  // The rate is left out when no time has elapsed, as it would divide by zero.
  if (seconds > 0.0) {
    std::snprintf(line, sizeof line, "peltrix: %lld record%s, %.1f records/s, %.1f MB read",
                  static_cast<long long>(records), records == 1 ? "" : "s", static_cast<double>(records) / seconds,
                  megabytes);
  } else {
    std::snprintf(line, sizeof line, "peltrix: %lld record%s, %.1f MB read", static_cast<long long>(records),
                  records == 1 ? "" : "s", megabytes);
  }
  statusline::show(line);
}

}  // namespace peltrix
