// Writes a sample run in a directory, with the project's own record library:
//   atm.ccc    monthly surface temperatures (kelvin) on a Gaussian atmosphere
//              grid, "GRID" records named ST, one per month
//   lono.ccc, lato.ccc, dao.ccc, betao.ccc
//              an ocean grid: longitudes, latitudes, cell areas (m2) and a
//              land-sea mask (1 ocean, 0 land) of smooth continents
//   card       a control card: bilinear, conservation, limits 200 K and 330 K
//
// mksample [--atmos 129x64] [--ocean 361x168] [--kind regular] [--records 12]
//          [--npack 4] [--wind-names] [--card TEXT] DIR
// The kinds of ocean grid are in sample_oceans.hpp: the regular grid of the
// sample run (longitudes from half a spacing west of 0, the last column
// repeating the first, rows from 78 S to 89 N), a tripolar grid, a rotated
// regional box and an unstructured set of points (one row).

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "grid/grid.hpp"
#include "platform/units.hpp"
#include "records/names.hpp"
#include "records/records.hpp"
#include "sample_oceans.hpp"

namespace {

using sample::pi;

struct Options {
  long nlona = 129, nlata = 64, nlono = 361, nlato = 168, records = 12, npack = 4;
  bool wind_names = false;
  std::string kind = "regular";
  std::string card = "               BILIN       CON   GT     200.0   LT     330.0";
  std::string dir;
};

const char* const usage_text =
    "usage: mksample [--atmos NLONAxNLATA] [--ocean NLONOxNLATO] [--kind KIND] [--records N]\n"
    "                [--npack P] [--wind-names] [--card TEXT] DIR\n";

// The usage on standard error, status 2: the command line is wrong.
[[noreturn]] void usage() {
  std::fputs(usage_text, stderr);
  std::exit(2);
}

// The usage and what is written, asked for with --help or -h: standard
// output, status 0.
[[noreturn]] void help() {
  std::fputs(usage_text, stdout);
  std::fputs("\nWrites a sample run into DIR (made if missing): atm.ccc (monthly surface\n"
             "temperatures, \"GRID\" records named ST, on a Gaussian grid, default 129x64),\n"
             "lono.ccc, lato.ccc, dao.ccc, betao.ccc (a regular ocean grid with smooth\n"
             "continents, default 361x168) and card (bilinear, conservation, limits 200 K\n"
             "and 330 K).  --kind tripolar writes a tripolar ocean (halo columns, a fold\n"
             "on the top row, two poles on land), --kind rotated a rotated regional box,\n"
             "--kind unstructured NLONO points in one row (--ocean NLONOx1).\n"
             "--records N records (default 12) at packing density P (default 4);\n"
             "--wind-names names the ocean coordinates LONH and LATH, as winds need them.\n",
             stdout);
  std::exit(std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 2);
}

bool pair_of(const char* s, long& a, long& b) { return std::sscanf(s, "%ldx%ld", &a, &b) == 2 && a > 1 && b > 0; }

Options parse(int argc, char** argv) {
  Options o;
  for (int k = 1; k < argc; ++k) {
    std::string a = argv[k];
    bool more = k + 1 < argc;
    if (a == "--help" || a == "-h") {
      help();
    } else if (a == "--atmos" && more) {
      if (!pair_of(argv[++k], o.nlona, o.nlata)) usage();
    } else if (a == "--ocean" && more) {
      if (!pair_of(argv[++k], o.nlono, o.nlato)) usage();
    } else if (a == "--kind" && more) {
      o.kind = argv[++k];
    } else if (a == "--records" && more) {
      o.records = std::atol(argv[++k]);
    } else if (a == "--npack" && more) {
      o.npack = std::atol(argv[++k]);
    } else if (a == "--card" && more) {
      o.card = argv[++k];
    } else if (a == "--wind-names") {
      o.wind_names = true;
    } else if (!a.empty() && a[0] != '-' && o.dir.empty()) {
      o.dir = a;
    } else {
      usage();
    }
  }
  if (o.dir.empty() || o.records < 0) usage();
  if (!sample::sizes_fit(o.kind, o.nlono, o.nlato)) {
    std::fprintf(stderr,
                 "mksample: no %s ocean of %ldx%ld points (kinds: regular, tripolar with an even\n"
                 "number of columns >= 6 and >= 8 rows, rotated, unstructured with one row)\n",
                 o.kind.c_str(), o.nlono, o.nlato);
    std::exit(2);
  }
  return o;
}

// How much of a place is land, 0..1: smooth continent-like blobs and an
// ice-covered far south.
double land(double lon, double lat) {
  struct Blob {
    double lon, lat, rlon, rlat;
  };
  static const Blob blobs[] = {
      {255.0, 48.0, 32.0, 20.0},  // a northern continent in the west
      {295.0, -15.0, 14.0, 24.0}, // a southern one below it
      {85.0, 50.0, 62.0, 17.0},   // a wide northern continent in the east
      {20.0, 5.0, 19.0, 26.0},    // an equatorial one
      {135.0, -25.0, 16.0, 10.0}, // a small southern one
  };
  double best = lat < -70.0 ? 1.0 : 0.0;
  for (const Blob& b : blobs) {
    double dlon = std::remainder(lon - b.lon, 360.0) / b.rlon;
    double dlat = (lat - b.lat) / b.rlat;
    double v = std::exp(-(dlon * dlon + dlat * dlat));
    if (v > best) best = v;
  }
  return best;
}

// Surface temperature in kelvin for month m (1..12): cold poles, a seasonal
// cycle of opposite sign in the two hemispheres, larger over land.
double temperature(double lon, double lat, long m) {
  double phi = lat * pi / 180.0, lam = lon * pi / 180.0;
  double s = std::sin(phi);
  double season = std::cos(2.0 * pi * static_cast<double>(m - 1) / 12.0);  // 1 in January
  double t = 300.0 - 45.0 * s * s - 12.0 * s * season + 2.0 * std::cos(2.0 * lam + 0.5) * std::cos(phi);
  return t + land(lon, lat) * (3.0 - 8.0 * s * season);
}

// The record buffer: the label and room for the largest field written.
std::vector<std::int64_t> buffer;

void put(long unit, const char* kind, long nstep, const char* name, long ni, long nj, long npack,
         std::vector<double>& values) {
  std::span<std::int64_t> ibuf(buffer);
  ibuf[0] = peltrix::nc4to8(kind);
  ibuf[1] = nstep;
  ibuf[2] = peltrix::nc4to8(name);
  ibuf[3] = 1;
  ibuf[4] = ni;
  ibuf[5] = nj;
  ibuf[6] = 0;
  ibuf[7] = npack;
  static peltrix::Recpk2Notices notices{
      .write = [](std::string_view lines) { (void)peltrix::units::write_lines(6, lines); }};
  const peltrix::Faulted refused =
      peltrix::putfld2(unit, values, ibuf, static_cast<std::int64_t>(buffer.size()) - 8, notices);
  if (refused) {
    std::fprintf(stderr, "mksample: %s\n", refused->text().c_str());
    std::exit(2);
  }
}

}  // namespace

