#include "driver/peltrix.hpp"

#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <system_error>

#include "binding/binding.hpp"
#include "driver/card.hpp"
#include "driver/format.hpp"
#include "driver/icom.hpp"
#include "driver/oceancheck.hpp"
#include "driver/progress.hpp"
#include "driver/runoutput.hpp"
#include "driver/usage.hpp"
#include "driver/xit.hpp"
#include "grid/remapper.hpp"
#include "grid/rowinput.hpp"
#include "reference/sizecheck.hpp"
#include "platform/arena.hpp"
#include "platform/cmdline.hpp"
#include "platform/fpenv.hpp"
#include "platform/process.hpp"
#include "platform/signals.hpp"
#include "platform/stdstreams.hpp"
#include "platform/units.hpp"
#include "records/names.hpp"
#include "records/pairwriter.hpp"
#include "records/records.hpp"

namespace peltrix {
namespace {

// The largest capacity a run may ask for: a record of that many values still
// fits one frame (its byte count is a 32-bit number).
constexpr std::int64_t most_points = 0x7fffffff / 8;

// How many points the run's arrays and record buffer take: the default, or
// what PELTRIX_MAX_POINTS asks for.
struct Capacity {
  std::int64_t points = maxx;
  bool asked = false;
};

// A whole number from lo to hi in the environment variable `name`, or
// `fallback` when it is not set; any other value stops the run before
// anything is read.
std::int64_t whole_number(const char* name, std::int64_t lo, std::int64_t hi, std::int64_t fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr) return fallback;
  std::int64_t v = 0;
  bool ok = *text != '\0';
  for (const char* c = text; *c != '\0' && ok; ++c) {
    ok = *c >= '0' && *c <= '9' && v <= hi;
    if (ok) v = v * 10 + (*c - '0');
  }
  if (!ok || v < lo || v > hi) {
    io_fatal("peltrix: " + std::string(name) + " must be a whole number from " + std::to_string(lo) +
                    " to " + std::to_string(hi) + ", not \"" + text + "\"");
  }
  return v;
}

Capacity run_capacity() {
  const std::int64_t points = whole_number("PELTRIX_MAX_POINTS", maxx, most_points, -1);
  if (points < 0) return Capacity{};
  return Capacity{points, true};
}

// The run's arrays, taken as their sizes become known from the labels of
// the records (looked at before each record is read), so that address space,
// like memory, follows the run's grids and not the capacity.  Memory is
// address space until written.
struct Storage {
  // The ocean grid's four arrays and the output fields and their word
  // buffers, all of the ocean grid's size.
  std::unique_ptr<Arena> ocean;
  std::int64_t slot = 0;  // values of each ocean array
  // When the ocean grid's size is known before its first array is read: the
  // four arrays and the first output field, taken at once.
  std::array<std::span<double>, 5> ahead;
  std::span<double> lono, lato, dao, betao;
  // The remapped field of a record, and the word buffer it is packed into
  // when another thread writes it: two of each then, one being written
  // while the other is made.
  std::array<std::span<double>, 2> out;
  std::array<std::span<std::int64_t>, 2> obuf;
  // The record buffer (the label, then room for the data words) and the
  // field every record is read into, of the largest record so far; taken
  // again, larger, for a larger record.
  std::unique_ptr<Arena> record;
  std::span<std::int64_t> ibuf;
  std::span<double> fielda;
};

// What the next record a read of a unit takes needs: its values, and its data
// words as stored (packed or not).
struct Need {
  enum class Kind { known, unknown, unreadable };
  Kind kind = Kind::unknown;
  std::int64_t values = 0, words = 0;
};

// Looks at the label of the record that the next read of `unit` for records
// of `kind` (-1: any kind) takes, before it is read; labels of other kinds
// are passed over, as the read passes over them.  Known: its sizes (0 for a
// label the read will find unreadable).  Unknown: a label the read takes
// in some other way, or one asking for more than the capacity (the read
// then says what is wrong); the room is then the capacity's.  Unreadable: a
// record passed over could not be read whole, which the read would have
// met as no record found.
Need next_record(std::int64_t unit, std::int64_t kind, std::int64_t capacity) {
  for (;;) {
    unsigned char head[4 + 64 + 4];
    if (units::peek(unit, head, sizeof head) < sizeof head) return {Need::Kind::known};
    std::int32_t lead = 0, trail = 0;
    std::memcpy(&lead, head, 4);
    std::memcpy(&trail, head + 4 + 64, 4);
    if (lead > 64) return {};
    if (lead != 64 || trail != 64) return {Need::Kind::known};
    std::array<std::int64_t, 8> lab;
    std::memcpy(lab.data(), head + 4, 64);
    if (lendian()) {
      reverse8(lab[0]);
      reverse8(lab[2]);
    }
    if (kind != -1 && lab[0] != kind) {
      if (units::skip_record(unit) != units::Status::ok || units::skip_record(unit) != units::Status::ok)
        return {Need::Kind::unreadable};
      continue;
    }
    if (lab[7] < -32 || lab[7] > 32) return {};
    std::int64_t len = 0, nwds = 0, npack = 0;
    if (lblchk(len, nwds, npack, lab)) return {};
    if (nwds > capacity || len - 8 > capacity) return {};
    return {Need::Kind::known, std::max<std::int64_t>(nwds, 0), std::max<std::int64_t>(len - 8, 0)};
  }
}

[[noreturn]] void fail(std::int64_t code) { xit("PELTRIX", code); }

// The arrays hold at most the capacity's points; the ocean grid needs at
// least one.
void check_ocean_size(std::int64_t nlono, std::int64_t nlato, const Capacity& cap) {
  if (nlono >= 1 && nlato >= 1 && nlono <= cap.points / nlato) return;
  if (nlono >= 1 && nlato >= 1) capacity_note();
  if (cap.asked) {
    wrtfmt(6, "(A,I10,A,I10,A,I10,A)",
           {"OCEAN GRID SIZE NOT SUPPORTED: NLONO=", nlono, " NLATO=", nlato, "  (1 TO", cap.points,
            " POINTS, PELTRIX_MAX_POINTS)"});
  } else {
    wrtfmt(6, "(A,I8,A,I8,A,I8,A)",
           {"OCEAN GRID SIZE NOT SUPPORTED: NLONO=", nlono, " NLATO=", nlato, "  (1 TO", cap.points, " POINTS)"});
  }
  fail(-28);
}

// The atmosphere grid must have a repeat column and a spacing (nlona >= 2), an
// even number of Gaussian rows, and an extended layout that fits the arrays.
void check_atmosphere_size(std::int64_t nlona, std::int64_t nlata, const Capacity& cap) {
  if (nlona < 2) {
    wrtfmt(6, "(A,I8)", {"ATMOSPHERE GRID NEEDS AT LEAST 2 LONGITUDES, NLONA=", nlona});
    fail(-28);
  }
  if (nlata < 2 || nlata % 2 != 0) {
    wrtfmt(6, "(A,I8)", {"ATMOSPHERE GRID NEEDS AN EVEN NUMBER OF LATITUDES, NLATA=", nlata});
    fail(-28);
  }
  if (nlona + 1 <= cap.points / (nlata + 2)) return;
  capacity_note();
  if (cap.asked) {
    wrtfmt(6, "(A,I10,A,I10,A,I10,A)",
           {"ATMOSPHERE GRID TOO LARGE: NLONA=", nlona, " NLATA=", nlata, "  (NLONA+1)*(NLATA+2) OVER", cap.points,
            " (PELTRIX_MAX_POINTS)"});
  } else {
    wrtfmt(6, "(A,I8,A,I8,A,I8)",
           {"ATMOSPHERE GRID TOO LARGE: NLONA=", nlona, " NLATA=", nlata, "  (NLONA+1)*(NLATA+2) OVER", cap.points});
  }
  fail(-28);
}

// A grid larger than the conservation correction or the limiting take
// (769 x 384 unless a run asks for more): the routine's lines, and the end.
[[noreturn]] void too_large_fault(bool conserve, std::int64_t nlona, std::int64_t nlata) {
  capacity_note();
  if (Faulted f = conserve ? gridcon_size_check(nlona, nlata) : limitao_size_check(nlona, nlata)) end_run(*f);
  fail(-26);  // not reached: the check above fails
}

// A record that the remapping stopped: its lines on the listing, and the end.
[[noreturn]] void record_fault(const RemapResult& r, const Card& card) {
  switch (r.outcome) {
    case Outcome::below_min:
      wrtfmt(6, "(2A)", {" INPUT FIELD LOWER THAN MIN"});
      wrtfmt(6, "(A,E12.5,A,E12.5)", {" MIN=", card.rmin, "  ATMOS FIELD=", r.value});
      fail(-24);
    case Outcome::above_max:
      wrtfmt(6, "(2A)", {" INPUT FIELD GREATER THAN MAX"});
      wrtfmt(6, "(A,E12.5,A,E12.5)", {" MAX=", card.rmax, "  ATMOS FIELD=", r.value});
      fail(-25);
    case Outcome::outside_limits:
      wrtfmt(6, "(2A)", {" INPUT FIELD GREATER THAN MIN/MAX"});
      wrtfmt(6, "(A,E12.5,A,E12.5)", {" MIN=", card.rmin, " MAX=", card.rmax, "  ATMOS FIELD=", r.value});
      fail(-26);
    case Outcome::ok:
      break;
  }
  fail(-26);  // not reached: every outcome but ok ends above
}

// The bilinear method's check of a record's values, made by the engine on
// groups of rows as they are read, while they are in the cache.
struct RowCheck {
  const RowInput* engine = nullptr;
  const bool* plus_zero = nullptr;
  bool bad = false;

