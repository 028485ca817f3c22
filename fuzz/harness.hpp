#pragma once
// Running the program's routines many times in one process.  A run of the
// program ends the process (xit, a fatal I/O error, a floating-point trap);
// here each ending comes back to the harness instead, through the end hook of
// platform/process.hpp, and the run-wide state is put back as a new process
// would have it: units closed, 5 and 6 on the standard streams, the packer's
// once-per-run notices unset, the floating-point traps off.

#include <functional>
#include <string>

namespace peltrix::fuzz {

// Runs `body` as one run of the program would run it: listing (unit 6) on
// /dev/null, the program's floating-point environment (traps on) for the
// duration of the body, and every ending of the run caught.  Returns the exit
// status the process would have had (0 also when the body returns).
int run(const std::function<void()>& body);

// A scratch directory of this fuzzing process, made on first use and removed
// at exit.
const std::string& scratch_dir();

// Writes `size` bytes to `path` (created or truncated).
void write_bytes(const std::string& path, const void* data, std::size_t size);

}  // namespace peltrix::fuzz
