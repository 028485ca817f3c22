// peltrix._core: the parts of the program the Python package calls, the record
// codec, the coordinates of the Gaussian grid and the remapping engine.
//
// No routine of the program below its driver writes the listing or ends the
// process: what one refuses (a density above 32, a record larger than its
// room) comes back as a fault, raised here as ValueError naming the file and
// the record.  Arguments are checked here first all the same, with messages
// of the package's own.  Arrays come in as exactly what the routines read: float64, in C
// order, of the right shape; anything else is refused, never converted.
//
// Every call into the program runs with the GIL released, inside an FpScope:
// the arithmetic of the program's own run, set by the program's own routine
// (round to nearest, results that would be subnormal flushed to zero), with
// the traps masked so that a fault is read from the flags afterwards instead
// of ending the interpreter.  The
// program stops at an invalid operation, a division by zero or an overflow
// (exit status 136); here the call raises ValueError.
//
// A long call stays open to the stop signals (Ctrl-C, SIGTERM): their Python
// handlers run between records, or, for one long routine of the program,
// while the call waits for it on a thread of its own (see StopWatch and
// run_interruptibly).

#include <fcntl.h>
#include <fenv.h>
#include <pybind11/numpy.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/version.hpp"
#include "platform/fault.hpp"
#include "reference/emptynode.hpp"
#include "reference/reference.hpp"
#include "grid/engine_parts.hpp"
#include "grid/grid.hpp"
#include "grid/remapper.hpp"
#include "grid/search.hpp"
#include "platform/fpenv.hpp"
#include "platform/units.hpp"
#include "records/names.hpp"
#include "records/negzero.hpp"
#include "records/records.hpp"


namespace py = pybind11;

namespace {

using peltrix::Fault;
using peltrix::Faulted;
using peltrix::Remapper;

// ------------------------------------------------ floating-point scope ---

// The program's own arithmetic, with the traps masked (platform/fpenv.hpp).
using FpScope = peltrix::fpenv::QuietScope;

std::string describe_faults(int faults) {
  std::string what;
  auto add = [&](int flag, const char* text) {
    if ((faults & flag) == 0) return;
    if (!what.empty()) what += " and ";
    what += text;
  };
  add(FE_INVALID, "an invalid floating-point operation");
  add(FE_DIVBYZERO, "a floating-point division by zero");
  add(FE_OVERFLOW, "a floating-point overflow");
  return what + " (the program stops there, exit status 136)";
}

// ------------------------------------------------------ stop signals ---

// The thread whose Python signal handlers run: the interpreter's main thread
// (set when the module is imported).
unsigned long main_thread = 0;

// Looks for stop signals from a call running without the GIL: in the main
// thread only, at most every 50 ms, taking the GIL for the look.  A handler
// that raises (the command's stop, KeyboardInterrupt) leaves its exception
// set; the call then stops and raises it with raise_if_stopped().
class StopWatch {
 public:
  StopWatch() : on_(PyThread_get_thread_ident() == main_thread), last_(std::chrono::steady_clock::now()) {}

  // Without the GIL: whether a handler has raised.
  bool stopped() {
    if (!on_ || stopped_) return stopped_;
    const auto now = std::chrono::steady_clock::now();
    if (now - last_ < std::chrono::milliseconds(50)) return false;
    last_ = now;
    py::gil_scoped_acquire gil;
    stopped_ = PyErr_CheckSignals() != 0;
    return stopped_;
  }

  // With the GIL.
  void raise_if_stopped() const {
    if (stopped_) throw py::error_already_set();
  }

 private:
  bool on_;
  bool stopped_ = false;
  std::chrono::steady_clock::time_point last_;
};

// Runs `work` (called without the GIL) on a thread of its own while this
// thread waits for it, looking for stop signals: a routine of the program
// that takes long in one call (the Gaussian latitudes of a large grid, a
// geometry) can so be interrupted.  On a stop this returns true at once with
// the handler's exception set; the work, which owns everything it touches,
// ends unseen on its thread.  Outside the main thread, or where no thread can
// be started, the work runs here.  An exception of the work is raised here.
bool run_interruptibly(const std::function<void()>& work) {
  StopWatch watch;
  struct Shared {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::exception_ptr error;
  };
  auto shared = std::make_shared<Shared>();
  std::thread thread;
  if (PyThread_get_thread_ident() == main_thread) {
    try {
      thread = std::thread([shared, work] {
        std::exception_ptr error;
        try {
          work();
        } catch (...) {
          error = std::current_exception();
        }
        std::lock_guard<std::mutex> lock(shared->m);
        shared->error = error;
        shared->done = true;
        shared->cv.notify_all();
      });
    } catch (const std::system_error&) {
    }
  }
  if (!thread.joinable()) {
    work();
    return false;
  }
  std::unique_lock<std::mutex> lock(shared->m);
  while (!shared->cv.wait_for(lock, std::chrono::milliseconds(50), [&] { return shared->done; })) {
    lock.unlock();
    if (watch.stopped()) {
      thread.detach();
      return true;
    }
    lock.lock();
  }
  lock.unlock();
  thread.join();
  if (shared->error) std::rethrow_exception(shared->error);
  return false;
}

// -------------------------------------------------------------- arrays ---

using Array = py::array;

// A float64 array in C order with the given number of dimensions.
void check_float64(const Array& a, const char* what, py::ssize_t ndim, bool writable = false) {
  if (!py::isinstance<py::array_t<double, 0>>(a)) {
    throw py::type_error(std::string(what) + " must be an array of float64, not " +
                         std::string(py::str(a.dtype())));
  }
  if (a.ndim() != ndim) {
    throw py::value_error(std::string(what) + " must have " + std::to_string(ndim) + " dimensions, not " +
                          std::to_string(a.ndim()));
  }
  if (!(a.flags() & py::array::c_style)) throw py::value_error(std::string(what) + " must be in C order");
  if (writable && !a.writeable()) throw py::value_error(std::string(what) + " must be writable");
}

void check_int64(const Array& a, const char* what) {
  if (!py::isinstance<py::array_t<std::int64_t, 0>>(a)) {
    throw py::type_error(std::string(what) + " must be an array of int64");
  }
  if (a.ndim() != 1 || !(a.flags() & py::array::c_style)) {
    throw py::value_error(std::string(what) + " must be one-dimensional and contiguous");
  }
}

// ------------------------------------------------------------ codec ---

const std::int64_t grid_word = peltrix::nc4to8("GRID");
constexpr std::int64_t max_values = std::int64_t{1} << 40;

// More rows than any Gaussian grid in use has (16384 rows are about 1.2 km
// apart): the latitudes' cost grows with the square of the rows, 27 s at
// 32768, so a row count beyond this is refused as a damaged label rather
// than worked at.
constexpr std::int64_t max_gaussian_rows = 16384;

// The label of a "GRID" record of n values at density p (unpacked values in
// one row).
std::vector<std::int64_t> grid_label(std::int64_t n, std::int64_t p) {
  return {grid_word, 0, peltrix::nc4to8("DATA"), 0, n, 1, 0, p};
}

// Words of the data record of n values at density p (p within 0..32).
std::int64_t data_words(std::int64_t n, std::int64_t p) {
  std::vector<std::int64_t> label = grid_label(n, p);
  std::int64_t len = 0, nwds = 0, npack = 0;
  if (Faulted f = peltrix::lblchk(len, nwds, npack, label)) throw py::value_error(f->text());
  return len - 8;
}

py::ssize_t checked_count(py::ssize_t n) {
  if (n < 0 || n > max_values) throw py::value_error("a record of " + std::to_string(n) + " values is not possible");
  return n;
}

py::int_ py_data_words(std::int64_t n, std::int64_t density) {
  if (density < 0 || density > 32) throw py::value_error("packing density " + std::to_string(density) + " is not within 0..32");
  checked_count(n);
  return py::int_(data_words(n, density));
}

class Prefault {
 public:
  Prefault(double* out, py::ssize_t records, std::size_t per_record) : out_(out), records_(records), per_(per_record) {
    if (records_ * per_ * sizeof(double) >= min_bytes) helper_ = std::thread([this] { run(); });
  }
  ~Prefault() {
    stop_.store(true, std::memory_order_relaxed);
    if (helper_.joinable()) helper_.join();
  }
  Prefault(const Prefault&) = delete;
  Prefault& operator=(const Prefault&) = delete;

