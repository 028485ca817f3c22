#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "binding/binding.hpp"
#include "platform/units.hpp"

namespace peltrix {
namespace {

constexpr char deck_file[] = "Input_Cards";
constexpr char first_deck[] = "Ftn_Unit_5";
constexpr char scratch[] = "Scratch";
constexpr std::size_t card_length = 80;
// Lines gathered before they are written out: the memory a deck step takes
// stays this small however long the deck file is.
constexpr std::size_t chunk_bytes = 64 * 1024;

// A deck file the step cannot use, thrown within this file only and
// returned by prepare_card_deck as its fault.
struct DeckFailure {
  std::string note;
};

[[noreturn]] void fail(std::string note) { throw DeckFailure{std::move(note)}; }

[[noreturn]] void cannot(const char* what, const char* file, int err) {
  fail(std::string("peltrix: cannot ") + what + " file \"" + file + "\": " + std::strerror(err));
}

bool is_link(const char* path) {
  struct stat st;
  return ::lstat(path, &st) == 0 && S_ISLNK(st.st_mode);
}

// The deck file, opened and locked, still the file its name leads to once
// the lock is held (a run before may have renamed the remaining decks into
// place while this one waited).  A regular file is opened for reading and
// writing, so that the deck step can empty it; through a symbolic link it
// is only read, and the link is replaced rather than its target written.
int open_locked_deck_file(bool& through_link) {
  for (;;) {
    through_link = is_link(deck_file);
    int fd = through_link ? ::open(deck_file, O_RDONLY | O_CLOEXEC)
                          : ::open(deck_file, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && through_link && errno == ENOENT) {
      // A link that leads nowhere: replaced by an empty deck file.
      if (::unlink(deck_file) != 0 && errno != ENOENT) cannot("replace the link", deck_file, errno);
      continue;
    }
    if (fd < 0 && errno == ELOOP) continue;  // a link appeared since the look
    if (fd < 0 && !through_link && (errno == EACCES || errno == EROFS || errno == EPERM)) {
      fd = ::open(deck_file, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0) cannot("open", deck_file, errno);
    struct stat st;
    const int err = ::fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
    const bool regular = err == 0 && S_ISREG(st.st_mode);
    if (!regular) ::close(fd);
    if (err != 0) cannot("open", deck_file, err);
    if (!regular) {
      fail(std::string("peltrix: the card-deck file \"") + deck_file + "\" is not a regular file");
    }
    while (::flock(fd, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      const int lock_err = errno;
      ::close(fd);
      cannot("lock", deck_file, lock_err);
    }
    struct stat now;
    if (::stat(deck_file, &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino &&
        is_link(deck_file) == through_link) {
      return fd;
    }
    ::close(fd);
  }
}

// A new, empty regular file named `path`, whatever was there before: a link
// of that name is removed (its target keeps its bytes), and so is an earlier
// file (a run that is still reading it keeps it until it is done, and a
// hard link to it elsewhere keeps its bytes).
int fresh_file(const char* path) {
  for (;;) {
    if (::unlink(path) != 0 && errno != ENOENT) cannot("replace", path, errno);
    const int fd = ::open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) return fd;
    if (errno != EEXIST) cannot("create", path, errno);
  }
}

// Writes what `lines` holds to `unit` once it is large, or when `now`.
void flush(std::int64_t unit, std::string& lines, bool now) {
  if (lines.empty() || (!now && lines.size() < chunk_bytes)) return;
  if (!units::write_lines(unit, lines)) fail(units::cannot_write(unit, errno));
  lines.clear();
}

// The file of `unit` ends where the unit stands.
void end_file(std::int64_t unit) {
  if (const int err = units::endfile(unit); err != 0) fail(units::cannot_end(unit, err));
}

// Connects one of the deck step's units to a descriptor it opened.
void attach(std::int64_t unit, int fd, const char* path) {
  if (!units::attach(unit, fd, path, units::Form::formatted)) cannot("attach", path, EBADF);
}

bool separator(const std::string& card) {
  return card.compare(0, 5, "+W 00") == 0 || card.compare(0, 4, "*EOR") == 0;
}

// The next line of the deck file as a card: its first 80 characters, blank
// padded; the rest of a longer line is read and dropped.
bool next_card(std::string& card) {
  const units::Status st = units::read_line(97, card, card_length);
  if (st == units::Status::error) fail(std::string("peltrix: cannot read file \"") + deck_file + "\"");
  if (st == units::Status::end) return false;
  card.resize(card_length, ' ');
  return true;
}

// Copies the cards of the deck file to `unit`, as 80-character lines, up to
// the next separator (which goes nowhere) or the end of the file, and ends
// the file of `unit` there.  Tells whether a separator ended the copy.
bool copy_cards(std::int64_t unit, bool to_separator) {
  std::string card, lines;
  bool found = false;
  while (next_card(card)) {
    if (to_separator && separator(card)) {
      found = true;
      break;
    }
    lines += card;
    lines += '\n';
    flush(unit, lines, false);
  }
  flush(unit, lines, true);
  end_file(unit);
  return found;
}

// The deck file is unit 97 and the remaining decks are written to "Scratch"
// on unit 98; unit 97 stays open, holding the lock, until release_card_deck().
void take_first_deck() {
  bool through_link = false;
  attach(97, open_locked_deck_file(through_link), deck_file);
  attach(5, fresh_file(first_deck), first_deck);

  const bool found = copy_cards(5, true);
  units::rewind(5);

  if (found) {
    // The remaining decks, every line after the separator, go to "Scratch",
    // which then replaces the deck file (or a link of its name).
    attach(98, fresh_file(scratch), scratch);
    copy_cards(98, false);
    units::close(98);
    if (std::rename(scratch, deck_file) != 0) {
      fail(std::string("peltrix: cannot rename \"") + scratch + "\" to \"" + deck_file + "\": " +
           std::strerror(errno));
    }
    return;
  }

  // The only deck has been taken: the deck file is left empty.  A link is
  // replaced by an empty file of its own.
  if (through_link) {
    ::close(fresh_file(deck_file));
  } else {
    units::rewind(97);
    end_file(97);
  }
  // "Scratch" stays in the directory; one that is missing is made, never
  // through a link.
  struct stat st;
  if (::lstat(scratch, &st) != 0 && errno == ENOENT) {
    const int fd = ::open(scratch, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) cannot("create", scratch, errno);
    if (fd >= 0) ::close(fd);
  }
}

}  // namespace

Faulted prepare_card_deck() {
  try {
    take_first_deck();
  } catch (const DeckFailure& failure) {
    return io_fault(failure.note);
  }
  return std::nullopt;
}

void release_card_deck() { units::close(97); }

}  // namespace peltrix
