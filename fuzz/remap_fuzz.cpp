// The remapping engine against the plain routines, bit for bit.
//
// Each input is decoded into a small atmosphere grid (two rows or more), a
// small ocean grid (regular, on the atmosphere's own nodes and rows, or
// jittered, with points west of longitude 0 down to the halo column, points
// on the poles and beyond them, points left unplaced), land masks with
// fractional, signed, huge and not-a-number weights, areas of every kind, a
// control card (tile; bilinear alone, with winds or with conservation; each
// with no limit, a lower, an upper or both), flush-to-zero on or off, and one
// to three records whose values may be NaN, -0.0, subnormal, huge, infinite
// or any bits at all (signalling NaNs too).
//
// The reference is the program's plain routines, called as a run calls them
// (alatlon, indexao, betaws, then per record tiles, or bvintrp, gridcon, the
// record loop's check against the limits and limitao); the engine is
// peltrix::Remapper, as the program's driver and the Python package use it:
// each record through remap(), or read into its rows and checked there
// group by group.  Both run in one of two ways, as the input says:
//  - as the program runs: traps on invalid operations, divisions by zero and
//    overflows.  A trap ends the run there: which exception it was, and the
//    records before it, must be the same;
//  - as the Python package runs: traps masked, the flags read after each
//    call.  A record raises a fault in both or in neither, and every record
//    (including those after a fault, on the same engine) gives the same bits.
// The engine is made at every width of lanes the build offers (plain lanes
// among them):
// the width the processor reports (vector_width(), which every routine of the
// engine asks) is replaced at link time by the one under test.
//
// Results are compared bit for bit, with one exception: where the inputs hold
// NaNs of different signs or payloads, a NaN result matches any NaN (see
// Case::nan_kinds).
//
// A difference aborts with the case written out on standard error.

#include <fenv.h>
#include <setjmp.h>
#include <signal.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "grid/engine_parts.hpp"
#include "grid/grid.hpp"
#include "grid/search.hpp"
#include "reference/reference.hpp"
#include "grid/remapper.hpp"
#include "grid/rowinput.hpp"
#include "platform/fpenv.hpp"

// --------------------------------------------------- the width under test ---
// The build links every call of peltrix::vector_width() here
// (-Wl,--wrap, see CMakeLists.txt).
namespace {
int forced_width = 0;  // 0: the processor's own
std::int64_t width_asked = 0;
}  // namespace

extern "C" int __real__ZN7peltrix12vector_widthEv();
extern "C" int __wrap__ZN7peltrix12vector_widthEv() {
  ++width_asked;
  return forced_width != 0 ? forced_width : __real__ZN7peltrix12vector_widthEv();
}

namespace {

using namespace peltrix;
using Outcome = Remapper::Outcome;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

std::uint64_t bits(double x) {
  std::uint64_t u;
  std::memcpy(&u, &x, 8);
  return u;
}
double from_bits(std::uint64_t u) {
  double x;
  std::memcpy(&x, &u, 8);
  return x;
}
std::size_t count(std::int64_t n) { return static_cast<std::size_t>(n); }

// The input, read from the front; zeros once it is used up.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : p_(data), n_(size) {}
  unsigned byte() {
    if (n_ == 0) return 0;
    --n_;
    return *p_++;
  }
  double fraction() { return static_cast<double>(byte()) / 256.0; }
  double raw() {
    std::uint64_t u = 0;
    for (int k = 0; k < 8; ++k) u = (u << 8) | byte();
    return from_bits(u);
  }

 private:
  const std::uint8_t* p_;
  std::size_t n_;
};

// ------------------------------------------------ traps and their kinds ---

sigjmp_buf trap_jump;
volatile sig_atomic_t trap_code = 0;

void on_trap(int, siginfo_t* info, void*) {
  trap_code = info->si_code;
  siglongjmp(trap_jump, 1);
}

const char* trap_name(int code) {
  switch (code) {
    case 0: return "none";
    case FPE_FLTINV: return "invalid operation";
    case FPE_FLTDIV: return "division by zero";
    case FPE_FLTOVF: return "overflow";
    case -1: return "a fault (from the flags)";
    default: return "other";
  }
}

// The program's floating-point environment (traps on) with flush-to-zero
// as the case has it; a trap comes back here as its kind.
void trapping(bool ftz) {
  fpenv::set_fp_environment();
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_sigaction = on_trap;
  sa.sa_flags = SA_SIGINFO;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGFPE, &sa, nullptr);
  fpenv::set_flush_to_zero(ftz);
}