  static void call(void* context, void* first_row, std::int64_t nrows) {
    RowCheck& c = *static_cast<RowCheck*>(context);
    c.bad = c.engine->check(static_cast<double*>(first_row), nrows, *c.plus_zero) || c.bad;
  }
};

// Bytes of the rows read and checked at a time.
constexpr std::int64_t check_group_bytes = 256 * 1024;

// The writer of a run with more than one thread, for the hooks below; and
// the lines a failed write ends the run with, made before any is needed.
PairWriter* background = nullptr;
std::array<std::string, 2> put_failed;

// Before anything reaches the listing: every record handed to the writer is
// written, or the run ends as the write of that record would have ended it
// in a run of one thread.
void settle_listing() {
  if (background == nullptr) return;
  int err = 0;
  const int code = background->wait(&err);
  if (code == 0) return;
  background = nullptr;
  units::set_listing_guard(nullptr);
  units::say_cannot_write(8, err);
  xit("RECPUT", code);
}

// When the run ends in any other way (a floating-point trap): the record in
// hand is written first; when its write has failed, the run ends as that
// would have ended it.  Only async-signal-safe calls.
void settle_end() {
  const PairWriter* w = background;
  if (w == nullptr) return;
  while (w->busy()) {
    const timespec pause{0, 100000};
    nanosleep(&pause, nullptr);
  }
  const int code = w->last();
  if (code == 0) return;
  const std::string& line = put_failed[code == -1 ? 0 : 1];
  const int fd = units::descriptor(6);
  if (fd >= 0) (void)!write(fd, line.data(), line.size());
  static constexpr char notice[] = "peltrix: run ended abnormally; see the listing\n";
  (void)!write(2, notice, sizeof notice - 1);
  _exit(abnormal_status);
}

// One run, from its command line to the end of its input: the card, the
// ocean grid, then every atmosphere record read, checked, remapped by the
// engine and written.  Every way it ends goes through xit (or a fatal I/O
// error); none returns.
class Run {
 public:
  Run(const Capacity& cap, int threads) : cap_(cap), threads_(threads) {}

