#include "platform/units.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/statusline.hpp"

namespace peltrix::units {
namespace {

constexpr std::size_t buffer_bytes = 64 * 1024;
// Payload remainders at least this large are read straight into the caller's
// memory (together with whatever follows, into the unit's buffer).
constexpr std::size_t direct_bytes = 16 * 1024;

struct Unit {
  int fd = -1;
  bool owns_fd = false;
  Form form = Form::formatted;
  std::string path;
  // The next write first cuts the file at the current position: writing a
  // sequential file makes the written record its last one.
  bool truncate_pending = false;
  // Read buffer: bytes [pos, len) are the file's bytes just before `off`,
  // the descriptor's offset.
  std::unique_ptr<char[]> buf;
  std::size_t pos = 0, len = 0;
  std::int64_t off = 0;
};

// The listing guard (set_listing_guard).
void (*listing_guard)() = nullptr;

// The listing's reader has gone (a pipe into `head`): the run goes on without
// its listing, which it said once.
bool listing_gone = false;

std::array<Unit, max_unit + 1>& table() {
  static std::array<Unit, max_unit + 1> t = [] {
    std::array<Unit, max_unit + 1> init{};
    init[5].fd = 0;
    init[6].fd = 1;
    return init;
  }();
  return t;
}

Unit* find(std::int64_t unit) {
  if (unit < 1 || unit > max_unit) return nullptr;
  Unit& u = table()[static_cast<std::size_t>(unit)];
  return u.fd >= 0 ? &u : nullptr;
}

bool is_regular(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

std::int64_t logical(const Unit& u) { return u.off - static_cast<std::int64_t>(u.len - u.pos); }

// Drops buffered read data and puts the descriptor at the logical position,
// before a write or a seek.
void settle(Unit& u) {
  if (u.len != u.pos) {
    std::int64_t at = logical(u);
    if (lseek(u.fd, at, SEEK_SET) >= 0) u.off = at;
  }
  u.pos = u.len = 0;
}

void disconnect(Unit& u) {
  if (u.owns_fd && u.fd >= 0) ::close(u.fd);
  u = Unit{};
}

int open_fd(const std::string& path, Access access, int* err) {
  int fd = -1;
  switch (access) {
    case Access::read_write:
      fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
      if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
        int first = errno;
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) errno = first;
      }
      break;
    case Access::read:
      // Created only when missing: an existing file is opened as it is,
      // also where nothing could be created.
      fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0 && errno == ENOENT) fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
      break;
    case Access::write:
      fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
      break;
    case Access::read_existing:
      fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      break;
  }
  if (fd < 0) {
    *err = errno;
    return -1;
  }
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    *err = EISDIR;
    return -1;
  }
  return fd;
}

void connect(std::int64_t unit, int fd, std::string path, Form form, std::int64_t off) {
  Unit& u = table()[static_cast<std::size_t>(unit)];
  disconnect(u);
  u.fd = fd;
  u.owns_fd = true;
  u.form = form;
  u.path = std::move(path);
  u.off = off;
  u.truncate_pending = off == 0;
}

bool valid_unit(std::int64_t unit) { return unit >= 1 && unit <= max_unit; }

