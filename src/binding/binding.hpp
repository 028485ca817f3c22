#pragma once
// Command-line unit binding, directory test and append open.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace peltrix {

constexpr std::size_t arg_length = 128;
constexpr std::size_t command_line_length = 512;

// Binds command-line argument k to unit iu[k-1], k = 1..nf (a negative unit
// asks for a formatted data file), redirects the listing (unit 6) and the card
// input (unit 5), prepares unit 5 from the card deck "Input_Cards" when no
// argument names it, and echoes the command line on the listing.  On return nf
// holds the number of units in use.  Fatal conditions end the run through xit.
void jclpnt(std::int64_t& nf, std::span<const std::int64_t> iu);

// Whether `arg` (trailing blanks ignored) names a directory; when it does,
// dirnam receives its name and lendir that name's length.
void dirtst(const std::string& arg, bool& ldir, std::int64_t& lendir, std::string& dirnam);

// Opens `unit` on `filname` positioned at its end ("FORMATTED" or
// "UNFORMATTED"), creating a missing file; ios receives 0 or the error number.
void ofappnd(std::int64_t unit, std::string_view filname, std::string_view format, std::int64_t& ios);

// `s` without its trailing blanks.
std::string_view trimmed(std::string_view s);

}  // namespace peltrix