  // Binds the command line to units, rewinds the record files, reads and
  // checks the control card, and empties the output.
  void start() {
    std::int64_t nf = 8;
    const std::array<std::int64_t, 8> unit_list = {1, 2, 3, 4, 7, 8, 5, 6};
    std::string echo;
    const Faulted bound = jclpnt(nf, unit_list, echo, std::array<std::int64_t, 1>{8});
    if (!echo.empty()) put_lines(6, echo);
    if (bound) end_run(*bound);
    for (std::int64_t u : {1, 2, 3, 4, 7, 8}) units::rewind(u);
    rdcard(card_);
    release_card_deck();
    chkcard(card_);
    cardlim(card_);
    begin_output(8);
    method_.tiled = card_.type == tile;
    method_.wind = !method_.tiled && card_.const_ == wind;
    method_.conserve = !method_.tiled && card_.const_ == con;
    method_.mmtype = method_.tiled ? 0 : card_.mmtype;
    method_.rmin = card_.rmin;
    method_.rmax = card_.rmax;
  }

  // The ocean grid: longitudes, latitudes, areas and weights, all one size;
  // then the room the output records take.
  void read_ocean() {
    storage_ = std::make_unique<Storage>();
    Storage& s = *storage_;
    const Need first = next_record(2, nc4to8("GRID"), cap_.points);
    if (first.kind == Need::Kind::unreadable) fail(-9);
    s.slot = first.kind == Need::Kind::known ? first.values : cap_.points;
    // The output record is packed in the record buffer by this thread (a
    // packed record of n values takes at most n + 3 words): the buffer is
    // taken at that size from the start, not taken again for the first
    // record.
    out_words_ = s.slot + 3;
    try {
      const auto slot = static_cast<std::size_t>(s.slot);
      // The four arrays, an ocean array read elsewhere and copied in, the
      // two output fields and their word buffers.
      s.ocean = std::make_unique<Arena>(7 * Arena::bytes_for<double>(slot) +
                                        2 * Arena::bytes_for<std::int64_t>(8 + slot));
    } catch (const std::bad_alloc&) {
      io_fatal("peltrix: not enough memory for an ocean grid of " + std::to_string(s.slot) + " points");
    }
    if (first.kind == Need::Kind::known) {
      // The four arrays and the output field taken at once, before any is
      // written: the large pages they cover whole are all asked for before
      // the reads fault them in (an array taken alone would have its last
      // part, in a large page not yet covered, read into small pages).
      for (std::span<double>& a : s.ahead) a = s.ocean->take<double>(static_cast<std::size_t>(s.slot));
    }
    s.lono = get_ocean(2, first, -9, 0);
    if (method_.wind && label(3) != nc4to8("LONH")) {
      wrtfmt(6, "(A)", {"WRONG LONGITUDES TYPE, NEED THE U,V LONH"});
      fail(-10);
    }
    nlono_ = label(5);
    nlato_ = label(6);
    check_ocean_size(nlono_, nlato_, cap_);
    const auto nocean = static_cast<std::size_t>(nlono_ * nlato_);
    s.lono = keep_ocean(s.lono);
    s.lato = get_ocean(3, next_record(3, nc4to8("GRID"), cap_.points), -11, 1);
    if (method_.wind && label(3) != nc4to8("LATH")) {
      wrtfmt(6, "(A)", {"WRONG LATITUDES TYPE, NEED THE U,V LATH"});
      fail(-12);
    }
    if (label(5) != nlono_ || label(6) != nlato_) fail(-13);
    s.lato = keep_ocean(s.lato);
    s.dao = get_ocean(4, next_record(4, nc4to8("GRID"), cap_.points), -14, 2);
    if (label(5) != nlono_ || label(6) != nlato_) fail(-15);
    s.dao = keep_ocean(s.dao);
    s.betao = get_ocean(7, next_record(7, nc4to8("GRID"), cap_.points), -16, 3);
    if (label(5) != nlono_ || label(6) != nlato_) fail(-17);
    s.betao = keep_ocean(s.betao);
    warn_nonfinite_ocean(nlono_, nlato_, s.lono, s.lato, s.dao, s.betao);

    s.out[0] = s.ahead[4].empty() ? s.ocean->take<double>(nocean) : s.ahead[4].first(nocean);
    if (threads_ > 1) start_writer();
    if (threads_ > 1) {
      s.out[1] = s.ocean->take<double>(nocean);
      for (auto& b : s.obuf) b = s.ocean->take<std::int64_t>(8 + nocean);
      put_failed = {closing_line("RECPUT", -1) + "\n", closing_line("RECPUT", -2) + "\n"};
      background = writer_.get();
      units::set_listing_guard(settle_listing);
      set_settle_hook(settle_end);
    }
    out_words_ = nlono_ * nlato_ + 3;
  }

