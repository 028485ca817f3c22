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

  // Start-up: bind the command line to units, rewind the record files, read
  // and check the control card.
  std::int64_t nf = 8;
  const std::array<std::int64_t, 8> unit_list = {1, 2, 3, 4, 7, 8, 5, 6};
  jclpnt(nf, unit_list, std::array<std::int64_t, 1>{8});
  for (std::int64_t u : {1, 2, 3, 4, 7, 8}) units::rewind(u);

  Card card;
  rdcard(card);
  release_card_deck();
  chkcard(card);
  cardlim(card);
  begin_output(8);
  const bool winds = card.const_ == wind;

  std::unique_ptr<Storage> storage;
  try {
    storage = std::make_unique<Storage>(cap.points);
  } catch (const std::bad_alloc&) {
    units::io_fatal("peltrix: not enough memory for the record buffer of " + std::to_string(cap.points) + " points");
  }
  Storage& s = *storage;
  s.ibuf = s.arena.take<std::int64_t>(static_cast<std::size_t>(8 + cap.points));
  const std::span<std::int64_t> ibuf = s.ibuf;
  auto label = [&](int k) { return ibuf[static_cast<std::size_t>(k - 1)]; };

  // The ocean grid: longitudes, latitudes, areas and weights, all one size.
  s.lono = get_ocean(2, s, cap.points, -9);
  if (winds && label(3) != nc4to8("LONH")) {
    wrtfmt(6, "(A)", {"WRONG LONGITUDES TYPE, NEED THE U,V LONH"});
    fail(-10);
  }
  const std::int64_t nlono = label(5), nlato = label(6);
  check_ocean_size(nlono, nlato, cap);
  const auto nocean = static_cast<std::size_t>(nlono * nlato);
  s.lono = s.arena.keep(s.lono, nocean);
  s.lato = get_ocean(3, s, cap.points, -11);
  if (winds && label(3) != nc4to8("LATH")) {
    wrtfmt(6, "(A)", {"WRONG LATITUDES TYPE, NEED THE U,V LATH"});
    fail(-12);
  }
  if (label(5) != nlono || label(6) != nlato) fail(-13);
  s.lato = s.arena.keep(s.lato, nocean);
  s.dao = get_ocean(4, s, cap.points, -14);
  if (label(5) != nlono || label(6) != nlato) fail(-15);
  s.dao = s.arena.keep(s.dao, nocean);
  s.betao = get_ocean(7, s, cap.points, -16);
  if (label(5) != nlono || label(6) != nlato) fail(-17);
  s.betao = s.arena.keep(s.betao, nocean);
  warn_nonfinite_ocean(nlono, nlato, s.lono, s.lato, s.dao, s.betao);
  s.out[0] = s.arena.take<double>(nocean);
  std::unique_ptr<PairWriter> writer;
  if (threads > 1) {
    s.out[1] = s.arena.take<double>(nocean);
    for (auto& b : s.obuf) b = s.arena.take<std::int64_t>(8 + nocean);
    put_failed = {closing_line("RECPUT", -1) + "\n", closing_line("RECPUT", -2) + "\n"};
    writer = std::make_unique<PairWriter>(8);
    background = writer.get();
    units::set_listing_guard(settle_listing);
    set_settle_hook(settle_end);
  }
  s.fielda = s.arena.take<double>(static_cast<std::size_t>(cap.points));
  const OceanGrid ocean{nlono, nlato, s.lono.data(), s.lato.data(), s.dao.data(), s.betao.data()};

  Method method;
  method.tiled = card.type == tile;
  method.conserve = !method.tiled && card.const_ == con;
  method.wind = !method.tiled && winds;
  method.mmtype = method.tiled ? 0 : card.mmtype;
  method.rmin = card.rmin;
  method.rmax = card.rmax;
  Remapper::Options options;
  if (!cap.asked) {
    options.max_nlona = max_nlona;
    options.max_nlata = max_nlata;
  }

  // The record loop: one output record per input record, each written before
  // the next is read.
  const std::int64_t grid = nc4to8("GRID"), labl = nc4to8("LABL"), chr = nc4to8("CHAR");
  std::int64_t nr = 0, nlona = 0, nlata = 0, ibuf3 = 0;
  std::unique_ptr<Remapper> engine;
  bool plus_zero = false;
  // Once the geometry is known, the bilinear method has the values of a
  // record stored whole read straight into the engine's rows, and checked
  // there as they arrive.
  FieldRows rows;
  RowCheck check;
  units::RowsArrived arrived{};
  std::size_t slot = 0;  // the output slot of this record
  Progress progress(1);
  for (;;) {
    bool ok = false;
    // The bilinear method takes the -0.0 of a record read whole as +0.0 while
    // it extends the field; the tile method reads the field as it is.
    bool ended = false;
    check.bad = false;
    getfldq(1, s.fielda, -1, -1, -1, -1, ibuf, cap.points, ok, method.tiled ? nullptr : &plus_zero, &ended,
            rows.nrows > 0 ? &rows : nullptr);
    if (!ok) {
      if (nr == 0) fail(-18);
      // A record cut short or damaged is not the end of the input: the run
      // says so rather than ending as if every record had been remapped.
      if (!ended) {
        wrtfmt(6, "(A,I8)", {"*** INPUT RECORD CANNOT BE READ, RECORD NUMBER: ", nr + 1});
        fail(-29);
      }
      fail(0);
    }
    if (label(1) != grid) {
      if (label(1) == labl || label(1) == chr) {
        wrtfmt(6, "(A)", {" *** SUPERLABELS OR CHAR ARE NOT ALLOWED ***"});
        fail(-19);
      }
      wrtfmt(6, "(A)", {" *** FIELD LABEL IS NOT GRID ***"});
      fail(-20);
    }

    if (nr == 0) {
      // Geometry, once, from the first record.
      ibuf3 = label(3);
      nlona = label(5);
      nlata = label(6);
      check_atmosphere_size(nlona, nlata, cap);
      const std::int64_t max_rows = cap.asked ? cap.points : max_nlata;
      if (nlata > max_rows) capacity_note();
      alatlon_check(nlona, nlata, max_rows);
      const Remapper::Range range = Remapper::longitude_range(nlona);
      const double first_lono = s.lono[0], last_lono = s.lono[nocean - 1];
      if (std::isgreater(range.first, first_lono) || std::isgreater(last_lono, range.last)) {
        wrtfmt(6, "(A)", {"OCEAN LONGITUDES OUTSIDE ATMOSPHERE RANGE"});
        wrtfmt(6, "(A,E12.5,A,E12.5)", {"LONO(1): ", first_lono, "   LONO(NWRDSO): ", last_lono});
        fail(-21);
      }
      wrtfmt(6, "(A,2I5)", {"ATMOSPHERE GRID DIMENSION: ", nlona, nlata});
      wrtfmt(6, "(A,2I5)", {"     OCEAN GRID DIMENSION: ", nlono, nlato});
      try {
        engine = std::make_unique<Remapper>(nlona, nlata, ocean, method, options);
      } catch (const std::bad_alloc&) {
        units::io_fatal("peltrix: not enough memory for the grid arrays");
      }
      fpenv::check_flags();
      if (!method.tiled) {
        const Remapper::Rows in = engine->input_rows();
        check = RowCheck{engine.get(), &plus_zero};
        const std::int64_t group = std::max<std::int64_t>(1, check_group_bytes / (8 * nlona));
        arrived = units::RowsArrived{group, &RowCheck::call, &check};
        rows = FieldRows{in.base, in.row, in.stride, in.nrows, &arrived};
      }
      nr = 1;
    } else {
      if (label(3) != ibuf3) {
        wrtfmt(6, "(A)", {"*** FIELD IS NOT THE SAME ***"});
        fail(-22);
      }
      if (label(5) != nlona || label(6) != nlata) {
        wrtfmt(6, "(A)", {"* DIMENSION OF FIELD HAS CHANGED * "});
        wrtfmt(6, "(A,I8)", {"* RECORD NUMBER: ", nr + 1});
        fail(-23);
      }
      nr = nr + 1;
    }

    // Remap by the card's method.
    const auto values = static_cast<std::size_t>(nlona * nlata);
    const std::span<double> out = s.out[slot];
    Remapper::Result r;
    if (rows.used) {
      r = engine->remap_rows(out, plus_zero, check.bad ? Checked::some_not : Checked::all_quick);
    } else {
      r = engine->remap(s.fielda.first(values), out, plus_zero);
    }
    if (r.outcome != Remapper::Outcome::ok) record_fault(r, card, nlona, nlata);

    // The record keeps its label but for the ocean grid's dimensions.
    ibuf[4] = nlono;
    ibuf[5] = nlato;
    // Packed (in the record buffer, or in the slot's own when another
    // thread writes it) and written: by this thread, or by the writer
    // thread while the next record is read and remapped into the other
    // slot, once the record before is written.
    const std::span<std::int64_t> ob = writer == nullptr ? ibuf : s.obuf[slot];
    if (writer != nullptr) std::copy_n(ibuf.begin(), 8, ob.begin());
    const PreparedPair pair =
        putfldp(out, ob, writer == nullptr ? cap.points : static_cast<std::int64_t>(nocean), !r.negative_zero);
    fpenv::check_flags();
    if (writer == nullptr) {
      if (const int code = write_pair(8, pair); code != 0) {
        units::say_cannot_write(8, errno);
        xit("RECPUT", code);
      }
    } else {
      settle_listing();
      writer->put(pair);
      slot ^= 1;
    }
    progress.record_done(nr);
  }
}

}  // namespace peltrix