// The environment libFuzzer and the sanitizers run in.
void quiet() {
  fedisableexcept(FE_ALL_EXCEPT);
  feclearexcept(FE_ALL_EXCEPT);
  fpenv::set_flush_to_zero(false);
}

// Runs `body` in the program's environment: 0, or the kind of the trap that
// ended it.  Nothing the body does may allocate (a trap leaves it at once).
template <class F>
int under_traps(bool ftz, F&& body) {
  trap_code = 0;
  if (sigsetjmp(trap_jump, 1) == 0) {
    trapping(ftz);
    body();
    // A processor that cannot trap: the run stops at the end of the step,
    // by the flags.
    if (!fpenv::trapping() && fetestexcept(fpenv::faults_mask) != 0) trap_code = -1;
  }
  quiet();
  return trap_code;
}

// Runs `body` as the package does: traps masked; the faults raised.
template <class F>
int under_flags(bool ftz, F&& body) {
  int raised = 0;
  {
    const fpenv::QuietScope scope;
    fpenv::set_flush_to_zero(ftz);
    body();
    raised = scope.faults();
  }
  quiet();
  return raised;
}

// ------------------------------------------------------------ one case ---

struct Case {
  std::int64_t nlona = 0, nlata = 0, nlono = 0, nlato = 0;
  Method method;
  bool program = true;    // run as the program (traps), or as the package (flags)
  bool ftz = true;        // flush-to-zero, as a run has it
  bool plus_zero = false; // the record's -0.0 taken as +0.0 (a record stored whole)
  bool rows = false;      // read into the engine's rows and checked there
  std::int64_t group = 0; // rows per check (0: the engine checks them itself)
  std::vector<double> lono, lato, dao, betao;
  std::vector<std::vector<double>> records;
  // The coordinates of the extended layout (alatlon), made first: ocean
  // points may lie exactly on nodes and rows.
  std::vector<double> elona, elata;
  // Whether the inputs hold NaNs of more than one sign or payload.  An
  // operation on two NaNs gives one of them, and which one the processor
  // gives depends on the order of the operands in its instruction, which
  // the compiler chooses (a * b and b * a are the same expression to it):
  // then only whether a result is a NaN is compared.
  bool nan_kinds = false;
};

// Whether the values hold NaNs of two bit patterns or more (as quiet NaNs).
bool several_nans(const Case& c) {
  std::uint64_t first = 0;
  bool seen = false;
  auto look = [&](double x) {
    if (!std::isnan(x)) return false;
    const std::uint64_t u = bits(x) | 0x0008000000000000u;
    if (!seen) {
      seen = true;
      first = u;
      return false;
    }
    return u != first;
  };
  for (const auto* v : {&c.lono, &c.lato, &c.dao, &c.betao}) {
    for (double x : *v) {
      if (look(x)) return true;
    }
  }
  for (const auto& r : c.records) {
    for (double x : r) {
      if (look(x)) return true;
    }
  }
  return look(c.method.rmin) || look(c.method.rmax);
}

std::string card_name(const Method& m) {
  std::string s = m.tiled ? " TILE" : "BILIN";
  if (m.wind) s += " WIND";
  if (m.conserve) s += "  CON";
  if (m.mmtype == 1 || m.mmtype == 3) s += " lower " + std::to_string(m.rmin);
  if (m.mmtype == 2 || m.mmtype == 3) s += " upper " + std::to_string(m.rmax);
  return s;
}

double value_of(Input& in, unsigned b, std::int64_t k, const Method& m) {
  if (b < 120) return 250.0 + 0.25 * static_cast<double>(b) + 0.001 * static_cast<double>(k % 17);
  if (b < 136) return -10.0 + static_cast<double>(b - 120);  // both signs
  const double special[] = {-0.0,
                            0.0,
                            nan,
                            -nan,
                            3.0e-310,
                            -1.0e-315,
                            std::numeric_limits<double>::denorm_min(),
                            std::numeric_limits<double>::min(),
                            -4.4e-308,
                            2.3e-308,
                            1.0e-300,
                            1.0e200,
                            -1.0e200,
                            1.7e308,
                            -1.7e308,
                            std::numeric_limits<double>::max(),
                            inf,
                            -inf,
                            m.rmin,
                            m.rmax,
                            std::nextafter(m.rmin, -inf),
                            std::nextafter(m.rmax, inf),
                            1.0,
                            -1.0};
  const unsigned n = sizeof special / sizeof special[0];
  const unsigned s = (b - 136) % (n + 1);
  if (s == n) return in.raw();  // any bits, a signalling NaN too
  return special[s];
}

