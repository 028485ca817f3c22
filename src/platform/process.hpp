#pragma once
// The end of the process.  Every way a run ends (the normal stop and the
// abnormal end of xit, a fatal I/O error, a floating-point trap) comes here
// last, after closing its units and writing its notice: the process exits at
// once with `status`, without running destructors or atexit handlers.
//
// A test harness that runs the program's routines many times in one process
// (the fuzz targets) may install a hook that is called instead of the exit.
// The hook must not return: it throws or jumps back to the harness, which then
// restores the run-wide state (units::reset() and the like).  A floating-point
// trap calls end_process from inside its signal handler, where only a jump
// (siglongjmp) may leave.  The program itself never installs a hook.

namespace peltrix {

using EndHook = void (*)(int status);

[[noreturn]] void end_process(int status);

// Installs `hook` (nullptr removes it) and returns the previous one.
EndHook set_end_hook(EndHook hook);

// A function called first whenever the process ends, also from a signal
// handler, so that it may make only async-signal-safe calls: a run that
// writes its records from another thread waits there until the record in
// hand is written.  Null: none.
void set_settle_hook(void (*hook)());

}  // namespace peltrix