  // The record loop: one output record per input record, each written (or
  // handed to the writer thread) before the next is read.
  [[noreturn]] void remap_records() {
    Progress progress(1);
    for (;;) {
      read_record();
      if (nr_ == 0) {
        make_geometry();
      } else {
        check_later_record();
      }
      ++nr_;
      put(remap());
      progress.record_done(nr_);
    }
  }

 private:
  std::int64_t label(int k) const { return storage_->ibuf[static_cast<std::size_t>(k - 1)]; }

  // A record buffer and a field with room for the record `need` describes
  // (and for the output record), taken anew when the present ones are too
  // small.
  void make_room(const Need& need) {
    Storage& s = *storage_;
    const bool known = need.kind == Need::Kind::known;
    const std::int64_t values = std::max<std::int64_t>(known ? need.values : cap_.points, 0);
    const std::int64_t words = std::max({known ? need.words : cap_.points, out_words_, std::int64_t{0}});
    const auto have_values = static_cast<std::int64_t>(s.fielda.size());
    const auto have_words = static_cast<std::int64_t>(s.ibuf.size()) - 8;
    if (s.record != nullptr && values <= have_values && words <= have_words) return;
    const auto nv = static_cast<std::size_t>(std::max(values, have_values));
    const auto nw = static_cast<std::size_t>(8 + std::max(words, have_words));
    s.ibuf = {};
    s.fielda = {};
    s.record.reset();
    try {
      s.record = std::make_unique<Arena>(Arena::bytes_for<std::int64_t>(nw) + Arena::bytes_for<double>(nv));
    } catch (const std::bad_alloc&) {
      io_fatal("peltrix: not enough memory for the record buffer of " + std::to_string(std::max(nv, nw - 8)) +
                      " points");
    }
    s.ibuf = s.record->take_sparse<std::int64_t>(nw);
    s.fielda = s.record->take_sparse<double>(nv);
  }

