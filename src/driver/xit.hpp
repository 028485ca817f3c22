#pragma once
// The end of every run.  xit writes the closing line on the listing, then ends
// the process: normally (status 0) for codes >= 0 and below -100, abnormally
// (status 134, with a short notice on standard error) for -1..-100.  Both
// endings close every unit first, so every listing line and record written
// before stays in its file.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/fault.hpp"

namespace peltrix {

constexpr int abnormal_status = 134;
// Exit status of a fatal I/O error.
constexpr int io_fatal_status = 2;

// The 104-character closing line (without its newline).
std::string closing_line(std::string_view name, std::int64_t n);

[[noreturn]] void xit(std::string_view name, std::int64_t n);

// Ends the run with a fault a lower layer returned: its lines on the listing,
// then its ending (see platform/fault.hpp).
[[noreturn]] void end_run(const Fault& fault);

// A line for standard error, set once by the program at start-up: how to
// give a run more room.  xit writes it before ending a run whose record is
// larger than the record buffer ("RECGET" -1, "GETFLD2" -1); the driver
// writes it with capacity_note() where its own grid checks refuse a grid
// for its size.
void set_capacity_note(std::string_view line);
void capacity_note();

// The two endings, also used directly by the few routines that stop the run
// without a closing line.
[[noreturn]] void normal_stop();
[[noreturn]] void abnormal_end();

// A fatal I/O error, a file the run cannot use as it needs: the records
// handed to a writer thread written first (units::guard_listing), every unit
// closed, `message` as one line on standard error, no listing line, and the
// process ends with `status`.
[[noreturn]] void io_fatal(std::string_view message, int status = io_fatal_status);

// Writes whole lines on a formatted unit in one write; a unit that cannot be
// written ends the run (a fatal I/O error naming its file).
void put_lines(std::int64_t unit, std::string_view text);

}  // namespace peltrix
