#include "platform/process.hpp"

#include <unistd.h>

namespace peltrix {
namespace {
// Set only by a harness; the program runs with none.
EndHook end_hook = nullptr;
}  // namespace

void end_process(int status) {
  if (end_hook != nullptr) end_hook(status);
  _exit(status);
}

EndHook set_end_hook(EndHook hook) {
  EndHook previous = end_hook;
  end_hook = hook;
  return previous;
}

}  // namespace peltrix
