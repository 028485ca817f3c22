#pragma once
// What went wrong in a routine below the driver, as a value.  The routines
// of the records, the binding and the grid never write the listing nor end
// the process: they return a Fault, and the caller passes it up unchanged.
// The driver alone ends the run with it (end_run, driver/xit.hpp): it
// writes the note on standard error, the lines on the listing, each entry in
// one write, then
//   - Ending::closing: the closing line of `routine` with `code`, and the
//     ending that code asks for (xit);
//   - Ending::abnormal: the abnormal end, without a closing line;
//   - Ending::normal: the normal stop, without a closing line;
//   - Ending::io: a file that cannot be used as the run needs it: the note
//     alone, on standard error, and the status of an input or output error
//     (io_fatal, driver/xit.hpp), with no listing line.
// Other callers (the Python package, the tests) read the same words.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/format.hpp"

namespace peltrix {

struct Fault {
  enum class Ending { closing, abnormal, normal, io };
  std::string routine;             // as named on the closing line
  std::int64_t code = 0;           // negative for a fault
  std::vector<std::string> lines;  // listing lines before the ending, one write each
  Ending ending = Ending::closing;
  std::string note;                // a line for standard error (no newline), or none

  // Adds lines laid out as the listing writes them (Fit::apart).
  Fault& line(std::string_view format, std::initializer_list<Item> items) {
    lines.push_back(format_lines(format, std::span<const Item>(items.begin(), items.size()), Fit::apart));
    return *this;
  }

  // All the lines, and the closing words, as one text (for messages).
  std::string text() const {
    std::string t;
    if (!note.empty()) t += note + "\n";
    for (const std::string& l : lines) t += l;
    if (ending == Ending::closing) t += routine + " " + std::to_string(code);
    return t;
  }
};

// The result of a routine that may fail: empty when it did not.
using Faulted = std::optional<Fault>;

inline Fault closing_fault(std::string_view routine, std::int64_t code) {
  Fault f;
  f.routine = std::string(routine);
  f.code = code;
  return f;
}

inline Fault abnormal_fault(std::string_view routine) {
  Fault f;
  f.routine = std::string(routine);
  f.ending = Fault::Ending::abnormal;
  return f;
}

// A file the run cannot use (Ending::io): `note` says which and why.
inline Fault io_fault(std::string note) {
  Fault f;
  f.ending = Fault::Ending::io;
  f.note = std::move(note);
  return f;
}

inline Fault normal_fault(std::string_view routine) {
  Fault f;
  f.routine = std::string(routine);
  f.ending = Fault::Ending::normal;
  return f;
}

}  // namespace peltrix
