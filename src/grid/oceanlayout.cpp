#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "grid/engine_parts.hpp"
#include "platform/ordered.hpp"
#include "platform/view.hpp"

namespace peltrix::engine {
namespace {

constexpr double copy_tolerance = 1e-9;  // degrees

// A longitude modulo 360, in [0, 360).
double turn(double x) {
  // fmod's result, without fmod where one step of 360 gives it exactly.
  if (x >= 0.0 && x < 360.0) return x;
  if (x < 0.0 && x > -360.0) return x + 360.0 >= 360.0 ? 0.0 : x + 360.0;
  if (x >= 360.0 && x < 720.0) return x - 360.0;
  double r = std::fmod(x, 360.0);
  if (r < 0.0) r = r + 360.0;
  if (r >= 360.0) r = 0.0;  // a tiny negative remainder rounds to 360
  return r;
}

bool finite(double x) { return finite_bits(x); }

// Whether a coordinate takes part in the copies: a point no band could
// hold (beyond a few hundred degrees of latitude, or not a number) or whose
// longitude is not finite is placed nowhere, copies nothing and is copied
// by nothing.
bool placeable(double lat, double lon) { return within(lat, 1000.0) && finite_bits(lon); }

// The points at the place of an earlier point: latitudes, and longitudes
// modulo 360, within copy_tolerance, for a grid of any shape.  The points
// are sorted into cells of one degree (by counting, in scan order), and
// each cell's points by latitude; a point is compared with the points of
// its cell whose latitudes lie within the tolerance of its own and, when it
// lies within the tolerance of its cell's edge, with those of the cells
// beyond that edge.  Points so chained together take the first of them.
// Gives, per point, the earlier point it copies or -1, in `room` (whose
// capacity copies_room gives).
std::size_t copies_room(std::int64_t points) {
  return 2 * Arena::bytes_for<std::int32_t>(static_cast<std::size_t>(points));
}
std::span<std::int32_t> copies_by_cells(const OceanGrid& ocean, Arena& room) {
  const std::int64_t points = ocean.nlono * ocean.nlato;
  constexpr std::int64_t nx = 360, ny = 182;  // rows of cells from -91; beyond the poles in the outermost
  // Fresh memory is slow to come by: the cells are worked out twice rather
  // than kept, and the longitudes modulo 360 when they are needed.
  const auto cell_of = [](double lat, double t) {
    const std::int64_t row = std::clamp<std::int64_t>(static_cast<std::int64_t>(std::floor(lat + 91.0)), 0, ny - 1);
    return std::min<std::int64_t>(static_cast<std::int64_t>(t), nx - 1) + row * nx;
  };
  std::vector<std::int64_t> start(static_cast<std::size_t>(nx * ny + 1), 0);
  for (std::int64_t k = 0; k < points; ++k) {
    const double y = ocean.lato[k], lon = ocean.lono[k];
    if (placeable(y, lon)) ++start[static_cast<std::size_t>(cell_of(y, turn(lon)) + 1)];
  }
  for (std::size_t c = 1; c < start.size(); ++c) start[c] += start[c - 1];
  const std::span<std::int32_t> order = room.take_for_overwrite<std::int32_t>(static_cast<std::size_t>(start.back()));
  {
    std::vector<std::int64_t> fill(start.begin(), start.end() - 1);
    for (std::int64_t k = 0; k < points; ++k) {
      const double y = ocean.lato[k], lon = ocean.lono[k];
      if (!placeable(y, lon)) continue;
      order[static_cast<std::size_t>(fill[static_cast<std::size_t>(cell_of(y, turn(lon)))]++)] = static_cast<std::int32_t>(k);
    }
  }
  const auto lat = [&](std::int32_t k) { return ocean.lato[k]; };
  const auto lon = [&](std::int32_t k) { return turn(ocean.lono[k]); };
  for (std::size_t c = 0; c + 1 < start.size(); ++c) {
    std::sort(order.begin() + start[c], order.begin() + start[c + 1], [&](std::int32_t p, std::int32_t q) {
      return lat(p) < lat(q) || (lat(p) == lat(q) && p < q);
    });
  }

  // Chains of points at one place, each led by its least index.
  const std::span<std::int32_t> lead = room.take_for_overwrite<std::int32_t>(static_cast<std::size_t>(points));
  std::fill(lead.begin(), lead.end(), -1);
  const auto find = [&](std::int32_t k) {
    while (lead[static_cast<std::size_t>(k)] >= 0) k = lead[static_cast<std::size_t>(k)];
    return k;
  };
  const auto join = [&](std::int32_t p, std::int32_t q) {
    const std::int32_t a = find(p), b = find(q);
    if (a == b) return;
    if (a < b) {
      lead[static_cast<std::size_t>(b)] = a;
    } else {
      lead[static_cast<std::size_t>(a)] = b;
    }
  };
  const auto same_place = [&](std::int32_t p, std::int32_t q) {
    double d = std::fabs(lon(p) - lon(q));
    if (d > 180.0) d = 360.0 - d;
    return d <= copy_tolerance && std::fabs(lat(p) - lat(q)) <= copy_tolerance;
  };
  // The points of cell c whose latitudes lie within the tolerance of y.
  const auto compare_in = [&](std::int32_t p, std::int64_t c) {
    const auto b = order.begin() + start[static_cast<std::size_t>(c)], e = order.begin() + start[static_cast<std::size_t>(c) + 1];
    const double y = lat(p);
    auto it = std::lower_bound(b, e, y - copy_tolerance, [&](std::int32_t q, double v) { return lat(q) < v; });
    for (; it != e && lat(*it) <= y + copy_tolerance; ++it) {
      if (*it != p && same_place(p, *it)) join(p, *it);
    }
  };
  for (std::int64_t c = 0; c < nx * ny; ++c) {
    const std::int64_t cx = c % nx, cy = c / nx;
    for (std::int64_t s = start[static_cast<std::size_t>(c)]; s < start[static_cast<std::size_t>(c) + 1]; ++s) {
      const std::int32_t p = order[static_cast<std::size_t>(s)];
      const double y = lat(p);
      // Within the cell: the points after p in latitude order.
      for (std::int64_t t = s + 1; t < start[static_cast<std::size_t>(c) + 1]; ++t) {
        const std::int32_t q = order[static_cast<std::size_t>(t)];
        if (lat(q) - y > copy_tolerance) break;
        if (same_place(p, q)) join(p, q);
      }
      // Beyond the cell's edges within the tolerance (round the globe in
      // longitude).
      const double px = lon(p);
      const bool west = px - static_cast<double>(cx) <= copy_tolerance || (cx == 0 && 360.0 - px <= copy_tolerance);
      const bool east = static_cast<double>(cx + 1) - px <= copy_tolerance;
      const bool south = cy > 0 && y - static_cast<double>(cy - 91) <= copy_tolerance;
      const bool north = cy + 1 < ny && static_cast<double>(cy - 90) - y <= copy_tolerance;
      for (std::int64_t dy = south ? -1 : 0; dy <= (north ? 1 : 0); ++dy) {
        for (std::int64_t dx = west ? -1 : 0; dx <= (east ? 1 : 0); ++dx) {
          if (dx == 0 && dy == 0) continue;
          compare_in(p, ((cx + dx + nx) % nx) + (cy + dy) * nx);
        }
      }
    }
  }
  // Each point's lead becomes the first of its chain (a lead before it
  // has become one already).
  for (std::int64_t k = 0; k < points; ++k) {
    const std::int32_t l = lead[static_cast<std::size_t>(k)];
    if (l >= 0 && lead[static_cast<std::size_t>(l)] >= 0) lead[static_cast<std::size_t>(k)] = lead[static_cast<std::size_t>(l)];
  }
  return lead;
}

// The first of a set of values within copy_tolerance of each other, by
// index: for each value (null: not taking part) the least index of the
// values chained to it by steps of at most the tolerance, on a line or
// (`round`) modulo 360.
std::vector<std::int32_t> firsts(const std::vector<double>& v, const std::vector<std::uint8_t>& in, bool round) {
  const auto n = static_cast<std::int32_t>(v.size());
  std::vector<std::int32_t> order, first(v.size(), -1);
  for (std::int32_t i = 0; i < n; ++i) {
    if (in[static_cast<std::size_t>(i)] != 0) order.push_back(i);
  }
  std::sort(order.begin(), order.end(), [&](std::int32_t p, std::int32_t q) {
    return v[static_cast<std::size_t>(p)] < v[static_cast<std::size_t>(q)] ||
           (v[static_cast<std::size_t>(p)] == v[static_cast<std::size_t>(q)] && p < q);
  });
  const auto close = [&](std::int32_t p, std::int32_t q) {
    double d = std::fabs(v[static_cast<std::size_t>(p)] - v[static_cast<std::size_t>(q)]);
    if (round && d > 180.0) d = 360.0 - d;
    return d <= copy_tolerance;
  };
  // Groups of sorted values chained by close steps: [begin, end) of
  // `order`; round the globe the last group may join the first.
  std::vector<std::pair<std::size_t, std::size_t>> groups;
  for (std::size_t g = 0; g < order.size();) {
    std::size_t e = g + 1;
    while (e < order.size() && close(order[e - 1], order[e])) ++e;
    groups.emplace_back(g, e);
    g = e;
  }
  const bool joined = round && groups.size() >= 2 && close(order.back(), order.front());
  for (std::size_t k = joined ? 1 : 0; k < groups.size(); ++k) {
    std::vector<std::size_t> members;
    for (std::size_t t = groups[k].first; t < groups[k].second; ++t) members.push_back(t);
    if (joined && k + 1 == groups.size()) {
      for (std::size_t t = groups[0].first; t < groups[0].second; ++t) members.push_back(t);
    }
    std::int32_t least = n;
    for (const std::size_t t : members) least = std::min(least, order[t]);
    for (const std::size_t t : members) first[static_cast<std::size_t>(order[t])] = least;
  }
  return first;
}

// Per point, the earlier point it copies, or -1.  A regular grid (every
// row of one latitude, every column of the longitudes of the first row,
// bit for bit) has its copies by column and by row (a point copies the
// first point of the first column and the first row at its place); any
// other grid point by point.
class Copies {
 public:
  explicit Copies(const OceanGrid& ocean) : nlono_(ocean.nlono) {
    const std::int64_t nlono = ocean.nlono, nlato = ocean.nlato;
    regular_ = true;
    for (std::int64_t j = 0; j < nlato && regular_; ++j) {
      const std::uint64_t y = std::bit_cast<std::uint64_t>(ocean.lato[j * nlono]);
      const double* la = ocean.lato + j * nlono;
      const double* lo = ocean.lono + j * nlono;
      std::uint64_t differ = 0;
      for (std::int64_t i = 0; i < nlono; ++i)
        differ |= (std::bit_cast<std::uint64_t>(la[i]) ^ y) |
                  (std::bit_cast<std::uint64_t>(lo[i]) ^ std::bit_cast<std::uint64_t>(ocean.lono[i]));
      regular_ = differ == 0;
    }
    if (regular_) {
      std::vector<double> lon(static_cast<std::size_t>(nlono)), lat(static_cast<std::size_t>(nlato));
      std::vector<std::uint8_t> lon_in(lon.size()), lat_in(lat.size());
      for (std::int64_t i = 0; i < nlono; ++i) {
        lon_in[static_cast<std::size_t>(i)] = finite(ocean.lono[i]) ? 1 : 0;
        lon[static_cast<std::size_t>(i)] = lon_in[static_cast<std::size_t>(i)] != 0 ? turn(ocean.lono[i]) : 0.0;
      }
      for (std::int64_t j = 0; j < nlato; ++j) {
        const double y = ocean.lato[j * nlono];
        lat_in[static_cast<std::size_t>(j)] = within(y, 1000.0) ? 1 : 0;
        lat[static_cast<std::size_t>(j)] = lat_in[static_cast<std::size_t>(j)] != 0 ? y : 0.0;
      }
      col_ = firsts(lon, lon_in, true);
      row_ = firsts(lat, lat_in, false);
      return;
    }
    room_ = std::make_unique<Arena>(copies_room(nlono * nlato));
    orig_ = copies_by_cells(ocean, *room_);
  }