double weight_of(Input& in, unsigned b) {
  if (b < 110) return 1.0;
  if (b < 190) return 0.0;
  const double special[] = {0.5, -0.0, 1.5, nan, 1.0e-300, 3.0e-310, 1.0e300, -0.25, inf, 2.0};
  const unsigned n = sizeof special / sizeof special[0];
  const unsigned s = (b - 190) % (n + 1);
  if (s == n) return in.fraction();
  return special[s];
}

double area_of(Input& in, unsigned b) {
  if (b < 200) return 1.0e10 * (0.1 + static_cast<double>(b) / 200.0);
  const double special[] = {0.0, -0.0, 1.0, 1.0e-200, 3.0e-310, 1.0e200, 1.0e308, nan, inf, -1.0e10, 1.0e-150};
  const unsigned n = sizeof special / sizeof special[0];
  const unsigned s = (b - 200) % (n + 1);
  if (s == n) return in.raw();
  return special[s];
}

// A limit as a card or the package gives one: a finite number (both refuse
// anything else).
double limit_of(Input& in, unsigned b) {
  const double choice[] = {200.0, 330.0, 260.0, 275.0, -5.0, 3.0, 0.0, -0.0, 1.0e-310, 1.0e300, -1.0e300};
  const unsigned n = sizeof choice / sizeof choice[0];
  const unsigned s = b % (n + 1);
  if (s == n) {
    const double x = in.raw();
    return std::isfinite(x) ? x : 1.0;
  }
  return choice[s];
}

