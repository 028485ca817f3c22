#pragma once
// The two questions a user may ask instead of running: "--help" (or "-h")
// and "--version", each as the only argument; and a command line without
// any argument, which can run nothing.

namespace peltrix {

// When the command line is exactly one of "--help", "-h" or "--version",
// prints the usage or the version on standard output and ends the process
// with status 0, having opened, created or written nothing else.  Any other
// command line returns at once, its arguments keeping their usual meaning
// (a file may then be named "--help" like any other).  With no argument at
// all, prints the usage on standard error and ends with status 2, having
// made no file.
void answer_help_or_version(int argc, char** argv);

// The usage text "--help" prints.
const char* usage_text();

}  // namespace peltrix
