#include <sys/stat.h>

#include "binding/binding.hpp"

namespace peltrix {

// Asks the file system directly; no command is run and no temporary file is
// made, so any characters in the argument are just part of the path.
void dirtst(const std::string& arg, bool& ldir, std::int64_t& lendir, std::string& dirnam) {
  ldir = false;
  std::string path(trimmed(arg));
  lendir = static_cast<std::int64_t>(path.size());
  struct stat st;
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  dirnam = path.substr(0, arg_length);
  dirnam.resize(arg_length, ' ');
  lendir = static_cast<std::int64_t>(trimmed(dirnam).size());
  ldir = true;
}

}  // namespace peltrix