  // Waits until the pages of record k are in (at once without a helper).
  void wait(py::ssize_t k) const {
    if (!helper_.joinable()) return;
    while (ready_.load(std::memory_order_acquire) <= k) std::this_thread::yield();
  }

 private:
  static constexpr std::size_t min_bytes = std::size_t{8} << 20;
  static constexpr std::size_t page = 4096;

  void run() {
    // Only bytes of record k are written: its first byte, then the first
    // byte of every page that starts within it.
    const auto base = reinterpret_cast<std::uintptr_t>(out_);
    const std::size_t size = per_ * sizeof(double);
    for (py::ssize_t k = 0; k < records_ && !stop_.load(std::memory_order_relaxed); ++k) {
      const std::uintptr_t start = base + static_cast<std::size_t>(k) * size, end = start + size;
      if (size > 0) *reinterpret_cast<volatile unsigned char*>(start) = 0;
      for (std::uintptr_t p = (start + page - 1) & ~std::uintptr_t{page - 1}; p < end; p += page) {
        *reinterpret_cast<volatile unsigned char*>(p) = 0;
      }
      ready_.store(k + 1, std::memory_order_release);
    }
    ready_.store(records_, std::memory_order_release);
  }

  double* out_;
  py::ssize_t records_;
  std::size_t per_;
  std::atomic<py::ssize_t> ready_{0};
  std::atomic<bool> stop_{false};
  std::thread helper_;
};

// ------------------------------------------------------- record files ---

// The package reads and writes record files with the program's own reader
// (recfind, getfldq) and writer (putfldp, write_pair), on units of the
// program's own numbering: each call, each reading thread and each writer
// takes one of the package's units for as long as it needs it, connected to
// a descriptor of its own.  What a routine refuses comes back as a Fault
// (platform/fault.hpp) and is raised as ValueError, naming the file and the
// record; none of them writes a listing or ends the process.

// Units 1..8 are a run's files and 5 and 6 the standard streams: the
// package takes its units from 20 up.
constexpr std::int64_t first_unit = 20;

class UnitPool {
 public:
  std::int64_t take() {
    std::lock_guard<std::mutex> lock(m_);
    for (std::int64_t u = first_unit; u <= peltrix::units::max_unit; ++u) {
      if (!used_[static_cast<std::size_t>(u)]) {
        used_[static_cast<std::size_t>(u)] = true;
        return u;
      }
    }
    return 0;
  }
  void give(std::int64_t u) {
    std::lock_guard<std::mutex> lock(m_);
    used_[static_cast<std::size_t>(u)] = false;
  }

 private:
  std::mutex m_;
  std::array<bool, peltrix::units::max_unit + 1> used_{};
};

UnitPool& unit_pool() {
  static UnitPool pool;
  return pool;
}

// One unit of the package's, connected to `fd` (which it then owns) at byte
// `offset`, writing without cutting the file; released with the object.
class RecordUnit {
 public:
  RecordUnit(int fd, const std::string& path, std::int64_t offset) : n_(unit_pool().take()) {
    if (n_ == 0) {
      ::close(fd);
      throw py::value_error("more than " + std::to_string(peltrix::units::max_unit - first_unit + 1) +
                            " record files are open at once in this process: close some record writers");
    }
    // The pool hands out numbers within 1..max_unit only.
    [[maybe_unused]] const bool attached =
        peltrix::units::attach_at(n_, fd, path, peltrix::units::Form::unformatted, offset);
  }
  ~RecordUnit() {
    peltrix::units::close(n_);
    unit_pool().give(n_);
  }
  RecordUnit(const RecordUnit&) = delete;
  RecordUnit& operator=(const RecordUnit&) = delete;
  std::int64_t number() const { return n_; }

 private:
  std::int64_t n_;
};

// A descriptor for reading `path`; OSError naming the file when it cannot
// be opened.  With the GIL.
int open_for_reading(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    PyErr_SetFromErrnoWithFilename(PyExc_OSError, path.c_str());
    throw py::error_already_set();
  }
  return fd;
}

