/*
 * Keeps the count and pointer given to set without copying the strings, so these must outlive
 * later getarg calls; before set, iargc gives 0 and getarg gives blanks.
 */
#include "platform/cmdline.hpp"

#include <cstring>

namespace peltrix::cmdline {
namespace {
int g_argc = 0;
char** g_argv = nullptr;
}  // namespace

void set(int argc, char** argv) {
  g_argc = argc;
  g_argv = argv;
}

std::int64_t iargc() { return g_argc > 0 ? g_argc - 1 : 0; }

std::string getarg(std::int64_t k, std::size_t length) {
  std::string out(length, ' ');
  if (k < 0 || k >= g_argc || g_argv == nullptr || g_argv[k] == nullptr) return out;
  std::size_t n = std::strlen(g_argv[k]);
  std::memcpy(out.data(), g_argv[k], n < length ? n : length);
  return out;
}

}  // namespace peltrix::cmdline
