#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "binding/binding.hpp"
#include "platform/units.hpp"

namespace peltrix {
namespace {

struct Identity {
  bool regular = false;
  dev_t dev = 0;
  ino_t ino = 0;
};

Identity identity_of(std::int64_t unit) {
  struct stat st;
  const int fd = units::descriptor(unit);
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return {};
  return {true, st.st_dev, st.st_ino};
}

bool same(const Identity& a, const Identity& b) { return a.regular && b.regular && a.dev == b.dev && a.ino == b.ino; }

std::string described(const NamedFile& f) {
  return std::string(f.unit == 6 ? "the listing file" : f.written ? "the output file" : "the file") + " \"" + f.name +
         "\" (argument " + std::to_string(f.position) + ")";
}

}  // namespace

Faulted refuse_same_files(std::span<const NamedFile> files, bool card_from_deck) {
  for (const NamedFile& w : files) {
    if (!w.written) continue;
    const Identity wid = identity_of(w.unit);
    for (const NamedFile& other : files) {
      if (&other == &w || !same(wid, identity_of(other.unit))) continue;
      return io_fault("peltrix: refused: " + described(w) + " is the same file as \"" + other.name + "\" (argument " +
                      std::to_string(other.position) + "); nothing was written");
    }
    // The listing on standard output (no listing file named): an output that
    // is that same file (/dev/stdout, or a file named again that standard
    // output already writes) would get the listing's lines among its
    // records.  A character device (a terminal, /dev/null) keeps no bytes.
    struct stat out, listing;
    const int fd = units::descriptor(w.unit);
    if (w.unit != 6 && units::descriptor(6) == STDOUT_FILENO && fd >= 0 && ::fstat(fd, &out) == 0 &&
        ::fstat(STDOUT_FILENO, &listing) == 0 && !S_ISCHR(out.st_mode) && out.st_dev == listing.st_dev &&
        out.st_ino == listing.st_ino) {
      return io_fault("peltrix: refused: " + described(w) +
                      " is the same file as the listing (standard output); nothing was written");
    }
    if (!card_from_deck) continue;
    // The deck step writes these names themselves (a link of such a name is
    // replaced, so only a file of the name counts).
    for (const char* deck : {"Ftn_Unit_5", "Input_Cards", "Scratch"}) {
      struct stat st;
      if (::lstat(deck, &st) != 0 || !S_ISREG(st.st_mode)) continue;
      if (!same(wid, Identity{true, st.st_dev, st.st_ino})) continue;
      return io_fault("peltrix: refused: " + described(w) + " is the card-deck file \"" + deck +
                      "\", which the card from the deck rewrites; nothing was written");
    }
  }
  return std::nullopt;
}

}  // namespace peltrix