Case decode(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  Case c;
  const unsigned m = in.byte();
  c.method.tiled = (m & 3) == 0;
  if (!c.method.tiled) {
    const unsigned option = ((m >> 2) & 3) % 3;
    c.method.wind = option == 1;
    c.method.conserve = option == 2;
    c.method.mmtype = (m >> 4) & 3;
  }
  c.program = (m & 64) == 0;
  const unsigned flags = in.byte();
  c.ftz = (flags & 1) == 0;
  // The driver takes the -0.0 of a record as they are for the tile method.
  c.plus_zero = !c.method.tiled && (flags & 2) != 0;
  c.rows = !c.method.tiled && (flags & 4) != 0;
  const unsigned kind = (flags >> 3) & 3;
  const unsigned west = (flags >> 5) & 7;

  c.nlona = 2 + in.byte() % 15;
  c.nlata = 2 * (1 + in.byte() % 6);
  c.nlono = 1 + in.byte() % 20;
  c.nlato = 1 + in.byte() % 10;
  c.group = c.rows ? in.byte() % (c.nlata + 1) : 0;
  c.method.rmin = limit_of(in, in.byte());
  c.method.rmax = limit_of(in, in.byte());

  const std::int64_t ext = c.nlona + 1, nodes = ext * (c.nlata + 2);
  c.elona.assign(count(nodes), 0.0);
  c.elata.assign(count(nodes), 0.0);
  under_flags(c.ftz, [&] { alatlon(c.nlona, c.nlata, c.elona.data(), c.elata.data()); });
  auto elon = [&](std::int64_t i) { return c.elona[count(i)]; };
  auto elat = [&](std::int64_t j) { return c.elata[count(j * ext)]; };

  // Ocean columns: evenly over 360 degrees from x0, or the atmosphere's own
  // node longitudes; rows from lat0 to lat1, or the Gaussian rows.
  const std::int64_t no = c.nlono, mo = c.nlato;
  const Remapper::Range range = Remapper::longitude_range(c.nlona);
  const double dlona = elon(2) - elon(1);
  const double dlono = no > 1 ? 360.0 / static_cast<double>(no - 1) : 7.0;
  double x0 = 0.0;
  switch (west) {
    case 0: x0 = -0.5 * dlono; break;
    case 1: x0 = range.first; break;  // on the halo column
    case 2: x0 = 0.0; break;
    case 3: x0 = -in.fraction() * dlona; break;
    case 4: x0 = -0.3 * dlono; break;
    case 5: x0 = 1.0e-9; break;  // the last column a hair beyond 360, taken modulo 360
    default: x0 = -0.999 * dlona; break;
  }
  if (x0 < range.first) x0 = range.first;
  const unsigned lats = in.byte() % 6;
  double lat0 = -90.0, lat1 = 90.0;
  switch (lats) {
    case 1: lat0 = -89.5, lat1 = 89.5; break;
    case 2: lat0 = -80.0, lat1 = 85.0; break;
    case 3: lat0 = elat(1), lat1 = elat(c.nlata); break;  // outermost Gaussian rows
    case 4: lat0 = -95.0, lat1 = 95.0; break;             // beyond the poles
    case 5: lat0 = 33.0, lat1 = 33.0; break;
    default: break;
  }
  const std::size_t points = count(no * mo);
  c.lono.assign(points, 0.0);
  c.lato.assign(points, 0.0);
  c.dao.assign(points, 0.0);
  c.betao.assign(points, 0.0);
  for (std::int64_t j = 1; j <= mo; ++j) {
    double y = mo == 1 ? lat0 : lat0 + (lat1 - lat0) * static_cast<double>(j - 1) / static_cast<double>(mo - 1);
    if (kind == 1) y = elat(1 + (j - 1) % c.nlata);  // on the Gaussian rows
    for (std::int64_t i = 1; i <= no; ++i) {
      const std::size_t k = count((i - 1) + (j - 1) * no);
      double x = x0 + dlono * static_cast<double>(i - 1);
      if (kind == 1) x = elon(1 + (i - 1) % c.nlona);  // on the nodes
      double lat = y;
      if (kind >= 2) {
        const unsigned jitter = in.byte();
        if (jitter >= 160) {
          switch (jitter % 8) {
            case 0: x += 0.2 * dlono * in.fraction(); break;
            case 1: lat += (kind == 3 ? 5.0 : 0.5) * in.fraction(); break;
            case 2: lat -= 3.0 * in.fraction(); break;  // a drop: the rest of the row unplaced
            case 3: x = 360.0; break;                   // in no cell
            case 4: lat = nan; break;
            case 5: lat = elat(in.byte() % (c.nlata + 2)); break;  // exactly on a row
            case 6: x = elon(in.byte() % (c.nlona + 1)); break;   // exactly on a node column
            default: lat = lat > 0.0 ? 90.0 : -90.0; break;
          }
        }
      }
      c.lono[k] = x;
      c.lato[k] = lat;
    }
  }
  if (kind >= 2 && no * mo > 1) c.lono[points - 1] = std::min(c.lono[points - 1], 360.0 - 1.0e-9);
  for (std::size_t k = 0; k < points; ++k) c.betao[k] = weight_of(in, in.byte());
  for (std::size_t k = 0; k < points; ++k) c.dao[k] = area_of(in, in.byte());

  const unsigned nrec = 1 + in.byte() % 3;
  const std::int64_t values = c.nlona * c.nlata;
  c.records.assign(nrec, std::vector<double>(count(values), 0.0));
  for (auto& r : c.records) {
    for (std::int64_t k = 0; k < values; ++k) r[count(k)] = value_of(in, in.byte(), k, c.method);
  }
  c.nan_kinds = several_nans(c);
  return c;
}

// ------------------------------------------------------ what a run gives ---

struct Record {
  int fault = 0;  // the trap's kind, or the flags raised
  Outcome outcome = Outcome::ok;
  std::int64_t node = -1;
  double value = 0.0;
  bool negative_zero = false;
  std::vector<double> out;
};

struct Geometry {
  std::vector<double> elona, elata, daa, betaa, betauv;
  std::vector<std::int64_t> indi, indj, indii, indjj;
};

// The first node of the extended layout with ocean weight whose value lies
// beyond the limits, in storage order: the record loop's check.
std::int64_t beyond(const std::vector<double>& efielda, const std::vector<double>& betaa, const Method& m) {
  for (std::size_t l = 0; l < efielda.size(); ++l) {
    if (betaa[l] == 0.0) continue;
    const double v = efielda[l];
    const bool low = (m.mmtype == 1 || m.mmtype == 3) && std::isgreater(m.rmin, v);
    const bool high = (m.mmtype == 2 || m.mmtype == 3) && std::isgreater(v, m.rmax);
    if (low || high) return static_cast<std::int64_t>(l);
  }
  return -1;
}