  bool regular() const { return regular_; }

  // The point that point (i, j) (from 0) copies, or -1.
  std::int32_t of(std::int64_t i, std::int64_t j) const {
    if (!regular_) return orig_[static_cast<std::size_t>(i + j * nlono_)];
    const std::int32_t c = col_[static_cast<std::size_t>(i)], r = row_[static_cast<std::size_t>(j)];
    if (c < 0 || r < 0 || (c == i && r == j)) return -1;
    return static_cast<std::int32_t>(c + r * nlono_);
  }

  // Whether any point of columns [c0, c1) copies another.
  bool any_in(std::int64_t c0, std::int64_t c1, std::int64_t nlato) const {
    if (regular_) {
      bool col = false, row = false;
      for (std::int64_t i = c0; i < c1; ++i) col = col || (col_[static_cast<std::size_t>(i)] >= 0 && col_[static_cast<std::size_t>(i)] != i);
      for (std::int64_t j = 0; j < nlato; ++j) row = row || (row_[static_cast<std::size_t>(j)] >= 0 && row_[static_cast<std::size_t>(j)] != j);
      return col || (row && c1 > c0);
    }
    for (std::int64_t j = 0; j < nlato; ++j) {
      for (std::int64_t i = c0; i < c1; ++i) {
        if (of(i, j) >= 0) return true;
      }
    }
    return false;
  }