// A name word as text, without its trailing blanks.
std::string word_text(std::int64_t w) {
  std::string s(8, ' ');
  std::memcpy(s.data(), &w, 8);
  for (char& c : s) c = c >= ' ' && c <= '~' ? c : '?';
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Every label of a record file in file order, read by the program's search:
// the labels (records x 8 words, as the reader gives them: name words in
// memory order, levels beyond 2^31 - 1 negative), the offset of each label
// record, of each data record's values, and their bytes.  A file that is not
// a record file, or is cut or damaged, is refused naming the record.
py::tuple scan(const std::string& path) {
  const int fd = open_for_reading(path);
  std::vector<std::array<std::int64_t, 8>> labels;
  std::vector<std::int64_t> starts, offsets, sizes;
  std::string error;
  StopWatch watch;
  {
    py::gil_scoped_release release;
    RecordUnit unit(fd, path, 0);
    const std::int64_t u = unit.number();
    for (;;) {
      if (watch.stopped()) break;
      const std::string where = path + ": record " + std::to_string(labels.size() + 1);
      const std::int64_t start = peltrix::units::tell(u);
      std::array<std::int64_t, 8> lab{};
      bool ok = false, ended = false;
      peltrix::recfind(u, -1, -1, -1, -1, lab, ok, &ended);
      if (!ok) {
        if (ended) break;
        error = labels.empty() ? path + " is not a labelled record file (it does not start with a label)"
                               : where + ": the label is cut or damaged (byte " + std::to_string(start) + ")";
        break;
      }
      const std::string what = where + " (" + word_text(lab[0]) + " " + word_text(lab[2]) + ")";
      const std::int64_t frame = peltrix::units::tell(u);
      unsigned char head[4];
      std::int32_t count = -1;
      if (peltrix::units::peek(u, head, 4) == 4) std::memcpy(&count, head, 4);
      if (count < 0) {
        error = what + ": the data record is missing or damaged";
        break;
      }
      std::int64_t length = 0;
      peltrix::rdskip(u, length, ok);
      if (!ok) {
        error = what + ": the file is cut inside the data record";
        break;
      }
      labels.push_back(lab);
      starts.push_back(start);
      offsets.push_back(frame + 4);
      sizes.push_back(count);
    }
  }
  watch.raise_if_stopped();
  if (!error.empty()) throw py::value_error(error);
  const auto n = static_cast<py::ssize_t>(labels.size());
  py::array_t<std::int64_t> words({n, py::ssize_t{8}});
  if (n > 0) std::memcpy(words.mutable_data(), labels.data(), labels.size() * sizeof labels[0]);
  auto array_of = [](const std::vector<std::int64_t>& v) {
    py::array_t<std::int64_t> a(static_cast<py::ssize_t>(v.size()));
    if (!v.empty()) std::memcpy(a.mutable_data(), v.data(), v.size() * sizeof(std::int64_t));
    return a;
  };
  return py::make_tuple(words, array_of(starts), array_of(offsets), array_of(sizes));
}

// The records whose labels start at starts[k] (as scan gives them), each a
// "GRID" record of out.shape[1] values, read into the rows of out (records x
// values) by the program's reader: the values it reads, packed or whole.
// With helpers, a large read is shared by two threads, each reading every
// other record on a descriptor of its own (the system's copy and the first
// touch of new memory are most of the cost).  Returns (-1, "") when every
// record is read; otherwise the first record that is not, and what is wrong
// with it (for the caller to name the record).
py::tuple read_records(const std::string& path, const Array& starts, Array out, bool helpers) {
  check_int64(starts, "starts");
  check_float64(out, "out", 2, true);
  const py::ssize_t n = starts.shape(0);
  if (out.shape(0) != n) throw py::value_error("one start per record");
  const auto* start = static_cast<const std::int64_t*>(starts.data());
  for (py::ssize_t k = 0; k < n; ++k) {
    if (start[k] < 0) throw py::value_error("a start must not be negative");
  }
  auto* dst = static_cast<double*>(out.mutable_data());
  const auto per = static_cast<std::int64_t>(out.shape(1));
  // Room for the data words of any record of `per` values, packed or not.
  const std::int64_t room = per + 3;
  const bool two = helpers && n >= 2 && static_cast<std::int64_t>(n) * per * 8 >= (std::int64_t{8} << 20) &&
                   std::thread::hardware_concurrency() >= 2;
  // Each reading thread has a unit (and a descriptor) of its own.
  const RecordUnit unit(open_for_reading(path), path, 0);
  std::unique_ptr<RecordUnit> unit2;
  if (two) {
    const int fd2 = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd2 >= 0) unit2 = std::make_unique<RecordUnit>(fd2, path, 0);
  }

  std::mutex m;
  py::ssize_t bad = n;  // the first record not read, and why
  std::string why;
  std::atomic<py::ssize_t> stop_at{n};
  auto refuse = [&](py::ssize_t k, std::string what) {
    std::lock_guard<std::mutex> lock(m);
    if (k < bad) {
      bad = k;
      why = std::move(what);
    }
    py::ssize_t was = stop_at.load();
    while (k < was && !stop_at.compare_exchange_weak(was, k)) {
    }
  };
  const std::int64_t grid = grid_word;
  // The calling thread (watch given) looks for stop signals between records.
  auto part = [&](std::int64_t u, py::ssize_t from, py::ssize_t step, StopWatch* w) {
    // The program's record buffer: the label, then room for the data words
    // (left untouched, and so never made, for records stored whole).
    const std::unique_ptr<std::int64_t[]> buffer(new (std::nothrow) std::int64_t[static_cast<std::size_t>(8 + room)]);
    if (!buffer) {
      refuse(from, ": there is no memory for the record buffer");
      return;
    }
    const std::span<std::int64_t> ibuf(buffer.get(), static_cast<std::size_t>(8 + room));
    FpScope fp;
    for (py::ssize_t k = from; k < n && k < stop_at.load(std::memory_order_relaxed); k += step) {
      if (w != nullptr && w->stopped()) {
        stop_at.store(0);
        break;
      }
      const std::span<double> row(dst + k * per, static_cast<std::size_t>(per));
      bool ok = false;
      Faulted refused;
      if (peltrix::units::seek(u, start[k])) {
        refused = peltrix::getfldq(u, row, -1, -1, -1, -1, ibuf, room, ok);
      }
      if (refused) {
        refuse(k, ": the program's reader refuses it:\n" + refused->text());
      } else if (!ok) {
        refuse(k, " is cut short");
      } else if (ibuf[0] != grid || peltrix::label_nwds(ibuf) != per) {
        refuse(k, " is not the record that was there when the file was opened: open the file again");
      } else if (const int faults = fp.faults(); faults != 0) {
        refuse(k, ": unpacking the values raised " + describe_faults(faults));
      } else {
        continue;
      }
      break;
    }
  };
  StopWatch watch;
  {
    py::gil_scoped_release release;
    std::thread other;
    if (unit2) {
      try {
        other = std::thread(part, unit2->number(), 1, 2, nullptr);
      } catch (const std::system_error&) {
      }
    }
    if (other.joinable()) {
      part(unit.number(), 0, 2, &watch);
      other.join();
    } else {
      part(unit.number(), 0, 1, &watch);
    }
  }
  watch.raise_if_stopped();
  if (bad < n) return py::make_tuple(bad, why);
  return py::make_tuple(-1, std::string());
}

// A writer of "GRID" records into open files, with the program's writer:
// each record is made ready (packed, as putfldp makes it, into the writer's
// own buffer), its arithmetic checked, then written as a pair (write_pair)
// where the file stands, on a unit connected for that record to a duplicate
// of the file's descriptor (nothing of the file is held between records).
// The bytes are the program's for the same label and values.
class Writer {
 public:
  explicit Writer(const std::string& path) : path_(path) {}