  // Reads the first "GRID" record of an ocean unit, of which `need` tells
  // the size; `missing` is the code when there is none.  A record of the
  // ocean grid's size is read into the next ocean array; one of another
  // size, which the caller then refuses, into the record field.
  std::span<double> get_ocean(std::int64_t unit, const Need& need, std::int64_t missing, std::size_t k) {
    if (need.kind == Need::Kind::unreadable) fail(missing);
    make_room(need);
    Storage& s = *storage_;
    const std::int64_t values = need.kind == Need::Kind::known ? need.values : cap_.points;
    std::span<double> target = s.fielda;
    if (values <= s.slot) {
      target = s.ahead[k].empty() ? s.ocean->take<double>(static_cast<std::size_t>(s.slot)) : s.ahead[k];
    }
    bool ok = false;
    if (Faulted f = getfldq(unit, target, nc4to8("GRID"), -1, -1, -1, s.ibuf, cap_.points, ok)) end_run(*f);
    if (!ok) fail(missing);
    return target;
  }

  // An ocean array read by get_ocean, cut to the ocean grid's size.
  std::span<double> keep_ocean(std::span<double> got) {
    Storage& s = *storage_;
    const auto nocean = static_cast<std::size_t>(nlono_ * nlato_);
    for (const std::span<double>& a : s.ahead) {
      if (got.data() == a.data() && !a.empty()) return got.first(nocean);
    }
    if (got.data() != s.fielda.data()) return s.ocean->keep(got, nocean);
    const std::span<double> kept = s.ocean->take<double>(nocean);
    std::copy_n(got.begin(), nocean, kept.begin());
    return kept;
  }

