#include "driver/peltrix.hpp"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <span>
#include <string>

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
#include "grid/sizecheck.hpp"
#include "platform/arena.hpp"
#include "platform/cmdline.hpp"
#include "platform/fpenv.hpp"
#include "platform/process.hpp"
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
    units::io_fatal("peltrix: " + std::string(name) + " must be a whole number from " + std::to_string(lo) +
                    " to " + std::to_string(hi) + ", not \"" + text + "\"");
  }
  return v;
}

Capacity run_capacity() {
  const std::int64_t points = whole_number("PELTRIX_MAX_POINTS", maxx, most_points, -1);
  if (points < 0) return Capacity{};
  return Capacity{points, true};
}

// The run's record buffer, ocean grid, atmosphere field and output field,
// taken from one arena as their sizes become known.  Memory is address
// space until written, so a capacity far beyond the run's grids costs
// nothing.
struct Storage {
  explicit Storage(std::int64_t capacity)
      : arena(3 * Arena::bytes_for<std::int64_t>(static_cast<std::size_t>(8 + capacity)) +
              7 * Arena::bytes_for<double>(static_cast<std::size_t>(capacity))) {}
  Arena arena;
  std::span<std::int64_t> ibuf;  // the label, then room for the data words
  std::span<double> lono, lato, dao, betao;
  // At full capacity: every record is read into it before its size is known.
  std::span<double> fielda;
  // The remapped field of a record, and the word buffer it is packed into
  // when another thread writes it: two of each then, one being written
  // while the other is made.
  std::array<std::span<double>, 2> out;
  std::array<std::span<std::int64_t>, 2> obuf;
};

[[noreturn]] void fail(std::int64_t code) { xit("PELTRIX", code); }

// Reads the first "GRID" record of an ocean unit; `missing` is the code when
// there is none.  The record is read into room for the largest grid, which
// the caller cuts to the grid's size once it has checked the dimensions.
std::span<double> get_ocean(std::int64_t unit, Storage& s, std::int64_t capacity, std::int64_t missing) {
  bool ok = false;
  const std::span<double> target = s.arena.take<double>(static_cast<std::size_t>(capacity));
  getfldq(unit, target, nc4to8("GRID"), -1, -1, -1, s.ibuf, capacity, ok);
  if (!ok) fail(missing);
  return target;
}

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

// A record that the remapping stopped: its lines on the listing, and the end.
[[noreturn]] void record_fault(const Remapper::Result& r, const Card& card, std::int64_t nlona, std::int64_t nlata) {
  switch (r.outcome) {
    case Remapper::Outcome::conserve_too_large:
      capacity_note();
      gridcon_size_check(nlona, nlata);
      break;
    case Remapper::Outcome::limits_too_large:
      capacity_note();
      limitao_size_check(nlona, nlata);
      break;
    case Remapper::Outcome::below_min:
      wrtfmt(6, "(2A)", {" INPUT FIELD LOWER THAN MIN"});
      wrtfmt(6, "(A,E12.5,A,E12.5)", {" MIN=", card.rmin, "  ATMOS FIELD=", r.value});
      fail(-24);
    case Remapper::Outcome::above_max:
      wrtfmt(6, "(2A)", {" INPUT FIELD GREATER THAN MAX"});
      wrtfmt(6, "(A,E12.5,A,E12.5)", {" MAX=", card.rmax, "  ATMOS FIELD=", r.value});
      fail(-25);
    case Remapper::Outcome::outside_limits:
      wrtfmt(6, "(2A)", {" INPUT FIELD GREATER THAN MIN/MAX"});
      wrtfmt(6, "(A,E12.5,A,E12.5)", {" MIN=", card.rmin, " MAX=", card.rmax, "  ATMOS FIELD=", r.value});
      fail(-26);
    case Remapper::Outcome::ok:
      break;
  }
  fail(-26);  // not reached: every outcome but ok ends above
}

// The bilinear method's check of a record's values, made by the engine on
// groups of rows as they are read, while they are in the cache.
struct RowCheck {
  const Remapper* engine = nullptr;
  const bool* plus_zero = nullptr;
  bool bad = false;

  static void call(void* context, void* first_row, std::int64_t nrows) {
    RowCheck& c = *static_cast<RowCheck*>(context);
    c.bad = c.engine->check_rows(static_cast<double*>(first_row), nrows, *c.plus_zero) || c.bad;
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
    jclpnt(nf, unit_list, std::array<std::int64_t, 1>{8});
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
    if (!cap_.asked) {
      options_.max_nlona = max_nlona;
      options_.max_nlata = max_nlata;
    }
  }