  // One record of `values` (rows x values per row, float64, C order) with
  // the label words given, density (the label's npack) -1 to 4, written on
  // the descriptor fd.
  void write(int fd, const Array& values, std::int64_t step, const std::string& name, std::int64_t level,
             std::int64_t kform, std::int64_t npack) {
    check_float64(values, "values", 2);
    if (npack < -1 || npack > 4) throw py::value_error("density " + std::to_string(npack) + " is not within -1..4");
    const std::int64_t nj = values.shape(0), ni = values.shape(1);
    if (ni < 1 || nj < 1 || ni > max_values / nj) {
      throw py::value_error("a record of " + std::to_string(ni) + " x " + std::to_string(nj) +
                            " values is not possible");
    }
    const std::int64_t n = ni * nj;
    const std::int64_t p = npack < 0 ? -npack : npack;
    const std::int64_t words = data_words(n, p);
    const auto* src = static_cast<const double*>(values.data());
    std::string error;
    int err = 0;
    const int own = ::dup(fd);
    if (own < 0) {
      PyErr_SetFromErrnoWithFilename(PyExc_OSError, path_.c_str());
      throw py::error_already_set();
    }
    // Where the file stands (a pipe has no position: it is written in turn).
    const off_t at = ::lseek(own, 0, SEEK_CUR);
    const RecordUnit unit(own, path_, at < 0 ? 0 : at);
    {
      py::gil_scoped_release release;
      const std::int64_t u = unit.number();
      // The values as given, or a copy where the writer changes them: packed
      // values become those they read back as, a -0.0 stored whole +0.0.
      const bool copy = p >= 2 || (p == 1 && peltrix::has_negative_zero(src, n));
      std::span<double> g(const_cast<double*>(src), static_cast<std::size_t>(n));
      if (copy) {
        work_.assign(src, src + n);
        g = std::span<double>(work_.data(), static_cast<std::size_t>(n));
      }
      if (static_cast<std::int64_t>(capacity_) < 8 + words) {
        buffer_.reset(new std::int64_t[static_cast<std::size_t>(8 + words)]);
        capacity_ = static_cast<std::size_t>(8 + words);
      }
      const std::span<std::int64_t> ibuf(buffer_.get(), static_cast<std::size_t>(8 + words));
      const std::array<std::int64_t, 8> label = {grid_word, step, peltrix::nc4to8(name), level, ni, nj, kform, npack};
      std::copy(label.begin(), label.end(), ibuf.begin());
      peltrix::PreparedPair pair;
      FpScope fp;
      const Faulted refused = peltrix::putfldp(g, ibuf, words, notices_, pair, !copy);
      const int faults = fp.faults();
      if (refused) {
        error = "the program's writer refuses the record:\n" + refused->text();
      } else if (faults != 0) {
        error = "packing the values raised " + describe_faults(faults);
      } else {
        if (const int code = peltrix::write_pair(u, pair); code != 0) {
          // The program's refusal ("RECPUT" -1 or -2): nothing of the pair
          // is left in a regular file.
          err = errno;
          error = "the record could not be written (" + peltrix::closing_fault("RECPUT", code).text() +
                  "): " + std::strerror(err);
        }
      }
    }
    if (err != 0) {
      py::object e = py::module_::import("builtins").attr("OSError")(err, error, path_);
      PyErr_SetObject(PyExc_OSError, e.ptr());
      throw py::error_already_set();
    }
    if (!error.empty()) throw py::value_error(error);
  }


 private:
  std::string path_;
  std::unique_ptr<std::int64_t[]> buffer_;
  std::size_t capacity_ = 0;
  std::vector<double> work_;
  // The packer's notices are for the program's listing, and dropped: the
  // package gives its own warnings.
  peltrix::Recpk2Notices notices_;
};

// ---------------------------------------------------------- geometry ---

void check_gaussian(std::int64_t nlona, std::int64_t nlata) {
  if (nlona < 2) throw py::value_error("a Gaussian grid needs at least 2 longitudes (the last repeating the first), not " + std::to_string(nlona));
  if (nlata < 2 || nlata % 2 != 0) {
    throw py::value_error("a Gaussian grid has an even number of latitudes, at least 2, not " + std::to_string(nlata));
  }
  if (nlata > max_gaussian_rows) {
    throw py::value_error("a Gaussian grid of " + std::to_string(nlata) + " latitudes is beyond any in use (at most " +
                          std::to_string(max_gaussian_rows) + ")");
  }
  if ((nlona + 1) > max_values / (nlata + 2)) throw py::value_error("the atmosphere grid is too large");
}

// The latitudes (south to north) and longitudes (the last at 360) of the
// Gaussian grid nlona x nlata, in degrees: rows and columns 1.. of the
// extended coordinates the program builds.
py::tuple gaussian_grid(std::int64_t nlona, std::int64_t nlata) {
  check_gaussian(nlona, nlata);
  // One row and one column of the extended coordinates: every row and
  // every column of them holds these values.
  struct Axes {
    std::vector<double> lon, lat;
  };
  auto axes = std::make_shared<Axes>();
  axes->lon.resize(static_cast<std::size_t>(nlona + 1));
  axes->lat.resize(static_cast<std::size_t>(nlata + 2));
  bool stopped = false;
  {
    py::gil_scoped_release release;
    stopped = run_interruptibly([axes, nlona, nlata] {
      FpScope fp;
      peltrix::alatlon_axes(nlona, nlata, axes->lon.data(), axes->lat.data());
    });
  }
  if (stopped) throw py::error_already_set();
  py::array_t<double> lat(nlata), lon(nlona);
  std::copy_n(axes->lat.begin() + 1, nlata, lat.mutable_data());
  std::copy_n(axes->lon.begin() + 1, nlona, lon.mutable_data());
  return py::make_tuple(lat, lon);
}

// The atmosphere grid of a geometry: Gaussian latitudes (atmos_lat None) or
// the nlata latitudes given, south to north, and the longitude of column 1.
// The latitudes are copied: the engine reads them while it makes the
// geometry, on a thread that may outlive an interrupted call.
struct Atmos {
  std::int64_t nlona = 0, nlata = 0;
  std::shared_ptr<const std::vector<double>> lat;  // null: Gaussian
  double lon0 = 0.0;

  peltrix::AtmosGrid grid() const { return {nlona, nlata, lat ? lat->data() : nullptr, lon0}; }
};

