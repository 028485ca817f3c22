#pragma once
// The main program: binds the command line, reads the control card, loads the
// ocean grid and remaps every atmosphere record.

namespace peltrix {

[[noreturn]] int peltrix(int argc, char** argv);

}  // namespace peltrix