bool write_all(int fd, iovec* iov, int n) {
  while (n > 0) {
    ssize_t w = ::writev(fd, iov, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (w == 0) return false;
    auto left = static_cast<std::size_t>(w);
    while (n > 0 && left >= iov->iov_len) {
      left -= iov->iov_len;
      ++iov;
      --n;
    }
    if (n > 0) {
      iov->iov_base = static_cast<char*>(iov->iov_base) + left;
      iov->iov_len -= left;
    }
  }
  return true;
}

// The first write after opening or rewinding cuts the file at the current
// position.  A file that already ends there (a new file) is left alone: some
// file systems take a cut to length 0 as a sign that the file is being
// replaced and then write it out in full when it is closed.
void begin_write(Unit& u) {
  settle(u);
  if (u.truncate_pending) {
    struct stat st;
    if (fstat(u.fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > u.off) (void)ftruncate(u.fd, u.off);
    u.truncate_pending = false;
  }
}

// Reads more bytes into the buffer, keeping the unread ones; false at the end
// of the file, with `error` set on a read error.
bool refill(Unit& u, bool& error) {
  if (!u.buf) u.buf = std::make_unique<char[]>(buffer_bytes);
  if (u.pos > 0) {
    std::memmove(u.buf.get(), u.buf.get() + u.pos, u.len - u.pos);
    u.len -= u.pos;
    u.pos = 0;
  }
  if (u.len == buffer_bytes) return true;
  for (;;) {
    ssize_t r = ::read(u.fd, u.buf.get() + u.len, buffer_bytes - u.len);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      error = true;
      return false;
    }
    if (r == 0) return false;
    u.len += static_cast<std::size_t>(r);
    u.off += r;
    return true;
  }
}

// Makes `n` bytes available in the buffer (n <= buffer_bytes).  Returns the
// number available, which is less than n only at the end of the file.
std::size_t want(Unit& u, std::size_t n, bool& error) {
  while (u.len - u.pos < n) {
    if (!refill(u, error)) break;
  }
  return u.len - u.pos;
}

// Where a payload goes: nrows rows of `row` bytes, each starting `stride`
// bytes after the one before (a plain buffer is one row), and how much of it
// has been filled: rows before r, and `in` bytes of row r.
struct Rows {
  char* base;
  std::size_t row, stride, nrows;
  std::size_t r = 0, in = 0;

  bool done() const { return r >= nrows; }
  std::size_t left() const { return done() ? 0 : (nrows - r) * row - in; }
  char* at() const { return base + r * stride + in; }
  void advance(std::size_t n) {
    n += in;
    r += n / row;
    in = n % row;
  }
  // Copies up to n bytes of src into the rows; returns how many.
  std::size_t fill(const char* src, std::size_t n) {
    std::size_t done_bytes = 0;
    while (!done() && done_bytes < n) {
      const std::size_t room = row - in;
      const std::size_t k = n - done_bytes < room ? n - done_bytes : room;
      std::memcpy(at(), src + done_bytes, k);
      done_bytes += k;
      advance(k);
    }
    return done_bytes;
  }
};

// Segments one readv(2) may be given.
constexpr int max_segments = 1024;

// Passes over `n` payload bytes.
bool pass_over(Unit& u, std::size_t n) {
  std::size_t have = u.len - u.pos;
  std::size_t first = have < n ? have : n;
  u.pos += first;
  n -= first;
  if (n == 0) return true;
  // Buffer used up: seek over the rest; the trailing count then tells
  // whether it was really there.
  u.pos = u.len = 0;
  off_t to = lseek(u.fd, static_cast<off_t>(n), SEEK_CUR);
  if (to >= 0) {
    u.off = to;
    return true;
  }
  if (errno != ESPIPE) return false;
  // A pipe cannot seek: its bytes are read and dropped.
  while (n > 0) {
    bool error = false;
    if (!refill(u, error)) return false;
    const std::size_t k = u.len - u.pos < n ? u.len - u.pos : n;
    u.pos += k;
    n -= k;
  }
  return true;
}

// Fills the rows with the next payload bytes: those already buffered, then
// the rest straight from the file, and with read_ahead what follows them
// into the buffer.
bool take(Unit& u, Rows& rows, bool read_ahead) {
  if (u.len > u.pos) u.pos += rows.fill(u.buf.get() + u.pos, u.len - u.pos);
  if (rows.done()) return true;
  // Buffer used up.
  u.pos = u.len = 0;
  if (!u.buf) u.buf = std::make_unique<char[]>(buffer_bytes);
  const std::size_t n = rows.left();
  if (n < direct_bytes) {
    bool error = false;
    if (want(u, n, error) < n) return false;
    u.pos = rows.fill(u.buf.get(), n);
    return true;
  }
  // The rest of the payload straight into the rows, and what follows it (the
  // trailing count, the next label) into the buffer, in one call when the
  // rows are few.
  while (!rows.done()) {
    std::array<iovec, max_segments> iov;
    int k = 0;
    Rows next = rows;
    while (!next.done() && k < max_segments - 1) {
      iov[static_cast<std::size_t>(k++)] = {next.at(), next.row - next.in};
      ++next.r;
      next.in = 0;
    }
    if (next.done() && read_ahead) iov[static_cast<std::size_t>(k++)] = {u.buf.get(), buffer_bytes};
    ssize_t r = ::readv(u.fd, iov.data(), k);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    u.off += r;
    const auto got = static_cast<std::size_t>(r);
    const std::size_t wanted = rows.left();
    rows.advance(got < wanted ? got : wanted);
    if (got > wanted) u.len = got - wanted;
  }
  return true;
}

// Reads the next record into the rows (or passes over it when rows is null),
// handing each group of rows to `arrived` as soon as it is read when given.
Status read_framed(std::int64_t unit, Rows* rows, const RowsArrived* arrived = nullptr) {
  Unit* found = find(unit);
  if (found == nullptr) return Status::error;
  Unit& u = *found;
  bool error = false;
  std::size_t have = want(u, 4, error);
  if (error) return Status::error;
  if (have == 0) return Status::end;
  if (have < 4) return Status::error;
  std::int32_t lead;
  std::memcpy(&lead, u.buf.get() + u.pos, 4);
  u.pos += 4;
  if (lead < 0) return Status::error;
  const auto n = static_cast<std::size_t>(lead);
  const std::size_t keep = rows != nullptr ? rows->left() : 0;
  if (keep > n) return Status::error;
  if (keep > 0 && arrived != nullptr && arrived->group > 0) {
    const auto group = static_cast<std::size_t>(arrived->group);
    for (std::size_t first = 0; first < rows->nrows; first += group) {
      const std::size_t count = rows->nrows - first < group ? rows->nrows - first : group;
      char* at = rows->base + first * rows->stride;
      Rows part{at, rows->row, rows->stride, count};
      if (!take(u, part, first + count == rows->nrows)) return Status::error;
      arrived->call(arrived->context, at, static_cast<std::int64_t>(count));
    }
  } else if (keep > 0 && !take(u, *rows, true)) {
    return Status::error;
  }
  if (n > keep && !pass_over(u, n - keep)) return Status::error;
  if (want(u, 4, error) < 4) return Status::error;
  std::int32_t trail;
  std::memcpy(&trail, u.buf.get() + u.pos, 4);
  u.pos += 4;
  return trail == lead ? Status::ok : Status::error;
}

}  // namespace

