/*
 * Answers the command lines that ask for information instead of a run. The process ends here for
 * an empty command line or a lone help or version argument; otherwise control returns to the
 * caller with nothing written. Both answers go through one writer, whose result decides the exit
 * status when the text was asked for.
 */
#include "driver/usage.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/version.hpp"
#include "platform/process.hpp"

namespace peltrix {

// The sample card is indented by two spaces, like the ruler above it, so the columns can be read
// off: BILIN follows 17 spaces, which puts it in columns 16-20. Any edit to either line, or to the
// column numbers below them, must keep the three in step.
const char* usage_text() {
  return "usage: peltrix ATM LONO LATO DAO BETAO OUT [CARDS] [LISTING]\n"
         "       peltrix --help | -h | --version\n"
         "\n"
         "Remaps atmosphere fields (labelled record files on a Gaussian grid) onto the\n"
         "grid of an ocean model, one output record for every input record.\n"
         "\n"
         "  1 ATM      the atmosphere records to remap: \"GRID\", one variable, one size\n"
         "  2 LONO     ocean longitudes in degrees, one \"GRID\" record\n"
         "  3 LATO     ocean latitudes in degrees, the same size\n"
         "  4 DAO      ocean cell areas, the same size\n"
         "  5 BETAO    ocean weights, the same size: 1 ocean, 0 land\n"
         "  6 OUT      the output file, written from its start\n"
         "  7 CARDS    the control card file (default: the first deck of the file\n"
         "             Input_Cards in the working directory)\n"
         "  8 LISTING  the listing file, appended to (default: standard output)\n"
         "\n"
         "  \"_\" leaves a position unbound; input=FILE and output=FILE name the card\n"
         "  file and the listing file at any position.\n"
         "\n"
         "The control card is the first line of the card file, in fixed columns:\n"
         "\n"
         "  ....+....1....+....2....+....3....+....4....+....5....+....6\n"
         "                 BILIN       CON   GT     200.0   LT     330.0\n"
         "\n"
         "  16-20 method \" TILE\" (nearest node) or \"BILIN\" (bilinear)\n"
         "  26-30 option \"  CON\" (conservation), \" WIND\" (velocity points) or blank\n"
         "  34-35 and 49-50 a relation, \"GT\" (lower limit) or \"LT\" (upper limit),\n"
         "  each followed by its value in the next 10 columns\n"
         "\n"
         "Exit status: 0 every record remapped; 134 a fault, named by the listing's\n"
         "closing line; 2 a file that cannot be used, or no argument at all; 24 no\n"
         "card; 136 a floating-point fault in the data; 128 + N stopped by signal N.\n"
         "\n"
         "The full description is README.md, at the top of the program's sources.\n";
}

namespace {

// Writes all of `text` on the descriptor fd; whether it all went.
bool write_all(int fd, const std::string& text) {
  // A write may take only part of the text, as a pipe or a nearly full device can, so p and left
  // advance by what was taken and the loop offers the rest.
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t w = ::write(fd, p, left);
    // An interrupted call wrote nothing, so the same bytes are offered again.
    if (w < 0 && errno == EINTR) continue;
    // A zero result also stops the loop, which could otherwise spin without progress.
    if (w <= 0) break;
    p += w;
    left -= static_cast<std::size_t>(w);
  }
  // Bytes remain only after a break, so an empty text counts as written.
  return left == 0;
}

}  // namespace

void answer_help_or_version(int argc, char** argv) {
  if (argc <= 1) {
    // Without any argument a run has no atmosphere file and can do nothing
    // useful: the usage on standard error, before any file is made.
    (void)write_all(2, std::string(usage_text()));
    // The status is 2 whether or not the usage could be written.
    end_process(2);
  }
  // A help option followed by another argument is not a question: with "--help x" argc is 3 and
  // the run goes on.
  if (argc != 2 || argv[1] == nullptr) return;
  const std::string_view arg = argv[1];
  std::string text;
  if (arg == "--help" || arg == "-h") {
    text = usage_text();
  } else if (arg == "--version") {
    text = std::string("peltrix ") + version + "\n";
  } else {
    return;
  }
  // Standard output that cannot take the text (a full device) is a file
  // that cannot be written.
  end_process(write_all(1, text) ? 0 : 2);
}

}  // namespace peltrix
