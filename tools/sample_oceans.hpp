#pragma once
// The ocean grids mksample writes, made analytically: the regular grid of
// the sample run and the kinds of grid real ocean models use.
//
//   regular       nlono x nlato, longitudes from half a spacing west of 0,
//                 the last column on the meridian of the first; rows from
//                 78 S to 89 N.
//   tripolar      nlono x nlato with halo columns as global ocean models
//                 write them: column 1 repeats column nlono-1 and column
//                 nlono repeats column 2.  Regular south of 60 N; north of
//                 it, rows are ellipses (in the polar stereographic plane)
//                 through two poles on 60 N at 80 E and 100 W, narrowing to
//                 the segment between them, the top row: a fold on which the
//                 point of column i lies on that of column nlono+1-i.
//                 Longitudes run from -280 to 80 degrees.
//   rotated       a regional nlono x nlato box, 60 x 40 degrees of a grid
//                 whose north pole is moved to 190 E, 40 N (centred on
//                 10 E, 50 N); its last column repeats nothing.
//   unstructured  nlono points in one row (nlato 1), spread evenly over the
//                 sphere from 78 S to the pole on a spiral.
//
// Areas are in square metres; they are those of the cells the points stand
// for (on the tripolar cap, from the distances to the neighbouring points).

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

namespace sample {

constexpr double pi = 3.14159265358979323846;
constexpr double earth_radius = 6371.0e3;
constexpr double deg = pi / 180.0;

struct Ocean {
  long nlono = 0, nlato = 0;
  std::vector<double> lon, lat, area;
  void resize(long ni, long nj) {
    nlono = ni;
    nlato = nj;
    const auto n = static_cast<std::size_t>(ni * nj);
    lon.assign(n, 0.0);
    lat.assign(n, 0.0);
    area.assign(n, 0.0);
  }
  std::size_t at(long i, long j) const { return static_cast<std::size_t>(i + j * nlono); }
};

// The smallest sizes of each kind.
inline bool sizes_fit(const std::string& kind, long ni, long nj) {
  if (kind == "regular") return ni >= 2 && nj >= 1;
  if (kind == "tripolar") return ni >= 6 && ni % 2 == 0 && nj >= 8;
  if (kind == "rotated") return ni >= 2 && nj >= 2;
  if (kind == "unstructured") return ni >= 1 && nj == 1;
  return false;
}

inline Ocean regular_ocean(long ni, long nj) {
  Ocean o;
  o.resize(ni, nj);
  const double dlon = 360.0 / static_cast<double>(ni - 1);
  const double dlat = nj > 1 ? (89.0 - -78.0) / static_cast<double>(nj - 1) : 1.0;
  for (long j = 0; j < nj; ++j) {
    const double lat = -78.0 + dlat * static_cast<double>(j);
    for (long i = 0; i < ni; ++i) {
      const std::size_t k = o.at(i, j);
      o.lon[k] = -0.5 * dlon + dlon * static_cast<double>(i);
      o.lat[k] = lat;
      // As the sample run has always had them, bit for bit.
      o.area[k] = earth_radius * earth_radius * (dlon * pi / 180.0) * (dlat * pi / 180.0) * std::cos(lat * pi / 180.0);
    }
  }
  return o;
}

// A point of the unit sphere and back.
struct Xyz {
  double x, y, z;
};
inline Xyz xyz(double lon, double lat) {
  return {std::cos(lat * deg) * std::cos(lon * deg), std::cos(lat * deg) * std::sin(lon * deg), std::sin(lat * deg)};
}
inline double lat_of(const Xyz& p) { return std::atan2(p.z, std::hypot(p.x, p.y)) / deg; }
inline double lon_of(const Xyz& p) { return std::atan2(p.y, p.x) / deg; }

inline Ocean tripolar_ocean(long ni, long nj) {
  Ocean o;
  o.resize(ni, nj);
  const long m = ni - 2;  // columns without the halo
  const double dlon = 360.0 / static_cast<double>(m);
  const double west = -280.0;  // the western edge of the first column, on the pole at 80 E
  const double join = 60.0;
  // Rows: two thirds regular, from 78 S to the join latitude; the rest the
  // cap, its last row the fold.
  const long nreg = std::max(2L, (2 * nj) / 3);
  const long ncap = nj - nreg;
  const double dlat = (join - -78.0) / static_cast<double>(nreg);
  // The join latitude's radius in the polar stereographic plane (unit sphere).
  const double rj = 2.0 * std::tan((90.0 - join) * deg / 2.0);
  for (long j = 0; j < nj; ++j) {
    for (long c = 0; c < m; ++c) {
      const double theta = (static_cast<double>(c) + 0.5) * dlon;  // from the pole at 80 E
      double lon;
      double lat;
      if (j < nreg) {
        lon = west + theta;
        lat = -78.0 + dlat * static_cast<double>(j);
      } else {
        const double t = static_cast<double>(j - nreg + 1) / static_cast<double>(ncap);
        const double x = rj * std::cos(theta * deg);
        const double y = rj * (1.0 - t) * std::sin(theta * deg);
        const double r = std::hypot(x, y);
        lat = 90.0 - 2.0 * std::atan(r / 2.0) / deg;
        // The plane's angle 0 on the meridian of 80 E: from there toward the
        // east, as on the regular rows below, brought into -280 .. 80.
        lon = west + std::atan2(y, x) / deg;
        if (lon < west) lon += 360.0;
      }
      const std::size_t k = o.at(c + 1, j);
      o.lon[k] = lon;
      o.lat[k] = lat;
    }
    // The halo columns.
    o.lon[o.at(0, j)] = o.lon[o.at(ni - 2, j)];
    o.lat[o.at(0, j)] = o.lat[o.at(ni - 2, j)];
    o.lon[o.at(ni - 1, j)] = o.lon[o.at(1, j)];
    o.lat[o.at(ni - 1, j)] = o.lat[o.at(1, j)];
  }
  // Areas from the neighbours' distances: the cross product of the
  // differences along the two grid directions (one-sided at the first and
  // the last row).
  for (long j = 0; j < nj; ++j) {
    const long js = j > 0 ? j - 1 : j;
    const long jn = j < nj - 1 ? j + 1 : j;
    for (long i = 1; i < ni - 1; ++i) {
      auto p = [&](long ii, long jj) { return xyz(o.lon[o.at(ii, jj)], o.lat[o.at(ii, jj)]); };
      const Xyz e = p(i + 1, j), w = p(i - 1, j), n = p(i, jn), s = p(i, js);
      const Xyz di{(e.x - w.x) / 2.0, (e.y - w.y) / 2.0, (e.z - w.z) / 2.0};
      const double span = static_cast<double>(jn - js);
      const Xyz dj{(n.x - s.x) / span, (n.y - s.y) / span, (n.z - s.z) / span};
      const double cx = di.y * dj.z - di.z * dj.y;
      const double cy = di.z * dj.x - di.x * dj.z;
      const double cz = di.x * dj.y - di.y * dj.x;
      o.area[o.at(i, j)] = earth_radius * earth_radius * std::sqrt(cx * cx + cy * cy + cz * cz);
    }
    o.area[o.at(0, j)] = o.area[o.at(ni - 2, j)];
    o.area[o.at(ni - 1, j)] = o.area[o.at(1, j)];
  }
  return o;
}

inline Ocean rotated_ocean(long ni, long nj) {
  Ocean o;
  o.resize(ni, nj);
  const double dlon = 60.0 / static_cast<double>(ni - 1);
  const double dlat = 40.0 / static_cast<double>(nj - 1);
  // The rotated grid's north pole.
  const double plon = 190.0 * deg, plat = 40.0 * deg;
  for (long j = 0; j < nj; ++j) {
    const double rlat = (-20.0 + dlat * static_cast<double>(j)) * deg;
    for (long i = 0; i < ni; ++i) {
      const double rlon = (-30.0 + dlon * static_cast<double>(i)) * deg;
      // Turn the rotated frame back: about y by 90 - plat (its north pole to
      // latitude plat), then about z by the pole's longitude + 180.
      const double x = std::cos(rlat) * std::cos(rlon), y = std::cos(rlat) * std::sin(rlon), z = std::sin(rlat);
      const double a = (90.0 * deg) - plat;
      const double x1 = std::cos(a) * x - std::sin(a) * z;
      const double z1 = std::sin(a) * x + std::cos(a) * z;
      const double b = plon + pi;
      const Xyz p{std::cos(b) * x1 - std::sin(b) * y, std::sin(b) * x1 + std::cos(b) * y, z1};
      const std::size_t k = o.at(i, j);
      o.lon[k] = lon_of(p);
      o.lat[k] = lat_of(p);
      o.area[k] = earth_radius * earth_radius * (dlon * deg) * (dlat * deg) * std::cos(rlat);
    }
  }
  return o;
}

inline Ocean unstructured_ocean(long n) {
  Ocean o;
  o.resize(n, 1);
  // Evenly in the sine of the latitude from 78 S to the pole, turning by the
  // golden angle from point to point.
  const double golden = 180.0 * (3.0 - std::sqrt(5.0));
  const double s0 = std::sin(-78.0 * deg);
  const double cap = 2.0 * pi * (1.0 - s0);  // the area of the unit sphere north of 78 S
  for (long k = 0; k < n; ++k) {
    const double s = s0 + (1.0 - s0) * (static_cast<double>(k) + 0.5) / static_cast<double>(n);
    o.lat[static_cast<std::size_t>(k)] = std::asin(s) / deg;
    o.lon[static_cast<std::size_t>(k)] = std::fmod(golden * static_cast<double>(k), 360.0);
    o.area[static_cast<std::size_t>(k)] = earth_radius * earth_radius * cap / static_cast<double>(n);
  }
  return o;
}

}  // namespace sample