Atmos atmos_of(std::int64_t nlona, std::int64_t nlata, const py::object& atmos_lat, double lon0) {
  if (!std::isfinite(lon0)) throw py::value_error("lon0 must be a finite longitude");
  if (atmos_lat.is_none()) {
    check_gaussian(nlona, nlata);
    return {nlona, nlata, nullptr, lon0};
  }
  const auto lat = atmos_lat.cast<Array>();
  check_float64(lat, "atmos_lat", 1);
  if (lat.shape(0) != nlata) {
    throw py::value_error("atmos_lat holds " + std::to_string(lat.shape(0)) + " latitudes for a grid of " +
                          std::to_string(nlata) + " rows");
  }
  if (nlona < 2 || nlata < 2) {
    throw py::value_error("an atmosphere grid needs at least 2 longitudes (the last repeating the first) and 2 "
                          "latitudes, not " + std::to_string(nlona) + " x " + std::to_string(nlata));
  }
  if ((nlona + 1) > max_values / (nlata + 2)) throw py::value_error("the atmosphere grid is too large");
  const auto* p = static_cast<const double*>(lat.data());
  return {nlona, nlata, std::make_shared<const std::vector<double>>(p, p + nlata), lon0};
}

py::tuple longitude_range(std::int64_t nlona) {
  if (nlona < 2) throw py::value_error("a Gaussian grid needs at least 2 longitudes");
  Remapper::Range r = Remapper::longitude_range(nlona);
  return py::make_tuple(r.first, r.last);
}

// ----------------------------------------------------------- amounts ---

// The atmosphere amount over ocean nodes of one record, for the check of a
// conserving run: over every node that some ocean point (columns 1 ..
// nlono - 1, copies of earlier points left out) belongs to, in the order
// they are first met, v * oa, the amount the conservation correction gives
// that node's ocean points: oa is the node's ocean area (weight times area
// over its points), v its value in the land-filled field of the bilinear
// method (with the weights of velocity points for winds) or, for an empty
// node, the record's own value.  One node per place: a point nearest to
// halo column 0 belongs to the node of column nlona - 1, one nearest to the
// repeat column to the node of column 1.  The ocean grid is laid out as the
// engine lays it out (longitudes wrapped, copies passed over, a column added
// where the last repeats nothing) and placed by the point search, the nodes
// no point is nearest to adopting the status of their nearest point; the
// fill is the plain routine's, record by record.
double ocean_amount(std::int64_t nlona, std::int64_t nlata, const Array& lon, const Array& lat, const Array& area,
                    const Array& mask, const Array& field, bool wind, const py::object& atmos_lat, double lon0) {
  const Atmos atmos = atmos_of(nlona, nlata, atmos_lat, lon0);
  check_float64(lon, "lon", 2);
  const py::ssize_t nlato = lon.shape(0), nlono = lon.shape(1);
  for (const Array* a : {&lat, &area, &mask}) {
    check_float64(*a, "ocean arrays", 2);
    if (a->shape(0) != nlato || a->shape(1) != nlono) throw py::value_error("the ocean arrays must have one shape");
  }
  check_float64(field, "field", 2);
  if (field.shape(0) != nlata || field.shape(1) != nlona) throw py::value_error("the field must be nlata x nlona");
  if (nlono < 1 || nlato < 1 || nlono > max_values / nlato) throw py::value_error("the ocean grid is empty or too large");
  if (wind && nlato < 2) throw py::value_error("winds need an ocean grid of two rows or more");
  const peltrix::OceanGrid given{nlono,
                                 nlato,
                                 static_cast<const double*>(lon.data()),
                                 static_cast<const double*>(lat.data()),
                                 static_cast<const double*>(area.data()),
                                 static_cast<const double*>(mask.data())};
  const auto* fielda = static_cast<const double*>(field.data());
  struct Amount {
    double sum = 0.0;
    int faults = 0;
  };
  auto amount = std::make_shared<Amount>();
  bool stopped = false;
  {
    py::gil_scoped_release release;
    stopped = run_interruptibly([=] {
      const std::int64_t ext = nlona + 1;
      const auto nodes = static_cast<std::size_t>(ext * (nlata + 2));
      std::vector<double> elon(static_cast<std::size_t>(ext)), elat(static_cast<std::size_t>(nlata + 2));
      FpScope fp;
      peltrix::atmos_axes(nlona, nlata, atmos.lat ? atmos.lat->data() : nullptr, atmos.lon0, elon.data(),
                          elat.data());
      // The grid as the routines of reference take it: a repeat column added
      // where the last column repeats nothing.
      const peltrix::engine::OceanLayout layout = peltrix::engine::lay_out(given, elon[0], elon[nlona], true);
      const peltrix::OceanGrid& ocean = layout.grid;
      const std::int64_t nx = ocean.nlono;
      const auto points = static_cast<std::size_t>(nx * nlato);
      const std::uint8_t* skip = layout.skip.empty() ? nullptr : layout.skip.data();
      std::vector<double> elona(nodes), elata(nodes), daa(nodes), betaa(nodes), efielda(nodes), fieldi(points);
      for (std::size_t o = 0; o < nodes; ++o) {
        elona[o] = elon[o % static_cast<std::size_t>(ext)];
        elata[o] = elat[o / static_cast<std::size_t>(ext)];
      }
      std::vector<double> betauv(wind ? points : 0);
      const peltrix::SearchGrid grid{nlona, nlata, elon.data(), elat.data(), ocean, true, true, skip};
      peltrix::PointSearch search;
      peltrix::Placement placement;
      search.place(grid, daa.data(), betaa.data(), placement);
      peltrix::adopt_corners(placement, grid, daa.data(), betaa.data());
      if (wind) peltrix::betaws(nx, nlato, ocean.betao, betauv.data());
      peltrix::bvintrp(fielda, nlona, nlata, elona.data(), elata.data(), placement.indi, placement.indj, nx, nlato,
                       ocean.lono, ocean.lato, ocean.dao, wind ? betauv.data() : ocean.betao, betaa.data(), daa.data(),
                       fieldi.data(), efielda.data());
      std::vector<char> used(nodes);
      std::vector<double> oa(nodes);
      std::vector<std::size_t> order;
      for (std::int64_t j = 0; j < nlato; ++j) {
        for (std::int64_t i = 0; i + 1 < nx; ++i) {
          const auto p = static_cast<std::size_t>(j * nx + i);
          if (skip != nullptr && skip[p] != 0) continue;
          const std::int64_t ii = placement.indii[p], jj = placement.indjj[p];
          if (jj < 1 || jj > nlata || ii < 0 || ii > nlona) continue;
          const auto node = static_cast<std::size_t>(peltrix::node_column(ii, nlona) + jj * ext);
          oa[node] = oa[node] + ocean.betao[p] * ocean.dao[p];
          if (used[node]) continue;
          used[node] = 1;
          order.push_back(node);
        }
      }
      const peltrix::View2<const double> ba{betaa.data(), 0, nlona, 0, nlata + 1};
      const peltrix::View2<const double> ds{daa.data(), 0, nlona, 0, nlata + 1};
      const peltrix::View2<const double> fa{fielda, 1, nlona, 1, nlata};
      double sum = 0.0;
      for (const std::size_t node : order) {
        const std::int64_t ii = static_cast<std::int64_t>(node) % ext;
        const std::int64_t jj = static_cast<std::int64_t>(node) / ext;
        const double v = peltrix::swept_node_empty(ba, ds, ii, jj) ? peltrix::own_value(fa, ii, jj, nlona, nlata)
                                                                    : efielda[node];
        sum += v * oa[node];
      }
      amount->faults = fp.faults();
      amount->sum = sum;
    });
  }
  if (stopped) {
    // The work goes on unseen and reads these arrays until it ends: they are
    // kept for good.
    for (const Array* a : {&lon, &lat, &area, &mask, &field}) a->inc_ref();
    throw py::error_already_set();
  }
  const int faults = amount->faults;
  const double sum = amount->sum;
  if (faults != 0) throw py::value_error("the atmosphere amount raised " + describe_faults(faults));
  return sum;
}