  // The thread that writes the output records; where none can be started (a
  // limit on processes in a container or a batch job), the run goes on with
  // one thread, which gives the same output.
  void start_writer() {
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    try {
      writer_ = std::make_unique<PairWriter>(8);
    } catch (const std::system_error& e) {
      // The writer blocks every signal while it starts its thread: unblocked
      // again here.
      pthread_sigmask(SIG_SETMASK, &mask, nullptr);
      units::notice("peltrix: PELTRIX_THREADS=" + std::to_string(threads_) + ": no thread could be started (" +
                    e.code().message() + "); the run goes on with one thread");
      threads_ = 1;
    }
  }

  // The next atmosphere record, of kind "GRID"; the end of the input (or a
  // record that cannot be read whole) ends the run.  The bilinear method
  // takes the -0.0 of a record read whole as +0.0 while it extends the
  // field; the tile method reads the field as it is.
  void read_record() {
    make_room(next_record(1, -1, cap_.points));
    Storage& s = *storage_;
    bool ok = false, ended = false;
    check_.bad = false;
    if (Faulted f = getfldq(1, s.fielda, -1, -1, -1, -1, s.ibuf, cap_.points, ok, method_.tiled ? nullptr : &plus_zero_,
                            &ended, rows_.nrows > 0 ? &rows_ : nullptr)) {
      end_run(*f);
    }
    if (!ok) {
      if (nr_ == 0) fail(-18);
      // A record cut short or damaged is not the end of the input: the run
      // says so rather than ending as if every record had been remapped.
      if (!ended) {
        wrtfmt(6, "(A,I8)", {"*** INPUT RECORD CANNOT BE READ, RECORD NUMBER: ", nr_ + 1});
        fail(-29);
      }
      fail(0);
    }
    if (label(1) != nc4to8("GRID")) {
      if (label(1) == nc4to8("LABL") || label(1) == nc4to8("CHAR")) {
        wrtfmt(6, "(A)", {" *** SUPERLABELS OR CHAR ARE NOT ALLOWED ***"});
        fail(-19);
      }
      wrtfmt(6, "(A)", {" *** FIELD LABEL IS NOT GRID ***"});
      fail(-20);
    }
  }