// The plain routines on one record.  Every array is made before the
// arithmetic starts.
struct Reference {
  const Case& c;
  Geometry g;
  // The ocean grid as the engine's stages take it (engine::lay_out): the
  // reference routines run on it, and the copies are made at the end.
  engine::OceanLayout lay;
  std::int64_t nlono = 0, nlato = 0;
  std::vector<double> lono, lato, dao, betao, inner;
  std::vector<double> field, fieldi, efielda;
  // The work room of gridcon and limitao, made here: a trap ends a record
  // inside them by a jump that no destructor of theirs would follow.
  std::vector<double> work;

  explicit Reference(const Case& c_) : c(c_) {
    const OceanGrid given{c.nlono, c.nlato, c.lono.data(), c.lato.data(), c.dao.data(), c.betao.data()};
    const Remapper::Range range = Remapper::longitude_range(c.nlona);
    lay = engine::lay_out(given, range.first, range.last, true);
    nlono = lay.grid.nlono;
    nlato = lay.grid.nlato;
    const std::size_t nodes = count((c.nlona + 1) * (c.nlata + 2)), points = count(nlono * nlato);
    lono.assign(lay.grid.lono, lay.grid.lono + points);
    lato.assign(lay.grid.lato, lay.grid.lato + points);
    dao.assign(lay.grid.dao, lay.grid.dao + points);
    betao.assign(lay.grid.betao, lay.grid.betao + points);
    g.elona = c.elona;
    g.elata = c.elata;
    g.daa.assign(nodes, 0.0);
    g.betaa.assign(nodes, 0.0);
    g.betauv.assign(points, 0.0);
    for (auto* v : {&g.indi, &g.indj, &g.indii, &g.indjj}) v->assign(points, -7);
    field.assign(count(c.nlona * c.nlata), 0.0);
    fieldi.assign(points, 0.0);
    inner.assign(points, 0.0);
    efielda.assign(nodes, 0.0);
    work.assign(count(std::max(gridcon_work(c.nlona, c.nlata), limitao_work(c.nlona, c.nlata))), 0.0);
  }

  void geometry() {
    const std::uint8_t* skip = lay.skip.empty() ? nullptr : lay.skip.data();
    indexao(g.elona.data(), g.elata.data(), c.nlona, c.nlata, lono.data(), lato.data(), nlono, nlato, dao.data(),
            betao.data(), g.indi.data(), g.indj.data(), g.indii.data(), g.indjj.data(), g.daa.data(), g.betaa.data(),
            skip);
    if (!c.method.tiled) {
      // The nodes no point is nearest to, as the engine takes them.
      std::vector<double> elat(count(c.nlata + 2));
      for (std::int64_t j = 0; j <= c.nlata + 1; ++j) elat[count(j)] = g.elata[count(j * (c.nlona + 1))];
      const Placement p = points_placement(g.elona.data(), g.elata.data(), g.indi.data(), g.indj.data(),
                                           g.indii.data(), g.indjj.data());
      const SearchGrid grid{c.nlona, c.nlata, g.elona.data(), elat.data(),
                            OceanGrid{nlono, nlato, lono.data(), lato.data(), dao.data(), betao.data()},
                            true, true, skip};
      adopt_corners(p, grid, g.daa.data(), g.betaa.data());
    }
    if (c.method.wind) betaws(nlono, nlato, betao.data(), g.betauv.data());
  }

  void record(const std::vector<double>& values, Record& r) {
    std::fill(inner.begin(), inner.end(), 0.0);
    record_inner(values, r);
    engine::finish(lay, inner, r.out);
  }

  // inner holds zeros on entry.
  void record_inner(const std::vector<double>& values, Record& r) {
    const Method& m = c.method;
    if (m.tiled) {
      tiles(values.data(), c.nlona, c.nlata, g.indii.data(), g.indjj.data(), nlono, nlato, betao.data(),
            inner.data());
      return;
    }
    for (std::size_t k = 0; k < values.size(); ++k) {
      field[k] = c.plus_zero && bits(values[k]) == bits(-0.0) ? 0.0 : values[k];
    }
    const double* weights = m.wind ? g.betauv.data() : betao.data();
    double* fi = m.conserve ? fieldi.data() : inner.data();
    bvintrp(field.data(), c.nlona, c.nlata, g.elona.data(), g.elata.data(), g.indi.data(), g.indj.data(), nlono,
            nlato, lono.data(), lato.data(), dao.data(), weights, g.betaa.data(), g.daa.data(), fi,
            efielda.data());
    if (m.conserve) {
      (void)gridcon(efielda.data(), field.data(), fi, nlono, nlato, c.nlona, c.nlata, dao.data(),
                    betao.data(), g.daa.data(), g.betaa.data(), g.indii.data(), g.indjj.data(), inner.data(),
                    work.data());
    }
    if (m.mmtype < 1 || m.mmtype > 3) return;
    r.node = beyond(efielda, g.betaa, m);
    if (r.node >= 0) {
      r.outcome = m.mmtype == 1 ? Outcome::below_min : m.mmtype == 2 ? Outcome::above_max : Outcome::outside_limits;
      r.value = efielda[count(r.node)];
      return;
    }
    // The limits change only the corrected field.
    if (m.conserve) {
      (void)limitao(efielda.data(), field.data(), inner.data(), nlono, nlato, c.nlona, c.nlata, dao.data(),
                    betao.data(), g.daa.data(), g.betaa.data(), g.indii.data(), g.indjj.data(), m.rmin, m.rmax,
                    m.mmtype, work.data());
    }
  }
};