// Which points of an ocean grid (any shape, longitudes and latitudes) are
// copies, as the engine finds them: points at the place of an earlier point,
// and a last column that repeats the first.  A copy takes that point's value
// and adds nothing to the amounts of the conservation.
py::array_t<bool> ocean_copies(const Array& lon, const Array& lat) {
  if (!py::isinstance<py::array_t<double, 0>>(lon) || !py::isinstance<py::array_t<double, 0>>(lat) ||
      !(lon.flags() & py::array::c_style) || !(lat.flags() & py::array::c_style)) {
    throw py::type_error("lon and lat must be arrays of float64 in C order");
  }
  if (lon.ndim() != lat.ndim() || !std::equal(lon.shape(), lon.shape() + lon.ndim(), lat.shape())) {
    throw py::value_error("lon and lat must have one shape");
  }
  const py::ssize_t n = lon.size();
  py::array_t<bool> out(std::vector<py::ssize_t>(lon.shape(), lon.shape() + lon.ndim()));
  if (n == 0) return out;
  if (n > std::numeric_limits<std::int32_t>::max() / 2) throw py::value_error("the ocean grid is too large");
  // One row of all the points: the copies do not depend on the shape.
  const py::ssize_t nlono = lon.ndim() >= 1 ? lon.shape(lon.ndim() - 1) : 1;
  const peltrix::OceanGrid ocean{nlono, n / nlono, static_cast<const double*>(lon.data()),
                                 static_cast<const double*>(lat.data()), static_cast<const double*>(lon.data()),
                                 static_cast<const double*>(lon.data())};
  peltrix::engine::OceanLayout layout;
  {
    py::gil_scoped_release release;
    layout = peltrix::engine::lay_out(ocean, -360.0, 360.0, true);
  }
  bool* copy = out.mutable_data();
  const py::ssize_t inner = layout.grid.nlono;
  for (py::ssize_t k = 0; k < n; ++k) {
    const py::ssize_t i = k % nlono;
    const auto at = static_cast<std::size_t>(i + (k / nlono) * inner);
    // The stages give the last column of their grid column 1's values.
    copy[k] = (!layout.skip.empty() && layout.skip[at] != 0) || i == inner - 1;
  }
  return out;
}

// ------------------------------------------------------------ engine ---

// A method as the engine takes it, checked once by the engine's own rules.
peltrix::Method checked_method(bool tiled, bool conserve, bool wind, std::int64_t mmtype, double rmin,
                               double rmax) {
  const peltrix::Method method{.tiled = tiled, .conserve = conserve, .wind = wind, .mmtype = mmtype, .rmin = rmin,
                               .rmax = rmax};
  try {
    (void)peltrix::MethodSpec::of(method);
  } catch (const std::invalid_argument& e) {
    throw py::value_error(e.what());
  }
  return method;
}

// A Geometry as it is made on a thread of its own (see run_interruptibly).
struct Made {
  std::shared_ptr<const peltrix::Geometry> geometry;
  int faults = 0;
};

// One Geometry with the ocean arrays it reads kept alive beside it.  Made
// once per grid pair and never changed, it is shared by the workspaces of
// every thread (Engine), which remap records on it at the same time.
class SharedGeometry {
 public:
  SharedGeometry(std::int64_t nlona, std::int64_t nlata, Array lon, Array lat, Array area, Array mask, bool tiled,
                 bool conserve, bool wind, std::int64_t mmtype, double rmin, double rmax, const py::object& atmos_lat,
                 double lon0)
      : lon_(std::move(lon)), lat_(std::move(lat)), area_(std::move(area)), mask_(std::move(mask)),
        atmos_(atmos_of(nlona, nlata, atmos_lat, lon0)) {
    check_float64(lon_, "lon", 2);
    const py::ssize_t nlato = lon_.shape(0), nlono = lon_.shape(1);
    for (const Array* a : {&lat_, &area_, &mask_}) {
      check_float64(*a, "ocean arrays", 2);
      if (a->shape(0) != nlato || a->shape(1) != nlono) {
        throw py::value_error("the ocean's longitudes, latitudes, areas and weights must have one shape");
      }
    }
    if (nlono < 1 || nlato < 1) throw py::value_error("the ocean grid has no point");
    if (nlono > max_values / nlato) throw py::value_error("the ocean grid is too large");
    method_ = checked_method(tiled, conserve, wind, mmtype, rmin, rmax);
    auto made = std::make_shared<Made>();
    const peltrix::OceanGrid ocean{.nlono = nlono,
                                   .nlato = nlato,
                                   .lono = static_cast<const double*>(lon_.data()),
                                   .lato = static_cast<const double*>(lat_.data()),
                                   .dao = static_cast<const double*>(area_.data()),
                                   .betao = static_cast<const double*>(mask_.data())};
    bool stopped = false;
    {
      py::gil_scoped_release release;
      stopped = run_interruptibly([made, atmos = atmos_, ocean, method = method_] {
        FpScope fp;
        made->geometry = peltrix::Geometry::make(atmos.grid(), ocean, method);
        made->faults = fp.faults();
      });
    }
    if (stopped) {
      // The making goes on unseen and reads the ocean arrays until it ends:
      // they are kept for good (an interrupted making costs their memory).
      for (const Array* a : {&lon_, &lat_, &area_, &mask_}) a->inc_ref();
      throw py::error_already_set();
    }
    if (made->faults != 0) {
      throw py::value_error("making the geometry of the ocean grid raised " + describe_faults(made->faults));
    }
    geometry_ = std::move(made->geometry);
  }