  // The geometry, once, from the first record: its grid's checks, the two
  // grid-size lines, the engine; then the bilinear method has the values of
  // a record stored whole read straight into the engine's rows, and checked
  // there as they arrive.
  void make_geometry() {
    ibuf3_ = label(3);
    nlona_ = label(5);
    nlata_ = label(6);
    check_atmosphere_size(nlona_, nlata_, cap_);
    const std::int64_t max_rows = cap_.asked ? cap_.points : max_nlata;
    if (nlata_ > max_rows) capacity_note();
    if (Faulted f = alatlon_check(nlona_, nlata_, max_rows)) end_run(*f);
    const Storage& s = *storage_;
    // Finite longitudes outside the atmosphere's range are taken modulo 360;
    // an infinite one at either end of the grid is refused as outside it.
    const double first_lono = s.lono.front(), last_lono = s.lono.back();
    if (std::isinf(first_lono) || std::isinf(last_lono)) {
      wrtfmt(6, "(A)", {"OCEAN LONGITUDES OUTSIDE ATMOSPHERE RANGE"});
      wrtfmt(6, "(A,E12.5,A,E12.5)", {"LONO(1): ", first_lono, "   LONO(NWRDSO): ", last_lono});
      fail(-21);
    }
    if (method_.wind && nlato_ < 2) {
      wrtfmt(6, "(A)", {"*** WIND NEEDS AN OCEAN GRID OF TWO ROWS OR MORE ***"});
      fail(-30);
    }
    wrtfmt(6, "(A,2I5)", {"ATMOSPHERE GRID DIMENSION: ", nlona_, nlata_});
    wrtfmt(6, "(A,2I5)", {"     OCEAN GRID DIMENSION: ", nlono_, nlato_});
    const OceanGrid ocean{nlono_, nlato_, s.lono.data(), s.lato.data(), s.dao.data(), s.betao.data()};
    try {
      work_ = std::make_unique<Workspace>(Geometry::make(nlona_, nlata_, ocean, method_));
    } catch (const std::bad_alloc&) {
      io_fatal("peltrix: not enough memory for the grid arrays");
    }
    fpenv::check_flags();
    engine_ = std::make_unique<RowInput>(*work_);
    // The conservation and the limiting take grids up to 769 x 384 unless
    // the run asks for more: a larger grid ends at its first record, after
    // the interpolation (and the check against the limits).
    const MethodSpec& spec = work_->geometry().method();
    const bool larger = !cap_.asked && (nlona_ > max_nlona || nlata_ > max_nlata);
    conserve_too_large_ = larger && spec.conserve;
    limits_too_large_ = larger && spec.limited;
    if (!method_.tiled) {
      const RowInput::Rows in = engine_->rows();
      check_ = RowCheck{engine_.get(), &plus_zero_};
      const std::int64_t group = std::max<std::int64_t>(1, check_group_bytes / (8 * nlona_));
      arrived_ = units::RowsArrived{group, &RowCheck::call, &check_};
      rows_ = FieldRows{in.base, in.row, in.stride, in.nrows, &arrived_};
    }
  }

  // A later record: of the first record's variable and size (its step and
  // level may differ freely).
  void check_later_record() {
    if (label(3) != ibuf3_) {
      wrtfmt(6, "(A)", {"*** FIELD IS NOT THE SAME ***"});
      fail(-22);
    }
    if (label(5) != nlona_ || label(6) != nlata_) {
      wrtfmt(6, "(A)", {"* DIMENSION OF FIELD HAS CHANGED * "});
      wrtfmt(6, "(A,I8)", {"* RECORD NUMBER: ", nr_ + 1});
      fail(-23);
    }
  }

  // The record remapped by the card's method into the output slot; a
  // record the remapping stops ends the run with its lines.
  RemapResult remap() {
    const std::span<double> out = storage_->out[slot_];
    // Values that are not numbers are remapped as they are (record files
    // have no missing value); such a record gets one warning.
    std::int64_t nan_count = 0, nan_first = -1;
    if (!rows_.used || check_.bad) {
      for (std::int64_t j = 0; j < nlata_; ++j) {
        const double* row = rows_.used ? rows_.base + j * rows_.stride : storage_->fielda.data() + j * nlona_;
        for (std::int64_t i = 0; i < nlona_; ++i) {
          if (!std::isnan(row[i])) continue;
          if (nan_count++ == 0) nan_first = i + j * nlona_;
        }
      }
    }
    RemapResult r;
    const RowInput::Upto upto = conserve_too_large_ ? RowInput::Upto::interpolation : RowInput::Upto::all;
    if (rows_.used) {
      r = engine_->remap_rows(out, plus_zero_, check_.bad ? Checked::some_not : Checked::all_quick, upto);
    } else {
      r = engine_->remap(storage_->fielda.first(static_cast<std::size_t>(nlona_ * nlata_)), out, plus_zero_, upto);
    }
    if (r.outcome != Outcome::ok) record_fault(r, card_);
    if (conserve_too_large_ || limits_too_large_) too_large_fault(conserve_too_large_, nlona_, nlata_);
    if (nan_count > 0) {
      std::int64_t reached = 0;
      for (const double v : out) reached += std::isnan(v) ? 1 : 0;
      const bool one = nan_count == 1;
      units::notice("peltrix: warning: record " + std::to_string(nr_) + ": " + std::to_string(nan_count) +
                    (one ? " value is not a number" : " values are not numbers") + " (NaN), the first at point (" +
                    std::to_string(nan_first % nlona_ + 1) + "," + std::to_string(nan_first / nlona_ + 1) +
                    "); " + (one ? "it reached " : "they reached ") + std::to_string(reached) + " of the " +
                    std::to_string(out.size()) + " output values, which are NaN");
    }
    return r;
  }