// ------------------------------------------------------------- reports ---

[[noreturn]] void differ(const Case& c, const char* mode, int width, std::size_t record, const std::string& what) {
  std::fprintf(stderr, "\n*** engine and reference differ: %s\n", what.c_str());
  std::fprintf(stderr, "run as %s, %d lanes, record %zu; card \"%s\", flush-to-zero %s, -0.0 as +0.0 %s, %s\n",
               mode, width, record + 1, card_name(c.method).c_str(), c.ftz ? "on" : "off", c.plus_zero ? "yes" : "no",
               c.rows ? (c.group > 0 ? "read into rows, checked in groups" : "read into rows, unchecked")
                      : "through remap()");
  std::fprintf(stderr, "atmosphere %" PRId64 " x %" PRId64 ", ocean %" PRId64 " x %" PRId64 ", rmin %a rmax %a\n",
               c.nlona, c.nlata, c.nlono, c.nlato, c.method.rmin, c.method.rmax);
  auto dump = [](const char* name, const std::vector<double>& v) {
    std::fprintf(stderr, "%s:", name);
    for (double x : v) std::fprintf(stderr, " %.17g", x);
    std::fprintf(stderr, "\n");
  };
  dump("lono", c.lono);
  dump("lato", c.lato);
  dump("dao", c.dao);
  dump("betao", c.betao);
  for (std::size_t k = 0; k < c.records.size(); ++k) dump(("record " + std::to_string(k + 1)).c_str(), c.records[k]);
  std::abort();
}

std::string outcome_name(Outcome o) {
  switch (o) {
    case Outcome::ok: return "ok";
    case Outcome::below_min: return "below_min";
    case Outcome::above_max: return "above_max";
    case Outcome::outside_limits: return "outside_limits";
  }
  return "?";
}

std::string hex(double x) {
  char s[64];
  std::snprintf(s, sizeof s, "%.17g (%016" PRIx64 ")", x, bits(x));
  return s;
}

// A record the engine gave against the reference's, both without a fault.
void compare(const Case& c, const char* mode, int width, std::size_t k, const Record& want, const Record& got) {
  const bool same_value =
      bits(want.value) == bits(got.value) || (c.nan_kinds && std::isnan(want.value) && std::isnan(got.value));
  if (want.outcome != got.outcome || want.node != got.node || !same_value) {
    differ(c, mode, width, k,
           "outcome " + outcome_name(got.outcome) + " at node " + std::to_string(got.node) + " value " +
               hex(got.value) + ", reference " + outcome_name(want.outcome) + " at node " + std::to_string(want.node) +
               " value " + hex(want.value));
  }
  if (want.outcome != Outcome::ok) return;
  bool negative_zero = false;
  for (std::size_t p = 0; p < want.out.size(); ++p) {
    const bool same = bits(want.out[p]) == bits(got.out[p]) ||
                      (c.nan_kinds && std::isnan(want.out[p]) && std::isnan(got.out[p]));
    if (!same) {
      differ(c, mode, width, k,
             "ocean point " + std::to_string(p) + " (i " + std::to_string(p % count(c.nlono) + 1) + ", j " +
                 std::to_string(p / count(c.nlono) + 1) + "): engine " + hex(got.out[p]) + ", reference " +
                 hex(want.out[p]));
    }
    negative_zero = negative_zero || bits(want.out[p]) == bits(-0.0);
  }
  if (negative_zero && !got.negative_zero) differ(c, mode, width, k, "a -0.0 in the output the engine did not tell");
}

// ------------------------------------------------------------- the runs ---

