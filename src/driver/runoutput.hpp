#pragma once
// The output of a run, once the command line and the control card are
// accepted.

#include <cstdint>

namespace peltrix {

// Empties the output unit's file (a run that fails before its first record
// then leaves no earlier run's records under the output's name) and guards
// it for the rest of the run: SIGINT, SIGTERM and SIGHUP cut it back to its
// last whole record pair, write on the listing a closing line naming the
// signal and its number (as a negative code), and end the run with status
// 128 + the signal's number.  An unbound output unit is left alone.
void begin_output(std::int64_t unit);

}  // namespace peltrix