int open(std::int64_t unit, std::string_view path, Form form, Access access) {
  if (!valid_unit(unit)) return EBADF;
  std::string p(path);
  int err = 0;
  int fd = open_fd(p, access, &err);
  if (fd < 0) return err;
  connect(unit, fd, std::move(p), form, 0);
  return 0;
}

std::string cannot_open(std::int64_t unit, std::string_view path, Access access, int err) {
  if (!valid_unit(unit))
    return "peltrix: unit number " + std::to_string(unit) + " outside 1.." + std::to_string(max_unit);
  return "peltrix: cannot open file \"" + std::string(path) + "\"" + (access == Access::write ? " for writing" : "") +
         " on unit " + std::to_string(unit) + ": " + std::strerror(err);
}

int open_append(std::int64_t unit, std::string_view path, Form form) {
  if (!valid_unit(unit)) return EBADF;
  std::string p(path);
  int err = 0;
  int fd = open_fd(p, Access::write, &err);
  if (fd < 0) return err;
  off_t end = lseek(fd, 0, SEEK_END);
  if (end < 0) end = 0;  // not seekable (a terminal, a pipe): nothing to skip
  connect(unit, fd, std::move(p), form, end);
  table()[static_cast<std::size_t>(unit)].truncate_pending = false;
  return 0;
}

bool attach(std::int64_t unit, int fd, std::string_view path, Form form) {
  if (!valid_unit(unit)) {
    if (fd >= 0) ::close(fd);
    return false;
  }
  connect(unit, fd, std::string(path), form, 0);
  return true;
}

