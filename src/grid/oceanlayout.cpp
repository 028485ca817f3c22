#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "grid/engine_parts.hpp"
#include "platform/view.hpp"

namespace peltrix::engine {
namespace {

constexpr double copy_tolerance = 1e-9;  // degrees
constexpr double bucket = 1e-6;          // degrees: far wider than the tolerance

// A longitude modulo 360, in [0, 360).
double turn(double x) {
  double r = std::fmod(x, 360.0);
  if (r < 0.0) r = r + 360.0;
  if (r >= 360.0) r = 0.0;  // a tiny negative remainder rounds to 360
  return r;
}

// The points at the place of an earlier point: latitudes, and longitudes
// modulo 360, within copy_tolerance.  Points are put in buckets of
// `bucket` degrees of latitude and longitude, each bucket holding the
// points it has seen first; a point looks in the buckets its tolerance
// reaches (usually one) for the first point at its place.  Gives, per
// point, the earlier point it copies or -1.
class CopyFinder {
 public:
  explicit CopyFinder(std::int64_t points) {
    std::size_t size = 16;
    while (size < static_cast<std::size_t>(points) * 2) size *= 2;
    slots_.assign(size, Slot{});
    mask_ = size - 1;
    next_.assign(static_cast<std::size_t>(points), -1);
    points_.reserve(static_cast<std::size_t>(points));
  }

  std::int32_t find_or_add(std::int32_t k, double lat, double lon) {
    const double x = turn(lon);
    const auto nlon = static_cast<std::int64_t>(std::ceil(360.0 / bucket));
    const std::int64_t a0 = std::llround(std::floor((lat - copy_tolerance) / bucket));
    const std::int64_t a1 = std::llround(std::floor((lat + copy_tolerance) / bucket));
    const std::int64_t o0 = std::llround(std::floor((x - copy_tolerance) / bucket));
    const std::int64_t o1 = std::llround(std::floor((x + copy_tolerance) / bucket));
    std::int32_t best = -1;
    for (std::int64_t a = a0; a <= a1; ++a) {
      for (std::int64_t o = o0; o <= o1; ++o) {
        const std::int64_t ow = ((o % nlon) + nlon) % nlon;
        for (std::int32_t p = slots_[slot(a, ow)].first; p >= 0; p = next_[static_cast<std::size_t>(p)]) {
          const Point& q = points_[static_cast<std::size_t>(p)];
          if (q.a != a || q.o != ow) continue;
          double d = std::fabs(q.x - x);
          if (d > 180.0) d = 360.0 - d;
          if (std::fabs(q.lat - lat) <= copy_tolerance && d <= copy_tolerance && (best < 0 || q.k < best)) best = q.k;
        }
      }
    }
    if (best >= 0) return best;
    const std::int64_t a = std::llround(std::floor(lat / bucket));
    const std::int64_t o = (std::llround(std::floor(x / bucket)) % nlon + nlon) % nlon;
    const std::size_t s = slot(a, o);
    const auto p = static_cast<std::int32_t>(points_.size());
    points_.push_back(Point{a, o, lat, x, k});
    next_[static_cast<std::size_t>(p)] = slots_[s].first;
    slots_[s].first = p;
    return -1;
  }

