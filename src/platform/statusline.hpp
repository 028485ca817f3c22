#pragma once
// One line of status on standard error, rewritten in place, when standard
// error is a terminal: the run's progress.  It is never written anywhere
// else, so a listing or a notice sent to a pipe or a file is the same byte
// for byte whether a terminal is watching or not.
//
// Whatever else writes a line (the listing, a notice on standard error)
// first takes the status line away, so that the two never share a line of
// the screen; the next update puts it back.

#include <string_view>

namespace peltrix::statusline {

// Whether standard error is a terminal (asked once, on the first call).
bool available();

// Shows `text` (one line, no newline; cut to fit) in place of the line shown
// before.  Nothing happens unless available().
void show(std::string_view text);

// Takes the line shown, if any, off the screen and leaves the cursor at the
// start of that empty line.  Async-signal-safe: called by signal handlers
// before their own line.
void erase();

}  // namespace peltrix::statusline