bool attach_at(std::int64_t unit, int fd, std::string_view path, Form form, std::int64_t offset) {
  if (!attach(unit, fd, path, form)) return false;
  Unit& u = table()[static_cast<std::size_t>(unit)];
  u.off = offset;
  u.truncate_pending = false;
  return true;
}

bool connected(std::int64_t unit) { return find(unit) != nullptr; }

int descriptor(std::int64_t unit) {
  const Unit* u = find(unit);
  return u == nullptr ? -1 : u->fd;
}

std::string name(std::int64_t unit) {
  const Unit* u = find(unit);
  return u == nullptr ? std::string() : u->path;
}

void rewind(std::int64_t unit) {
  Unit* u = find(unit);
  if (u == nullptr) return;
  u->pos = u->len = 0;
  if (lseek(u->fd, 0, SEEK_SET) >= 0) u->off = 0;
  u->truncate_pending = true;
}

int endfile(std::int64_t unit) {
  Unit* found = find(unit);
  if (found == nullptr) return EBADF;
  Unit& u = *found;
  settle(u);
  // Only a file that goes on past the position is cut (see begin_write: a
  // cut of a file that already ends there can cost a full write-out).
  struct stat st;
  if (fstat(u.fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > u.off && ftruncate(u.fd, u.off) != 0)
    return errno;
  u.truncate_pending = false;
  return 0;
}

std::string cannot_end(std::int64_t unit, int err) {
  const Unit* u = find(unit);
  if (u == nullptr) return "peltrix: cannot end unit " + std::to_string(unit) + ": no file is named for it";
  return "peltrix: cannot end file \"" + u->path + "\": " + std::strerror(err);
}

void close(std::int64_t unit) {
  if (unit < 1 || unit > max_unit) return;
  disconnect(table()[static_cast<std::size_t>(unit)]);
}

void close_all() {
  for (Unit& u : table()) disconnect(u);
}

void reset() {
  close_all();
  table()[5].fd = 0;
  table()[6].fd = 1;
  listing_gone = false;
}

bool write_lines(std::int64_t unit, std::string_view text) {
  if (unit == 6 && listing_guard != nullptr) listing_guard();
  if (unit == 6 && listing_gone) return true;
  Unit* u = find(unit);
  if (u == nullptr) {
    errno = EBADF;
    return false;
  }
  statusline::erase();
  begin_write(*u);
  iovec iov{const_cast<char*>(text.data()), text.size()};
  if (!write_all(u->fd, &iov, 1)) {
    if (unit != 6 || errno != EPIPE) return false;
    // Nobody reads the listing any more: that is no reason to stop a run
    // whose output is still wanted.
    listing_gone = true;
    notice("peltrix: the listing can no longer be written (its reader has gone); the run goes on without it");
    return true;
  }
  u->off += static_cast<std::int64_t>(text.size());
  return true;
}

Status read_line(std::int64_t unit, std::string& line, std::size_t keep, Rest rest) {
  line.clear();
  Unit* found = find(unit);
  if (found == nullptr) return Status::error;
  Unit& u = *found;
  bool error = false;
  bool any = false;  // some byte of the line (or its newline) was read
  for (;;) {
    const char* start = u.buf ? u.buf.get() + u.pos : nullptr;
    const std::size_t room = keep - line.size();
    std::size_t have = u.len - u.pos;
    // With Rest::leave nothing past the bytes still wanted is looked at.
    if (rest == Rest::leave && have > room) have = room;
    const void* nl = have > 0 ? std::memchr(start, '\n', have) : nullptr;
    const std::size_t n = nl != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nl) - start) : have;
    line.append(start != nullptr ? start : "", n < room ? n : room);
    u.pos += n;
    any = any || have > 0;
    if (nl != nullptr) {
      ++u.pos;
      return Status::ok;
    }
    if (rest == Rest::leave && line.size() == keep) return Status::ok;
    if (!refill(u, error)) {
      if (error) return Status::error;
      return any ? Status::ok : Status::end;
    }
  }
}

