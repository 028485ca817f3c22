#include "platform/statusline.hpp"

#include <unistd.h>

#include <atomic>
#include <cstring>

namespace peltrix::statusline {
namespace {

constexpr std::size_t widest = 120;

// Columns of the line now on the screen, 0 when none is.  Read and cleared
// by erase(), which a signal handler may call at any moment.
std::atomic<int> shown{0};
static_assert(std::atomic<int>::is_always_lock_free);

void put(const char* text, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(2, text, n);
    if (w <= 0) return;  // a terminal that went away: nothing to restore
    text += w;
    n -= static_cast<std::size_t>(w);
  }
}

}  // namespace

bool available() {
  static const bool terminal = ::isatty(2) == 1;
  return terminal;
}

void show(std::string_view text) {
  if (!available()) return;
  if (text.size() > widest) text = text.substr(0, widest);
  // Carriage return, the text, and blanks over what is left of a longer
  // line before it, in one write.
  char line[1 + widest];
  std::size_t n = 0;
  line[n++] = '\r';
  std::memcpy(line + n, text.data(), text.size());
  n += text.size();
  const auto width = static_cast<std::size_t>(shown.load());
  if (width > text.size()) {
    std::memset(line + n, ' ', width - text.size());
    n += width - text.size();
  }
  shown.store(static_cast<int>(n - 1 > 0 ? n - 1 : 1));
  put(line, n);
}

void erase() {
  const int width = shown.exchange(0);
  if (width <= 0) return;
  char line[1 + widest + 1];
  line[0] = '\r';
  std::memset(line + 1, ' ', static_cast<std::size_t>(width));
  line[width + 1] = '\r';
  put(line, static_cast<std::size_t>(width) + 2);
}

}  // namespace peltrix::statusline