// How the records compared ended, written at exit when PELTRIX_FUZZ_TALLY is
// set: a check that the inputs reach every outcome.
struct Tally {
  std::int64_t ok = 0, limits = 0, traps = 0, faults = 0, geometry = 0, refused = 0;
  ~Tally() {
    if (std::getenv("PELTRIX_FUZZ_TALLY") == nullptr) return;
    std::fprintf(stderr,
                 "remap fuzz: records ok %" PRId64 ", beyond the limits %" PRId64 ", trapped %" PRId64
                 ", with faults %" PRId64 "; geometries with faults %" PRId64 ", refused %" PRId64 "\n",
                 ok, limits, traps, faults, geometry, refused);
  }
} tally;

// The engine's record, remapped as the case says.  Nothing here allocates.
struct EngineRecord {
  const Case& c;
  Remapper& engine;

  void operator()(const std::vector<double>& values, Record& r) {
    RowInput input(engine.workspace());
    if (!c.rows) {
      const Remapper::Result res = input.remap(values, r.out, c.plus_zero);
      r.outcome = res.outcome, r.node = res.node, r.value = res.value, r.negative_zero = res.negative_zero;
      return;
    }
    const RowInput::Rows in = input.rows();
    for (std::int64_t j = 0; j < in.nrows; ++j) {
      std::memcpy(in.base + j * in.stride, values.data() + j * in.row, count(in.row) * 8);
    }
    Checked checked = Checked::not_yet;
    if (c.group > 0) {
      bool bad = false;
      for (std::int64_t j = 0; j < in.nrows; j += c.group) {
        const std::int64_t n = std::min(c.group, in.nrows - j);
        bad = input.check(in.base + j * in.stride, n, c.plus_zero) || bad;
      }
      checked = bad ? Checked::some_not : Checked::all_quick;
    }
    const Remapper::Result res = input.remap_rows(r.out, c.plus_zero, checked);
    r.outcome = res.outcome, r.node = res.node, r.value = res.value, r.negative_zero = res.negative_zero;
  }
};

// The check of a row at every width gives the same verdict and the same
// values (with -0.0 made +0.0 as asked).
void check_widths(const Case& c, const std::vector<int>& widths, const std::vector<double>& values) {
  if (!c.rows) return;
  std::vector<double> first(count(c.nlona)), row(count(c.nlona));
  for (std::int64_t j = 0; j < c.nlata; ++j) {
    const double* src = values.data() + j * c.nlona;
    bool verdict = false;
    for (std::size_t w = 0; w < widths.size(); ++w) {
      const bool bad = bvcheck_scan(src, w == 0 ? first.data() : row.data(), c.nlona, c.plus_zero, widths[w]);
      if (w == 0) {
        verdict = bad;
        continue;
      }
      if (bad != verdict || std::memcmp(first.data(), row.data(), row.size() * 8) != 0) {
        differ(c, "check", widths[w], 0, "the row check of row " + std::to_string(j + 1) + " differs between widths");
      }
    }
  }
}

// Makes the engine as the package and the driver do (traps masked, the
// faults read afterwards: making it allocates); null when it refuses the
// grids.
std::unique_ptr<Remapper> make_engine(const Case& c, int& faults) {
  std::unique_ptr<Remapper> engine;
  const OceanGrid ocean{c.nlono, c.nlato, c.lono.data(), c.lato.data(), c.dao.data(), c.betao.data()};
  faults = under_flags(c.ftz, [&] {
    try {
      engine = std::make_unique<Remapper>(c.nlona, c.nlata, ocean, c.method);
    } catch (const std::invalid_argument&) {
    }
  });
  return engine;
}

void fill(std::vector<double>& v, double x) {
  for (double& y : v) y = x;
}