 private:
  std::int64_t nlono_;
  bool regular_ = false;
  std::vector<std::int32_t> col_, row_;
  std::unique_ptr<Arena> room_;
  std::span<std::int32_t> orig_;
};

}  // namespace

double wrap_longitude(double x, double first, double last) {
  if (!finite(x) || (ordered(first) <= ordered(x) && ordered(x) < ordered(last))) return x;
  double r = turn(x);
  while (r >= last) r = r - 360.0;
  while (r < first) r = r + 360.0;
  return r;
}

OceanLayout lay_out(const OceanGrid& ocean, double first, double last, bool pad) {
  OceanLayout l;
  const std::int64_t nlono = ocean.nlono, nlato = ocean.nlato, points = nlono * nlato;
  l.out_nlono = nlono;
  l.out_points = points;

  // The copies, in scan order: each takes the first point at its place.
  const Copies copies(ocean);
  l.regular = copies.regular();
  const auto orig_of = [&](std::int64_t i, std::int64_t j) { return copies.of(i, j); };

  // A grid whose last column repeats its first: the stages compute columns
  // 1 .. nlono - 1 of each row and give column nlono the value of column 1.
  // Any other: the stages compute every column, or (pad) it gets one column
  // more, a copy of column 1, dropped at the end.
  bool repeats = nlono >= 2;
  for (std::int64_t j = 0; j < nlato && repeats; ++j) {
    const std::int32_t first_of = orig_of(0, j) >= 0 ? orig_of(0, j) : static_cast<std::int32_t>(j * nlono);
    repeats = orig_of(nlono - 1, j) == first_of;
  }
  l.padded = !repeats && pad;
  l.ncomp = repeats || l.padded ? -1 : nlono;
  const std::int64_t n = l.padded ? nlono + 1 : nlono;
  const std::int64_t inner = n * nlato;
  // The copies the stages do not make themselves: all but those of the
  // repeat column of a grid that has one (whose column 1 copies nothing).
  bool other_copies = copies.any_in(repeats ? 1 : 0, repeats ? nlono - 1 : nlono, nlato);
  for (std::int64_t j = 0; j < nlato && repeats && !other_copies; ++j) other_copies = orig_of(0, j) >= 0;

  // Longitudes outside the atmosphere's columns taken modulo 360.  The
  // repeat column of a grid that has one is placed as given, as it always
  // was (at 360 nowhere; a little below 360, where the first column lies a
  // little below 0, nearest the node that the first column's point, nearest
  // the halo column, leaves without its area).  The rows of a regular grid
  // hold the longitudes of the first.
  bool wrapped = false;
  for (std::int64_t j = 0; j < (l.regular ? std::min<std::int64_t>(nlato, 1) : nlato) && !wrapped; ++j) {
    const double* in = ocean.lono + j * nlono;
    const std::int64_t taken = repeats ? nlono - 1 : nlono;
    for (std::int64_t i = 0; i < taken; ++i) wrapped = wrapped || (finite(in[i]) && !(ordered(first) <= ordered(in[i]) && ordered(in[i]) < ordered(last)));
  }
  l.grid = OceanGrid{n, nlato, ocean.lono, ocean.lato, ocean.dao, ocean.betao};
  const auto ninner = static_cast<std::size_t>(inner);
  const bool own_lon = wrapped || l.padded, skipping = other_copies || l.padded;
  const std::size_t bytes = (own_lon ? Arena::bytes_for<double>(ninner) : 0) +
                            (l.padded ? 3 * Arena::bytes_for<double>(ninner) : 0) +
                            (skipping ? Arena::bytes_for<std::uint8_t>(ninner) +
                                            Arena::bytes_for<std::int32_t>(static_cast<std::size_t>(points))
                                      : 0);
  if (bytes > 0) l.room = std::make_unique<Arena>(bytes);
  if (own_lon) {
    l.lon = l.room->take_for_overwrite<double>(ninner);
    for (std::int64_t j = 0; j < nlato; ++j) {
      const double* in = ocean.lono + j * nlono;
      double* to = l.lon.data() + j * n;
      for (std::int64_t i = 0; i < nlono; ++i) {
        const bool repeat = repeats && i == nlono - 1;
        to[i] = repeat ? in[i] : wrap_longitude(in[i], first, last);
      }
      if (l.padded) to[nlono] = to[0];
    }
    l.grid.lono = l.lon.data();
  }
  if (l.padded) {
    for (auto* v : {&l.lat, &l.dao, &l.betao}) *v = l.room->take_for_overwrite<double>(ninner);
    for (std::int64_t j = 0; j < nlato; ++j) {
      for (std::int64_t i = 0; i < n; ++i) {
        const std::int64_t k = (i == nlono ? 0 : i) + j * nlono;
        const std::size_t t = static_cast<std::size_t>(i + j * n);
        l.lat[t] = ocean.lato[k];
        l.dao[t] = ocean.dao[k];
        l.betao[t] = ocean.betao[k];
      }
    }
    l.grid.lato = l.lat.data();
    l.grid.dao = l.dao.data();
    l.grid.betao = l.betao.data();
  }

  // The points the search passes over (the copies, and the added column),
  // where each point's value comes from, and the copies to make.
  if (skipping) {
    l.skip = l.room->take<std::uint8_t>(ninner);
    l.gather = l.room->take_for_overwrite<std::int32_t>(static_cast<std::size_t>(points));
    for (std::int64_t j = 0; j < nlato; ++j) {
      for (std::int64_t i = 0; i < nlono; ++i) {
        const std::int64_t k = i + j * nlono;
        const std::int32_t o = orig_of(i, j);
        const std::int64_t src = o >= 0 ? (o % nlono) + (o / nlono) * n : i + j * n;
        l.gather[static_cast<std::size_t>(k)] = static_cast<std::int32_t>(src);
        if (o < 0) continue;
        const bool repeat = repeats && i == nlono - 1;
        if (!repeat) l.skip[static_cast<std::size_t>(i + j * n)] = 1;
        // Column nlono's copies of column 1 the stages make themselves.
        if (!(repeat && orig_of(0, j) < 0)) {
          l.copy_to.push_back(static_cast<std::int32_t>(k));
          l.copy_from.push_back(o);
        }
      }
      if (l.padded) l.skip[static_cast<std::size_t>(nlono + j * n)] = 1;
    }
  }
  return l;
}

// The caller's output from the one the stages wrote.
void finish(const OceanLayout& l, std::span<const double> inner, std::span<double> out) {
  if (l.padded) {
    // Row by row without the added column, then the copies.
    const auto nlono = static_cast<std::size_t>(l.out_nlono);
    const std::size_t rows = out.size() / nlono;
    for (std::size_t j = 0; j < rows; ++j)
      std::copy_n(inner.begin() + static_cast<std::ptrdiff_t>(j * (nlono + 1)), nlono,
                  out.begin() + static_cast<std::ptrdiff_t>(j * nlono));
  } else if (inner.data() != out.data()) {
    std::copy(inner.begin(), inner.end(), out.begin());
  }
  for (std::size_t c = 0; c < l.copy_to.size(); ++c)
    out[static_cast<std::size_t>(l.copy_to[c])] = out[static_cast<std::size_t>(l.copy_from[c])];
}

}  // namespace peltrix::engine
