#pragma once
// Command-line unit binding, directory test and append open.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/fault.hpp"

namespace peltrix {

constexpr std::size_t arg_length = 128;
constexpr std::size_t command_line_length = 512;

// Binds command-line argument k to unit iu[k-1], k = 1..nf (a negative unit
// asks for a formatted data file), redirects the listing (unit 6) and the card
// input (unit 5), prepares unit 5 from the card deck "Input_Cards" when no
// argument names it, and gives the echo of the command line for the listing
// in `echo` (the caller writes it, before the lines of a fault that follows
// it).  On return nf holds the number of units in use.  A command line it
// cannot bind is returned as a fault ("JCLPNT" -1 .. -7), for the caller to
// end the run.
//
// The data units in `written` are opened for writing only; every other data
// file and the card file for reading only.  A file that cannot be opened so
// is returned as an I/O fault naming it (Fault::Ending::io).  Before anything
// is written, a file the run writes (a unit of `written`, the listing file)
// that is the same file as another file named, or, with the card from the
// deck, one of the deck files, is refused (refuse_same_files), as is a deck
// file the deck step cannot use (prepare_card_deck).  A listing file that
// cannot be opened leaves the listing on standard output, with a line on
// standard error saying why.  With the card from the deck, the deck file
// stays locked until release_card_deck().
[[nodiscard]] Faulted jclpnt(std::int64_t& nf, std::span<const std::int64_t> iu, std::string& echo,
                             std::span<const std::int64_t> written = {});

// The card-deck step: takes the first deck of "Input_Cards" into
// "Ftn_Unit_5" (unit 5, left at its start for the card read) and leaves the
// remaining decks in "Input_Cards".  Input_Cards is locked (flock, exclusive)
// from before it is read until release_card_deck(), which the caller calls
// once its card has been read, so that runs started together in one
// directory take distinct decks one after the other.  No deck file is
// written through a symbolic link: a link named like one is replaced by a
// file of its own, and its target keeps its bytes.  A deck file that cannot
// be read, written, locked or renamed comes back as an I/O fault naming it.
[[nodiscard]] Faulted prepare_card_deck();
void release_card_deck();

// One file named on the command line and opened by the binding.
struct NamedFile {
  std::int64_t position = 0;  // argument number, 1..
  std::int64_t unit = 0;
  std::string name;           // the file's name as given, without "input=" or "output="
  bool written = false;       // the run writes it: the output or the listing
};

// Refuses the run before anything is written (an I/O fault: one line on
// standard error, the I/O error status 2) when a file the run writes is the same file (device and
// inode, whatever the spelling or link) as another of `files`, or, with
// `card_from_deck`, one of the deck files "Ftn_Unit_5", "Input_Cards" and
// "Scratch", which the deck step rewrites.  Only regular files count: a
// device or a pipe named twice holds no bytes to lose.  With the listing on
// standard output, an output that is the same file as standard output (a
// regular file or a pipe, not a character device) is refused the same way.
[[nodiscard]] Faulted refuse_same_files(std::span<const NamedFile> files, bool card_from_deck);

// Whether `arg` (trailing blanks ignored) names a directory; when it does,
// dirnam receives its name and lendir that name's length.
void dirtst(const std::string& arg, bool& ldir, std::int64_t& lendir, std::string& dirnam);

// Opens `unit` on `filname` positioned at its end ("FORMATTED" or
// "UNFORMATTED"), creating a missing file; ios receives 0 or the error number.
void ofappnd(std::int64_t unit, std::string_view filname, std::string_view format, std::int64_t& ios);

// `s` without its trailing blanks.
std::string_view trimmed(std::string_view s);

}  // namespace peltrix