  // The ocean grid: longitudes, latitudes, areas and weights, all one size;
  // then the room the records take.
  void read_ocean() {
    try {
      storage_ = std::make_unique<Storage>(cap_.points);
    } catch (const std::bad_alloc&) {
      units::io_fatal("peltrix: not enough memory for the record buffer of " + std::to_string(cap_.points) +
                      " points");
    }
    Storage& s = *storage_;
    s.ibuf = s.arena.take_sparse<std::int64_t>(static_cast<std::size_t>(8 + cap_.points));
    s.lono = get_ocean(2, s, cap_.points, -9);
    if (method_.wind && label(3) != nc4to8("LONH")) {
      wrtfmt(6, "(A)", {"WRONG LONGITUDES TYPE, NEED THE U,V LONH"});
      fail(-10);
    }
    nlono_ = label(5);
    nlato_ = label(6);
    check_ocean_size(nlono_, nlato_, cap_);
    const auto nocean = static_cast<std::size_t>(nlono_ * nlato_);
    s.lono = s.arena.keep(s.lono, nocean);
    s.lato = get_ocean(3, s, cap_.points, -11);
    if (method_.wind && label(3) != nc4to8("LATH")) {
      wrtfmt(6, "(A)", {"WRONG LATITUDES TYPE, NEED THE U,V LATH"});
      fail(-12);
    }
    if (label(5) != nlono_ || label(6) != nlato_) fail(-13);
    s.lato = s.arena.keep(s.lato, nocean);
    s.dao = get_ocean(4, s, cap_.points, -14);
    if (label(5) != nlono_ || label(6) != nlato_) fail(-15);
    s.dao = s.arena.keep(s.dao, nocean);
    s.betao = get_ocean(7, s, cap_.points, -16);
    if (label(5) != nlono_ || label(6) != nlato_) fail(-17);
    s.betao = s.arena.keep(s.betao, nocean);
    warn_nonfinite_ocean(nlono_, nlato_, s.lono, s.lato, s.dao, s.betao);

    s.out[0] = s.arena.take<double>(nocean);
    if (threads_ > 1) {
      s.out[1] = s.arena.take<double>(nocean);
      for (auto& b : s.obuf) b = s.arena.take<std::int64_t>(8 + nocean);
      put_failed = {closing_line("RECPUT", -1) + "\n", closing_line("RECPUT", -2) + "\n"};
      writer_ = std::make_unique<PairWriter>(8);
      background = writer_.get();
      units::set_listing_guard(settle_listing);
      set_settle_hook(settle_end);
    }
    s.fielda = s.arena.take_sparse<double>(static_cast<std::size_t>(cap_.points));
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

  // The next atmosphere record, of kind "GRID"; the end of the input (or a
  // record that cannot be read whole) ends the run.  The bilinear method
  // takes the -0.0 of a record read whole as +0.0 while it extends the
  // field; the tile method reads the field as it is.
  void read_record() {
    Storage& s = *storage_;
    bool ok = false, ended = false;
    check_.bad = false;
    getfldq(1, s.fielda, -1, -1, -1, -1, s.ibuf, cap_.points, ok, method_.tiled ? nullptr : &plus_zero_, &ended,
            rows_.nrows > 0 ? &rows_ : nullptr);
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
    alatlon_check(nlona_, nlata_, max_rows);
    const Storage& s = *storage_;
    const Remapper::Range range = Remapper::longitude_range(nlona_);
    const double first_lono = s.lono.front(), last_lono = s.lono.back();
    if (std::isgreater(range.first, first_lono) || std::isgreater(last_lono, range.last)) {
      wrtfmt(6, "(A)", {"OCEAN LONGITUDES OUTSIDE ATMOSPHERE RANGE"});
      wrtfmt(6, "(A,E12.5,A,E12.5)", {"LONO(1): ", first_lono, "   LONO(NWRDSO): ", last_lono});
      fail(-21);
    }
    wrtfmt(6, "(A,2I5)", {"ATMOSPHERE GRID DIMENSION: ", nlona_, nlata_});
    wrtfmt(6, "(A,2I5)", {"     OCEAN GRID DIMENSION: ", nlono_, nlato_});
    const OceanGrid ocean{nlono_, nlato_, s.lono.data(), s.lato.data(), s.dao.data(), s.betao.data()};
    try {
      engine_ = std::make_unique<Remapper>(nlona_, nlata_, ocean, method_, options_);
    } catch (const std::bad_alloc&) {
      units::io_fatal("peltrix: not enough memory for the grid arrays");
    }
    fpenv::check_flags();
    if (!method_.tiled) {
      const Remapper::Rows in = engine_->input_rows();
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
  Remapper::Result remap() {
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
    Remapper::Result r;
    if (rows_.used) {
      r = engine_->remap_rows(out, plus_zero_, check_.bad ? Checked::some_not : Checked::all_quick);
    } else {
      r = engine_->remap(storage_->fielda.first(static_cast<std::size_t>(nlona_ * nlata_)), out, plus_zero_);
    }
    if (r.outcome != Remapper::Outcome::ok) record_fault(r, card_, nlona_, nlata_);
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
  void put(const Remapper::Result& r) {
    Storage& s = *storage_;
    s.ibuf[4] = nlono_;
    s.ibuf[5] = nlato_;
    const std::span<double> out = s.out[slot_];
    const std::span<std::int64_t> ob = writer_ == nullptr ? s.ibuf : s.obuf[slot_];
    if (writer_ != nullptr) std::copy_n(s.ibuf.begin(), 8, ob.begin());
    const std::int64_t room = writer_ == nullptr ? cap_.points : nlono_ * nlato_;
    const PreparedPair pair = putfldp(out, ob, room, !r.negative_zero);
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
  const int threads_;
  Card card_;
  Method method_;
  Remapper::Options options_;
  std::unique_ptr<Storage> storage_;
  std::unique_ptr<PairWriter> writer_;
  std::unique_ptr<Remapper> engine_;
  std::int64_t nlono_ = 0, nlato_ = 0, nlona_ = 0, nlata_ = 0;
  std::int64_t nr_ = 0;     // records accepted so far
  std::int64_t ibuf3_ = 0;  // the first record's variable
  std::size_t slot_ = 0;    // the output slot of this record
  bool plus_zero_ = false;
  FieldRows rows_;
  RowCheck check_;
  units::RowsArrived arrived_{};
};

}  // namespace

int peltrix(int argc, char** argv) {
  open_standard_streams();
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
