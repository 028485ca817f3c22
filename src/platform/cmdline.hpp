#pragma once
// Command-line access: the number of arguments and argument k (0 = the command
// name) as fixed-length text, blank-padded or cut.

#include <cstdint>
#include <string>

namespace peltrix::cmdline {

void set(int argc, char** argv);
std::int64_t iargc();
std::string getarg(std::int64_t k, std::size_t length);

}  // namespace peltrix::cmdline