  // The output record: the input's label but for the ocean grid's
  // dimensions, packed (in the record buffer, or in the slot's own when
  // another thread writes it) and written: by this thread, or by the writer
  // thread while the next record is read and remapped into the other slot,
  // once the record before is written.
  void put(const RemapResult& r) {
    Storage& s = *storage_;
    s.ibuf[4] = nlono_;
    s.ibuf[5] = nlato_;
    const std::span<double> out = s.out[slot_];
    const std::span<std::int64_t> ob = writer_ == nullptr ? s.ibuf : s.obuf[slot_];
    if (writer_ != nullptr) std::copy_n(s.ibuf.begin(), 8, ob.begin());
    const std::int64_t room = writer_ == nullptr ? cap_.points : nlono_ * nlato_;
    PreparedPair pair;
    if (Faulted f = putfldp(out, ob, room, notices_, pair, !r.negative_zero)) end_run(*f);
    fpenv::check_flags();
    if (writer_ == nullptr) {
      if (const int code = write_pair(8, pair); code != 0) {
        units::say_cannot_write(8, errno);
        xit("RECPUT", code);
      }
      return;
    }
    settle_listing();
    writer_->put(pair);
    slot_ ^= 1;
  }

  const Capacity cap_;
  int threads_;
  Card card_;
  Method method_;
  std::unique_ptr<Storage> storage_;
  std::unique_ptr<PairWriter> writer_;
  std::unique_ptr<Workspace> work_;
  std::unique_ptr<RowInput> engine_;
  bool conserve_too_large_ = false, limits_too_large_ = false;
  std::int64_t nlono_ = 0, nlato_ = 0, nlona_ = 0, nlata_ = 0;
  std::int64_t out_words_ = 0;  // data words the output record may take
  std::int64_t nr_ = 0;     // records accepted so far
  std::int64_t ibuf3_ = 0;  // the first record's variable
  std::size_t slot_ = 0;    // the output slot of this record
  bool plus_zero_ = false;
  FieldRows rows_;
  // The packer's notices go on the listing as they are made.
  Recpk2Notices notices_{.write = [](std::string_view lines) { put_lines(6, lines); }};
  RowCheck check_;
  units::RowsArrived arrived_{};
};

}  // namespace

int peltrix(int argc, char** argv) {
  open_standard_streams();
  signals::ignore_write_signals();
  answer_help_or_version(argc, argv);
  fpenv::set_fp_environment();
  cmdline::set(argc, argv);

  // The run's capacity and threads, before anything is read.
  const Capacity cap = run_capacity();
  const int threads = static_cast<int>(whole_number("PELTRIX_THREADS", 1, 256, 1));
  if (!cap.asked) {
    set_capacity_note("peltrix: the grid or record is larger than the " + std::to_string(maxx) +
                      " points a run holds by default; set PELTRIX_MAX_POINTS to a larger number of points to "
                      "remap it");
  }

  Run run(cap, threads);
  run.start();
  run.read_ocean();
  run.remap_records();
}

}  // namespace peltrix