  py::tuple linear_operator() const {
    peltrix::Triplets t;
    {
      py::gil_scoped_release release;
      FpScope fp;
      t = geometry_->linear_operator();
    }
    const auto n = static_cast<py::ssize_t>(t.value.size());
    py::array_t<std::int64_t> rows(n), cols(n);
    py::array_t<double> values(n);
    std::copy(t.row.begin(), t.row.end(), rows.mutable_data());
    std::copy(t.col.begin(), t.col.end(), cols.mutable_data());
    std::copy(t.value.begin(), t.value.end(), values.mutable_data());
    return py::make_tuple(rows, cols, values);
  }

  std::int64_t nlona() const { return geometry_->nlona(); }
  std::int64_t nlata() const { return geometry_->nlata(); }
  std::int64_t nlono() const { return geometry_->nlono(); }
  std::int64_t nlato() const { return geometry_->nlato(); }
  const std::shared_ptr<const peltrix::Geometry>& geometry() const { return geometry_; }
  const peltrix::Method& method() const { return method_; }
  const Atmos& atmos() const { return atmos_; }

 private:
  Array lon_, lat_, area_, mask_;
  Atmos atmos_;
  peltrix::Method method_;
  std::shared_ptr<const peltrix::Geometry> geometry_;
};

// A workspace on a shared geometry: the engine of one thread at a time
// (the geometry and the ocean arrays are kept alive beside it).
class Engine {
 public:
  explicit Engine(std::shared_ptr<SharedGeometry> shared)
      : shared_(std::move(shared)), work_(std::make_unique<peltrix::Workspace>(shared_->geometry())) {
    engine_ = shared_->geometry().get();
    method_ = shared_->method();
  }

  py::tuple linear_operator() const { return shared_->linear_operator(); }
  std::shared_ptr<SharedGeometry> geometry() const { return shared_; }

  std::int64_t nlona() const { return engine_->nlona(); }
  std::int64_t nlata() const { return engine_->nlata(); }
  std::int64_t nlono() const { return engine_->nlono(); }
  std::int64_t nlato() const { return engine_->nlato(); }

  // Remaps the records fields[k] (nlata x nlona) into out[k] (nlato x
  // nlono), with a helper thread making the pages of out ahead (helpers; a
  // process that is one of several at work passes false).  A record that
  // the program would stop at raises ValueError
  // naming it (first + k, counted from 1) and what happened; the records
  // before it are in `out`.
  void remap(const Array& fields, Array out, std::int64_t first, bool helpers) {
    check_float64(fields, "fields", 3);
    check_float64(out, "out", 3, true);
    const py::ssize_t n = fields.shape(0);
    if (fields.shape(1) != engine_->nlata() || fields.shape(2) != engine_->nlona()) {
      throw py::value_error("fields must be records of " + std::to_string(engine_->nlata()) + " x " +
                            std::to_string(engine_->nlona()) + " values");
    }
    if (out.shape(0) != n || out.shape(1) != engine_->nlato() || out.shape(2) != engine_->nlono()) {
      throw py::value_error("out must hold one record of " + std::to_string(engine_->nlato()) + " x " +
                            std::to_string(engine_->nlono()) + " values per field");
    }
    const auto* src = static_cast<const double*>(fields.data());
    auto* dst = static_cast<double*>(out.mutable_data());
    const auto nin = static_cast<std::size_t>(engine_->record_values());
    const auto nout = static_cast<std::size_t>(engine_->ocean_values());
    Remapper::Result result;
    int faults = 0;
    std::string refused;
    py::ssize_t k = 0;
    StopWatch watch;
    {
      py::gil_scoped_release release;
      std::lock_guard<std::mutex> lock(mutex_);
      Prefault prefault(dst, helpers ? n : 0, nout);
      FpScope fp;
      for (; k < n; ++k) {
        if (watch.stopped()) break;
        prefault.wait(k);
        try {
          // NaN marks a missing value (a record without any is remapped as
          // the program remaps it).
          std::int64_t missing = 0;
          result = work_->remap_missing(std::span<const double>(src + k * nin, nin),
                                        std::span<double>(dst + k * nout, nout), missing);
        } catch (const std::invalid_argument& e) {
          refused = e.what();
          break;
        }
        faults = fp.faults();
        if (faults != 0 || result.outcome != Remapper::Outcome::ok) break;
      }
    }
    watch.raise_if_stopped();
    if (k == n) return;
    const std::string record = "record " + std::to_string(first + k + 1) + ": ";
    if (!refused.empty()) throw py::value_error(record + refused);
    if (faults != 0) throw py::value_error(record + fault_text(src + k * nin, faults));
    throw py::value_error(record + outcome_text(result));
  }

 private:
  // Latitude and longitude of the node at offset `node` of the extended
  // layout, (nlona + 1) x (nlata + 2), as text.
  std::string node_position(std::int64_t node) const {
    const Atmos& atmos = shared_->atmos();
    const std::int64_t nlona = atmos.nlona, nlata = atmos.nlata;
    if (node < 0 || node >= (nlona + 1) * (nlata + 2)) return "";
    const std::int64_t ii = node % (nlona + 1), jj = node / (nlona + 1);
    std::vector<double> elon(static_cast<std::size_t>(nlona + 1)), elat(static_cast<std::size_t>(nlata + 2));
    if (atmos.lat) {
      const std::vector<double>& lat = *atmos.lat;
      std::copy(lat.begin(), lat.end(), elat.begin() + 1);
      elat[0] = lat.front();
      elat[static_cast<std::size_t>(nlata + 1)] = lat.back();
    } else {
      FpScope fp;
      peltrix::alatlon_axes(nlona, nlata, elon.data(), elat.data());
    }
    // The halo columns stand for the columns at the other end of the row.
    double lon = ii == nlona ? 360.0 : static_cast<double>(ii - 1) * (360.0 / static_cast<double>(nlona - 1));
    lon += atmos.lon0;
    while (lon < 0.0) lon += 360.0;
    while (lon >= 360.0) lon -= 360.0;
    return "lat " + number(elat[static_cast<std::size_t>(jj)]) + ", lon " + number(lon);
  }

