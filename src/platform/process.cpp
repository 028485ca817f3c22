#include "platform/process.hpp"

#include <unistd.h>

namespace peltrix {
namespace {
// Set only by a harness; the program runs with none.
EndHook end_hook = nullptr;
void (*settle_hook)() = nullptr;
}  // namespace

void end_process(int status) {
  if (settle_hook != nullptr) settle_hook();
  if (end_hook != nullptr) end_hook(status);
  _exit(status);
}

void set_settle_hook(void (*hook)()) { settle_hook = hook; }

EndHook set_end_hook(EndHook hook) {
  EndHook previous = end_hook;
  end_hook = hook;
  return previous;
}

}  // namespace peltrix