// Connects `unit` to the record file `path`, written from its start; a file
// that cannot be written ends the tool.
void create(std::int64_t unit, const std::string& path) {
  if (const int err = peltrix::units::open(unit, path, peltrix::units::Form::unformatted)) {
    std::fprintf(stderr, "mksample: cannot write %s: %s\n", path.c_str(), std::strerror(err));
    std::exit(2);
  }
}

int main(int argc, char** argv) {
  Options o = parse(argc, argv);
  // Grids beyond the program's default capacity are written too (a run
  // then needs PELTRIX_MAX_POINTS).
  const long most = 1L << 28;
  if (o.nlona > most / (o.nlata + 2) || o.nlono > most / o.nlato || o.nlata % 2 != 0) {
    std::fprintf(stderr, "mksample: grid sizes beyond what peltrix accepts\n");
    return 2;
  }
  buffer.assign(static_cast<std::size_t>(8 + std::max(o.nlona * o.nlata, o.nlono * o.nlato)), 0);
  ::mkdir(o.dir.c_str(), 0755);
  const std::string d = o.dir + "/";

  // Atmosphere: the Gaussian latitudes of the program's own geometry.
  const auto nodes = static_cast<std::size_t>((o.nlona + 1) * (o.nlata + 2));
  std::vector<double> elona(nodes), elata(nodes);
  peltrix::alatlon_build(o.nlona, o.nlata, elona.data(), elata.data());
  const long ext = o.nlona + 1;  // row length of the extended layout
  std::vector<double> field(static_cast<std::size_t>(o.nlona * o.nlata));
  create(11, d + "atm.ccc");
  for (long m = 1; m <= o.records; ++m) {
    long month = (m - 1) % 12 + 1;
    for (long j = 1; j <= o.nlata; ++j) {
      for (long i = 1; i <= o.nlona; ++i) {
        double lon = elona[static_cast<std::size_t>(i + j * ext)];
        double lat = elata[static_cast<std::size_t>(i + j * ext)];
        field[static_cast<std::size_t>((i - 1) + (j - 1) * o.nlona)] = temperature(lon, lat, month);
      }
    }
    put(11, "GRID", m, "ST", o.nlona, o.nlata, o.npack, field);
  }
  peltrix::units::close(11);

  // Ocean: the grid of the kind asked for, its mask from the continents.
  sample::Ocean grid = o.kind == "tripolar"       ? sample::tripolar_ocean(o.nlono, o.nlato)
                       : o.kind == "rotated"      ? sample::rotated_ocean(o.nlono, o.nlato)
                       : o.kind == "unstructured" ? sample::unstructured_ocean(o.nlono)
                                                  : sample::regular_ocean(o.nlono, o.nlato);
  std::vector<double>& lono = grid.lon;
  std::vector<double>& lato = grid.lat;
  std::vector<double>& dao = grid.area;
  std::vector<double> betao(lono.size());
  for (std::size_t k = 0; k < betao.size(); ++k) betao[k] = land(lono[k], lato[k]) < 0.5 ? 1.0 : 0.0;
  const char* names[4] = {o.wind_names ? "LONH" : "LON", o.wind_names ? "LATH" : "LAT", "DAO", "BETA"};
  const char* files[4] = {"lono.ccc", "lato.ccc", "dao.ccc", "betao.ccc"};
  std::vector<double>* arrays[4] = {&lono, &lato, &dao, &betao};
  for (int k = 0; k < 4; ++k) {
    create(12, d + files[k]);
    put(12, "GRID", 0, names[k], o.nlono, o.nlato, 1, *arrays[k]);
    peltrix::units::close(12);
  }

  std::FILE* card = std::fopen((d + "card").c_str(), "w");
  if (card == nullptr) return 2;
  std::fprintf(card, "%s\n", o.card.c_str());
  std::fclose(card);
  return 0;
}
