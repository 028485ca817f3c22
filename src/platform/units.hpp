#pragma once
// Numbered file units: the connection table every file access of the program
// goes through.  A unit is either formatted (text lines) or unformatted
// (framed records: a 4-byte little-endian byte count, the payload, the count
// again).  Nothing written is held back in a user-space buffer: a text write
// is one write(2) of whole lines and a record is one writev(2) of frame,
// payload and frame, so an abrupt end never drops a listing line or leaves a
// completed record half written.  Reads are buffered, and a large payload is
// read straight into the caller's memory.
//
// Units 5 and 6 start connected to standard input and standard output.

#include <cstdint>
#include <string>
#include <string_view>

namespace peltrix::units {

enum class Form { formatted, unformatted };
enum class Status { ok, end, error };

// What the program does with a file it opens.  A file only read is opened
// for reading only, so that a pipe, a process substitution or /dev/stdin
// reaches its end when its writer is done (a unit holding the pipe for
// writing too would wait for itself); a file only written is opened for
// writing only, so that a file that cannot be written is found at once.
enum class Access {
  read_write,     // read and written
  read,           // only read; a missing file is created (empty)
  write,          // only written; a missing file is created
  read_existing,  // only read; a missing file is an error
};

constexpr std::int64_t max_unit = 100;

// Connects `unit` to `path` positioned at its start; an existing file is used
// and a missing one created (but with Access::read_existing).  Returns 0, or
// the system's error number of a file that cannot be opened (EISDIR for a
// directory; EBADF for a unit number outside 1..max_unit), and then leaves
// the unit as it was: cannot_open gives the line that tells a user.
[[nodiscard]] int open(std::int64_t unit, std::string_view path, Form form, Access access = Access::read_write);
std::string cannot_open(std::int64_t unit, std::string_view path, Access access, int err);

// As open(), for writing only, positioned after the file's last byte.  On
// failure the unit's previous connection, if any, is kept.
[[nodiscard]] int open_append(std::int64_t unit, std::string_view path, Form form);

// Connects `unit` to `fd`, a descriptor the caller opened on `path` and now
// hands over (the unit closes it), positioned at its start.  False (and `fd`
// closed) for a unit number outside 1..max_unit.
[[nodiscard]] bool attach(std::int64_t unit, int fd, std::string_view path, Form form);
// As attach, with the unit at byte `offset`, where `fd` stands, and its
// writes never cutting the file: a writer of records into the middle of a
// file that others write too.
[[nodiscard]] bool attach_at(std::int64_t unit, int fd, std::string_view path, Form form, std::int64_t offset);

bool connected(std::int64_t unit);
// The descriptor of a connected unit, -1 for one that is not.
int descriptor(std::int64_t unit);
// The path a unit was connected to ("" for a standard stream or none).
std::string name(std::int64_t unit);
void rewind(std::int64_t unit);
// End-of-file mark: the file ends at the current position.  Returns 0, or
// the system's error number when the file cannot be cut there (EBADF for a
// unit not connected); cannot_end gives the line that tells a user.
[[nodiscard]] int endfile(std::int64_t unit);
std::string cannot_end(std::int64_t unit, int err);
void close(std::int64_t unit);
// Closes every unit (standard streams are left open).  Writes are never
// buffered, so this is all the flushing the program needs.
void close_all();
// Closes everything and connects units 5 and 6 to the standard streams again.
void reset();

// Formatted units.  `text` is one or more whole lines, each ending in '\n',
// written with one system call.  False on a write error (errno tells why;
// cannot_write gives the line that tells a user), but for the listing (unit
// 6) on a pipe whose reader has gone: one line on standard error says so,
// and from then on the listing's lines are dropped.
[[nodiscard]] bool write_lines(std::int64_t unit, std::string_view text);
// Reads the next line, without its newline, keeping at most `keep` bytes of
// it, so that no input can make a line take more memory than that.  With
// Rest::skip the bytes of a longer line beyond `keep` are read and dropped and
// the unit stands after the newline; with Rest::leave nothing beyond them is
// read at all (for a line of which nothing more will be read: an endless
// device gives `keep` bytes and no more).  A last line with no newline is
// still a line.  Reading a unit that is not connected is an error.
enum class Rest { skip, leave };
Status read_line(std::int64_t unit, std::string& line, std::size_t keep = std::string::npos,
                 Rest rest = Rest::skip);

// Unformatted units.  Reads the first `nbytes` bytes of the next record into
// `dst` (nothing when nbytes <= 0) and moves past the record.  A record
// shorter than `nbytes`, a truncated frame, a negative count or trailing count
// differing from the leading one is an error; no bytes at all left is the end.
Status read_record(std::int64_t unit, void* dst, std::int64_t nbytes);
// The same with the first nrows * row_bytes bytes spread over nrows rows of
// row_bytes bytes, each starting stride_bytes after the one before
// (stride_bytes >= row_bytes): a field read straight into a wider layout.
// With `arrived`, the rows are read `group` at a time and each group is
// handed to arrived->call as soon as it is in (while it is in the cache);
// a record that turns out cut short may have handed over some groups.
struct RowsArrived {
  std::int64_t group;
  void (*call)(void* context, void* first_row, std::int64_t nrows);
  void* context;
};
Status read_record_rows(std::int64_t unit, void* dst, std::int64_t row_bytes, std::int64_t stride_bytes,
                        std::int64_t nrows, const RowsArrived* arrived = nullptr);
Status skip_record(std::int64_t unit);
// Copies into `dst` the next `n` bytes (n <= 64 KiB) that a read of `unit`
// would give, without moving past them: they stay in the unit's buffer for
// that read, so this works on a pipe too.  Returns how many there were:
// fewer than n only at the end of the file or on a read error.
std::size_t peek(std::int64_t unit, void* dst, std::size_t n);
// Writes one record; writing a unit that is not connected fails.  On failure the file is cut back to where the record
// began (when it is a regular file), errno tells why (EBADF for a unit not
// connected) and false is returned.
bool write_record(std::int64_t unit, const void* src, std::int64_t nbytes);
// One line on standard error telling that `unit` could not be written and
// why (`err`, an errno value), naming its file; cannot_write gives the line
// (without its newline) instead.
void say_cannot_write(std::int64_t unit, int err);
std::string cannot_write(std::int64_t unit, int err);

// Byte offset of the unit's current position, and truncation back to such an
// offset: lets a writer of record pairs withdraw a pair it could not finish.
std::int64_t tell(std::int64_t unit);
void truncate_at(std::int64_t unit, std::int64_t offset);
// Puts an unformatted unit at byte `offset` (the start of a record) for the
// next read; false (the unit unchanged) when the unit is not connected or
// the descriptor cannot be placed there.
bool seek(std::int64_t unit, std::int64_t offset);

// A function called before anything is written to the listing (unit 6), and
// by guard_listing (the driver's, before it ends a run on a fatal I/O
// error): a run that writes its records from another thread makes sure there
// that the records handed over are written (and ends the run as their write
// would have, if it failed).  Null: none.
void set_listing_guard(void (*guard)());
void guard_listing();

// One line on standard error (the message, then a newline); the run goes on.
void notice(std::string_view message);

}  // namespace peltrix::units