  static std::string number(double x) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", x);
    return text;
  }

  // What a floating-point fault on the record `field` came from: its first
  // value that is not a finite number, or else its largest value, with
  // their latitude and longitude.
  std::string fault_text(const double* field, int faults) const {
    const std::int64_t nlona = engine_->nlona(), nlata = engine_->nlata();
    const std::int64_t n = nlona * nlata;
    std::int64_t at = -1;
    for (std::int64_t p = 0; p < n && at < 0; ++p) {
      if (!std::isfinite(field[p])) at = p;
    }
    const bool finite = at < 0;
    if (finite) {
      at = 0;
      for (std::int64_t p = 1; p < n; ++p) {
        if (std::fabs(field[p]) > std::fabs(field[at])) at = p;
      }
    }
    // Row j, column i of the record is node (i + 1, j + 1) of the extended layout.
    const std::int64_t j = at / nlona, i = at % nlona;
    const std::string where = node_position((j + 1) * (nlona + 1) + (i + 1));
    std::string text = finite ? "the values, up to " + number(field[at]) + " (at " + where + "), " :
                                "the value " + number(field[at]) + " at " + where + " is not a finite number: it ";
    std::string what;
    if (faults & FE_INVALID) what = "an invalid operation";
    if (faults & FE_DIVBYZERO) what += std::string(what.empty() ? "" : " and ") + "a division by zero";
    if (faults & FE_OVERFLOW) what += std::string(what.empty() ? "" : " and ") + "an overflow";
    return text + "made the remapping raise " + what + " (the program stops there with exit status 136)";
  }

  std::string outcome_text(const Remapper::Result& r) const {
    auto num = [](double x) { return std::string(py::str(py::float_(x))); };
    auto at = [this](const Remapper::Result& res) {
      const std::string where = node_position(res.node);
      return where.empty() ? std::string(" at an ocean node") : " at the ocean node " + where;
    };
    switch (r.outcome) {
      case Remapper::Outcome::below_min:
        return "the atmosphere value " + num(r.value) + at(r) + " is below the lower limit " + num(method_.rmin);
      case Remapper::Outcome::above_max:
        return "the atmosphere value " + num(r.value) + at(r) + " is above the upper limit " + num(method_.rmax);
      case Remapper::Outcome::outside_limits:
        return "the atmosphere value " + num(r.value) + at(r) + " is outside the limits " + num(method_.rmin) +
               " .. " + num(method_.rmax);
      case Remapper::Outcome::ok:
        break;
    }
    return "remapped";
  }

  std::shared_ptr<SharedGeometry> shared_;
  std::unique_ptr<peltrix::Workspace> work_;
  const peltrix::Geometry* engine_ = nullptr;
  peltrix::Method method_;
  std::mutex mutex_;
};

}  // namespace

PYBIND11_MODULE(_core, m) {
  m.doc() = "The program's record codec, Gaussian coordinates and remapping engine";
  m.attr("__version__") = peltrix::version;
  main_thread = py::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>();

  m.def(
      "check_method",
      [](bool tiled, bool conserve, bool wind, std::int64_t mmtype, double rmin, double rmax) {
        (void)checked_method(tiled, conserve, wind, mmtype, rmin, rmax);
      },
      py::arg("tiled"), py::arg("conserve"), py::arg("wind"), py::arg("mmtype"), py::arg("rmin"), py::arg("rmax"),
      "Raises ValueError for a method the engine does not take.");
  m.def("data_words", &py_data_words, py::arg("n"), py::arg("density"),
        "Words of the data record of n values at a packing density.");
  m.def("scan", &scan, py::arg("path"),
        "The labels of a record file read by the program's search: (labels, label offsets, value offsets, "
        "value bytes).");
  m.def("read_records", &read_records, py::arg("path"), py::arg("starts"), py::arg("out"), py::arg("helpers") = true,
        "GRID records read by the program's reader into the rows of out: (-1, '') or the first record not read "
        "and why.");
  py::class_<Writer>(m, "RecordWriter")
      .def(py::init<const std::string&>(), py::arg("path"))
      .def("write", &Writer::write, py::arg("fd"), py::arg("values"), py::arg("step"), py::arg("name"),
           py::arg("level"), py::arg("kform"), py::arg("npack"),
           "One GRID record written on a descriptor, where it stands, by the program's writer.");
  m.def("gaussian_grid", &gaussian_grid, py::arg("nlona"), py::arg("nlata"),
        "Latitudes (south to north) and longitudes (ending at 360) of a Gaussian grid, in degrees.");
  m.def("longitude_range", &longitude_range, py::arg("nlona"),
        "First and last longitude the engine places on an atmosphere grid of nlona columns.");
  m.attr("max_values") = max_values;
  m.attr("max_gaussian_rows") = max_gaussian_rows;
  m.def("ocean_amount", &ocean_amount, py::arg("nlona"), py::arg("nlata"), py::arg("lon"), py::arg("lat"),
        py::arg("area"), py::arg("mask"), py::arg("field"), py::arg("wind") = false, py::kw_only(),
        py::arg("atmos_lat") = py::none(), py::arg("lon0") = 0.0,
        "The atmosphere amount over ocean nodes of one record (engine layout of the ocean grid).");
  m.def("ocean_copies", &ocean_copies, py::arg("lon"), py::arg("lat"),
        "Which ocean points are copies of others (at an earlier point's place, or a repeat column).");

  py::class_<SharedGeometry, std::shared_ptr<SharedGeometry>>(
      m, "Geometry", "The geometry of one atmosphere grid on one ocean grid by one method: made once, shared by "
                     "the engines of every thread")
      .def(py::init<std::int64_t, std::int64_t, Array, Array, Array, Array, bool, bool, bool, std::int64_t, double,
                    double, const py::object&, double>(),
           py::arg("nlona"), py::arg("nlata"), py::arg("lon"), py::arg("lat"), py::arg("area"), py::arg("mask"),
           py::arg("tiled") = false, py::arg("conserve") = false, py::arg("wind") = false, py::arg("mmtype") = 0,
           py::arg("rmin") = 0.0, py::arg("rmax") = 0.0, py::kw_only(), py::arg("atmos_lat") = py::none(),
           py::arg("lon0") = 0.0)
      .def("linear_operator", &SharedGeometry::linear_operator,
           "The remapping as (rows, cols, values): ocean points by record values (linear methods only).")
      .def_property_readonly("nlona", &SharedGeometry::nlona)
      .def_property_readonly("nlata", &SharedGeometry::nlata)
      .def_property_readonly("nlono", &SharedGeometry::nlono)
      .def_property_readonly("nlato", &SharedGeometry::nlato);
  py::class_<Engine>(m, "Engine", "A workspace on a geometry: remaps records on one thread at a time")
      .def(py::init<std::shared_ptr<SharedGeometry>>(), py::arg("geometry"))
      .def_property_readonly("geometry", &Engine::geometry)
      .def("linear_operator", &Engine::linear_operator,
           "The remapping as (rows, cols, values): ocean points by record values (linear methods only).")
      .def_property_readonly("nlona", &Engine::nlona)
      .def_property_readonly("nlata", &Engine::nlata)
      .def_property_readonly("nlono", &Engine::nlono)
      .def_property_readonly("nlato", &Engine::nlato)
      .def("remap", &Engine::remap, py::arg("fields"), py::arg("out"), py::arg("first") = 0,
           py::arg("helpers") = true);
}