Status read_record(std::int64_t unit, void* dst, std::int64_t nbytes) {
  if (dst == nullptr || nbytes <= 0) return read_framed(unit, nullptr);
  Rows rows{static_cast<char*>(dst), static_cast<std::size_t>(nbytes), 0, 1};
  return read_framed(unit, &rows);
}

Status read_record_rows(std::int64_t unit, void* dst, std::int64_t row_bytes, std::int64_t stride_bytes,
                        std::int64_t nrows, const RowsArrived* arrived) {
  if (dst == nullptr || row_bytes <= 0 || nrows <= 0) return read_framed(unit, nullptr);
  Rows rows{static_cast<char*>(dst), static_cast<std::size_t>(row_bytes), static_cast<std::size_t>(stride_bytes),
            static_cast<std::size_t>(nrows)};
  return read_framed(unit, &rows, arrived);
}

Status skip_record(std::int64_t unit) { return read_framed(unit, nullptr); }

std::size_t peek(std::int64_t unit, void* dst, std::size_t n) {
  Unit* u = find(unit);
  if (u == nullptr || n > buffer_bytes) return 0;
  bool error = false;
  const std::size_t have = want(*u, n, error);
  const std::size_t k = have < n ? have : n;
  if (k > 0) std::memcpy(dst, u->buf.get() + u->pos, k);
  return k;
}

bool write_record(std::int64_t unit, const void* src, std::int64_t nbytes) {
  Unit* u = find(unit);
  if (u == nullptr) {
    errno = EBADF;
    return false;
  }
  if (nbytes < 0) nbytes = 0;
  if (nbytes > 0x7fffffff - 8) {
    errno = EFBIG;
    return false;
  }
  begin_write(*u);
  std::int32_t count = static_cast<std::int32_t>(nbytes);
  iovec iov[3] = {{&count, 4}, {const_cast<void*>(src), static_cast<std::size_t>(nbytes)}, {&count, 4}};
  std::int64_t start = u->off;
  if (!write_all(u->fd, iov, 3)) {
    int err = errno;
    if (is_regular(u->fd) && ftruncate(u->fd, start) == 0 && lseek(u->fd, start, SEEK_SET) >= 0) u->off = start;
    errno = err;
    return false;
  }
  u->off += nbytes + 8;
  return true;
}

std::int64_t tell(std::int64_t unit) {
  Unit* u = find(unit);
  return u == nullptr ? 0 : logical(*u);
}

void truncate_at(std::int64_t unit, std::int64_t offset) {
  Unit* u = find(unit);
  if (u == nullptr) return;
  settle(*u);
  if (is_regular(u->fd) && ftruncate(u->fd, offset) == 0 && lseek(u->fd, offset, SEEK_SET) >= 0) u->off = offset;
}

void set_listing_guard(void (*guard)()) { listing_guard = guard; }

void guard_listing() {
  if (listing_guard != nullptr) listing_guard();
}

std::string cannot_write(std::int64_t unit, int err) {
  const Unit* u = find(unit);
  if (u == nullptr) return "peltrix: cannot write unit " + std::to_string(unit) + ": no file is named for it";
  return "peltrix: cannot write " + (u->path.empty() ? "unit " + std::to_string(unit) : "file \"" + u->path + "\"") +
         ": " + std::strerror(err);
}

void say_cannot_write(std::int64_t unit, int err) { notice(cannot_write(unit, err)); }

bool seek(std::int64_t unit, std::int64_t offset) {
  Unit* u = find(unit);
  if (u == nullptr || offset < 0) return false;
  // Within the bytes read ahead: only the read position moves.
  const std::int64_t first = u->off - static_cast<std::int64_t>(u->len);
  if (u->len > 0 && offset >= first && offset <= u->off) {
    u->pos = static_cast<std::size_t>(offset - first);
    return true;
  }
  settle(*u);
  if (lseek(u->fd, offset, SEEK_SET) < 0) return false;
  u->off = offset;
  return true;
}

void notice(std::string_view message) {
  std::string line(message);
  line += '\n';
  statusline::erase();
  (void)!::write(2, line.data(), line.size());
}

}  // namespace peltrix::units