void run_case(const Case& c, const std::vector<int>& widths) {
  const std::size_t points = c.lono.size();
  const std::size_t nrec = c.records.size();
  // The driver's check of the ocean longitudes, which the engine repeats.
  // The engine takes every grid but winds on a grid of one row.
  const bool inside = !(c.method.wind && c.nlato < 2);

  const bool traps = c.program;
  const char* mode = traps ? "the program (traps)" : "the package (flags)";
  Reference ref(c);
  std::vector<Record> want(nrec);
  for (Record& r : want) r.out.assign(points, 0.0);
  int ref_geometry = 0;
  if (traps) {
    ref_geometry = under_traps(c.ftz, [&] { ref.geometry(); });
  } else {
    ref_geometry = under_flags(c.ftz, [&] { ref.geometry(); });
  }
  std::size_t ref_records = nrec;  // the records a run of the reference reaches
  if (ref_geometry == 0) {
    for (std::size_t k = 0; k < nrec; ++k) {
      Record& r = want[k];
      if (traps) {
        r.fault = under_traps(c.ftz, [&] { ref.record(c.records[k], r); });
      } else {
        r.fault = under_flags(c.ftz, [&] { ref.record(c.records[k], r); });
      }
      if (traps && (r.fault != 0 || r.outcome != Outcome::ok)) {
        ref_records = k + 1;
        break;
      }
    }
  }

  for (const int width : widths) {
    forced_width = width;
    int engine_geometry = 0;
    std::unique_ptr<Remapper> engine = make_engine(c, engine_geometry);
    if (!engine) {
      if (inside) differ(c, mode, width, 0, "the engine refused grids the program takes");
      ++tally.refused;
      continue;
    }
    if (!inside) differ(c, mode, width, 0, "the engine took winds on a grid of one row");
    // Making the engine does once some arithmetic that the reference does
    // for every record: a fault there stops the run before its first
    // record is written, as the reference's first record stops it.
    if (ref_geometry != 0 && engine_geometry == 0) {
      differ(c, mode, width, 0,
             std::string("the reference's geometry raised ") +
                 (traps ? trap_name(ref_geometry) : "a fault") + ", the engine's nothing");
    }
    if (engine_geometry != 0) {
      if (ref_geometry == 0 && want[0].fault == 0) {
        differ(c, mode, width, 0, "making the engine raised a fault, the reference's geometry and record did not");
      }
      ++tally.geometry;
      continue;
    }
    if (ref_geometry != 0) {
      ++tally.geometry;
      continue;
    }

    EngineRecord remap{c, *engine};
    for (std::size_t k = 0; k < (traps ? ref_records : nrec); ++k) {
      Record got;
      got.out.assign(points, 0.0);
      fill(got.out, from_bits(0x7ff4dead0000beefu));  // anything left unwritten shows
      if (traps) {
        got.fault = under_traps(c.ftz, [&] { remap(c.records[k], got); });
        if (got.fault != want[k].fault) {
          differ(c, mode, width, k,
                 std::string("the engine's trap: ") + trap_name(got.fault) + ", the reference's: " +
                     trap_name(want[k].fault));
        }
        if (got.fault != 0) {
          ++tally.traps;
          break;  // the run ends there
        }
      } else {
        got.fault = under_flags(c.ftz, [&] { remap(c.records[k], got); });
        if ((got.fault != 0) != (want[k].fault != 0)) {
          differ(c, mode, width, k,
                 std::string("faults raised: engine ") + std::to_string(got.fault) + ", reference " +
                     std::to_string(want[k].fault));
        }
        if (got.fault != 0) {
          ++tally.faults;
          continue;  // the package refuses the record; its values are of no use
        }
      }
      compare(c, mode, width, k, want[k], got);
      ++(got.outcome == Outcome::ok ? tally.ok : tally.limits);
      if (traps && got.outcome != Outcome::ok) break;
    }
  }
  forced_width = 0;
  for (const auto& values : c.records) check_widths(c, widths, values);
}

// The widths the build offers on this processor: 2, and 4 where the
// processor has 256-bit operations.
std::vector<int> build_widths() {
  const int native = __real__ZN7peltrix12vector_widthEv();
  std::vector<int> w = {1, 2};
  if (native >= 4) w.push_back(4);
  return w;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The engine's row check takes the processor's width once, on its first
  // use: that use is here, with the width not replaced.
  double row[2] = {1.0, 2.0};
  (void)bvcheck(nullptr, row, 2, false);
  // Every routine that asks for the width must reach the replacement: a
  // bilinear engine asks while it is made.
  std::vector<double> lon = {0.0, 180.0, 360.0}, lat(3, 0.0), area(3, 1.0), mask(3, 1.0);
  const std::int64_t before = width_asked;
  {
    Remapper probe(5, 2, OceanGrid{3, 1, lon.data(), lat.data(), area.data(), mask.data()}, Method{});
  }
  if (width_asked == before) {
    std::fprintf(stderr, "remap fuzz: the engine no longer asks vector_width(); the width under test "
                         "cannot be set (see fuzz/CMakeLists.txt)\n");
    std::abort();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::vector<int> widths = build_widths();
  const Case c = decode(data, size);
  run_case(c, widths);
  return 0;
}