 private:
  struct Slot {
    std::int32_t first = -1;
  };
  struct Point {
    std::int64_t a, o;
    double lat, x;
    std::int32_t k;
  };
  std::size_t slot(std::int64_t a, std::int64_t o) const {
    std::uint64_t h = static_cast<std::uint64_t>(a) * 0x9E3779B97F4A7C15ull;
    h ^= static_cast<std::uint64_t>(o) + 0x632BE59BD9B4E019ull + (h << 6) + (h >> 2);
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 32;
    return static_cast<std::size_t>(h) & mask_;
  }
  std::vector<Slot> slots_;
  std::vector<std::int32_t> next_;
  std::vector<Point> points_;
  std::size_t mask_ = 0;
};

}  // namespace

double wrap_longitude(double x, double first, double last) {
  if (std::islessequal(first, x) && std::isless(x, last)) return x;
  if (!std::isfinite(x)) return x;
  double r = turn(x);
  while (r >= last) r = r - 360.0;
  while (r < first) r = r + 360.0;
  return r;
}

OceanLayout lay_out(const OceanGrid& ocean, double first, double last) {
  OceanLayout l;
  const std::int64_t nlono = ocean.nlono, nlato = ocean.nlato, points = nlono * nlato;
  l.out_nlono = nlono;
  l.out_points = points;

  // The copies, in scan order: each takes the first point at its place.
  std::vector<std::int32_t> orig(static_cast<std::size_t>(points), -1);
  bool any_copy = false;
  {
    CopyFinder finder(points);
    for (std::int64_t k = 0; k < points; ++k) {
      const double y = ocean.lato[k], x = ocean.lono[k];
      // A point no band could hold (beyond a few hundred degrees of
      // latitude) is placed nowhere: it copies nothing and nothing copies it.
      if (!std::islessequal(std::fabs(y), 1000.0) || !std::isfinite(x)) continue;
      const std::int32_t o = finder.find_or_add(static_cast<std::int32_t>(k), y, x);
      orig[static_cast<std::size_t>(k)] = o;
      any_copy = any_copy || o >= 0;
    }
  }

  // The engine computes columns 1 .. nlono - 1 of each row and gives column
  // nlono the value of column 1.  A grid whose last column does not repeat
  // its first gets one column more, a copy of column 1, dropped at the end.
  bool repeats = nlono >= 2;
  for (std::int64_t j = 0; j < nlato && repeats; ++j) {
    const std::int32_t last_of = orig[static_cast<std::size_t>(nlono - 1 + j * nlono)];
    const std::int32_t first = static_cast<std::int32_t>(j * nlono);
    const std::int32_t first_of = orig[static_cast<std::size_t>(first)] >= 0 ? orig[static_cast<std::size_t>(first)]
                                                                            : first;
    repeats = last_of >= 0 && last_of == first_of;
  }
  l.padded = !repeats;
  const std::int64_t n = l.padded ? nlono + 1 : nlono;
  const std::int64_t inner = n * nlato;
  const auto at = [n](std::int64_t k, std::int64_t nlono_) { return (k % nlono_) + (k / nlono_) * n; };

  l.lon.resize(static_cast<std::size_t>(inner));
  for (std::int64_t k = 0; k < points; ++k)
    l.lon[static_cast<std::size_t>(at(k, nlono))] = wrap_longitude(ocean.lono[k], first, last);
  l.grid = OceanGrid{n, nlato, l.lon.data(), ocean.lato, ocean.dao, ocean.betao};
  if (l.padded) {
    l.lat.resize(static_cast<std::size_t>(inner));
    l.dao.resize(static_cast<std::size_t>(inner));
    l.betao.resize(static_cast<std::size_t>(inner));
    for (std::int64_t j = 0; j < nlato; ++j) {
      for (std::int64_t i = 0; i < n; ++i) {
        const std::int64_t k = (i == nlono ? 0 : i) + j * nlono;
        const std::size_t t = static_cast<std::size_t>(i + j * n);
        if (i == nlono) l.lon[t] = l.lon[static_cast<std::size_t>(j * n)];
        l.lat[t] = ocean.lato[k];
        l.dao[t] = ocean.dao[k];
        l.betao[t] = ocean.betao[k];
      }
    }
    l.grid.lato = l.lat.data();
    l.grid.dao = l.dao.data();
    l.grid.betao = l.betao.data();
  }

  // Points the search passes over: the copies, and the added column.
  if (any_copy || l.padded) {
    l.skip.assign(static_cast<std::size_t>(inner), 0);
    l.gather.resize(static_cast<std::size_t>(points));
    for (std::int64_t k = 0; k < points; ++k) {
      const std::int32_t o = orig[static_cast<std::size_t>(k)];
      l.gather[static_cast<std::size_t>(k)] = static_cast<std::int32_t>(at(o >= 0 ? o : k, nlono));
      if (o >= 0) {
        l.skip[static_cast<std::size_t>(at(k, nlono))] = 1;
        // Column nlono's copies of column 1 the stages make themselves.
        const bool kept = !l.padded && k % nlono == nlono - 1 && orig[static_cast<std::size_t>(k - nlono + 1)] < 0;
        if (!kept) {
          l.copy_to.push_back(static_cast<std::int32_t>(k));
          l.copy_from.push_back(o);
        }
      }
    }
    if (l.padded) {
      for (std::int64_t j = 0; j < nlato; ++j) l.skip[static_cast<std::size_t>(nlono + j * n)] = 1;
    }
  }
  return l;
}

// The caller's output from the one the stages wrote.
void finish(const OceanLayout& l, std::span<const double> inner, std::span<double> out) {
  if (l.padded) {
    for (std::size_t k = 0; k < out.size(); ++k) out[k] = inner[static_cast<std::size_t>(l.gather[k])];
    return;
  }
  if (inner.data() != out.data()) std::copy(inner.begin(), inner.end(), out.begin());
  for (std::size_t c = 0; c < l.copy_to.size(); ++c)
    out[static_cast<std::size_t>(l.copy_to[c])] = out[static_cast<std::size_t>(l.copy_from[c])];
}

}  // namespace peltrix::engine
