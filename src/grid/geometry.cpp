#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <stdexcept>
#include <utility>
#include <vector>

#include "grid/engine_parts.hpp"
#include "grid/grid.hpp"
#include "grid/remapper.hpp"
#include "grid/search.hpp"
#include "platform/arena.hpp"
#include "platform/ordered.hpp"

namespace peltrix {

namespace engine {
void refuse(const char* why) { throw std::invalid_argument(why); }
}  // namespace engine

using engine::count;
using engine::refuse;

MethodSpec MethodSpec::of(const Method& m) {
  if (m.tiled && (m.conserve || m.wind || m.mmtype != 0))
    refuse("the tile method takes no conservation, winds or limits");
  if (m.mmtype < 0 || m.mmtype > 3) refuse("limits are of kind 0 (none) to 3 (both)");
  if (m.conserve && m.wind) refuse("conservation and winds exclude each other");
  MethodSpec s;
  s.method = m;
  s.tiled = m.tiled;
  s.conserve = !m.tiled && m.conserve;
  s.limited = !m.tiled && m.mmtype >= 1 && m.mmtype <= 3;
  s.winds = !m.tiled && m.wind;
  auto add = [&s](Stage st) { s.stage[static_cast<std::size_t>(s.stages++)] = st; };
  if (s.tiled) {
    add(Stage::tiles);
  } else {
    add(Stage::interpolate);
    if (s.conserve && s.limited) {
      add(Stage::conserve_limits);
    } else if (s.conserve) {
      add(Stage::conserve);
    } else if (s.limited) {
      // Without the correction the limits act through the check alone.
      add(Stage::limits);
    }
  }
  return s;
}

Geometry::Impl::Impl(const AtmosGrid& atmos, engine::OceanLayout layout_, const MethodSpec& spec_)
    : layout(std::move(layout_)),
      atmos_lat(atmos.lat == nullptr ? std::vector<double>{} : std::vector<double>(atmos.lat, atmos.lat + atmos.nlata)),
      lon0(atmos.lon0),
      nlona(atmos.nlona),
      nlata(atmos.nlata),
      nlono(layout.grid.nlono),
      nlato(layout.grid.nlato),
      nodes((atmos.nlona + 1) * (atmos.nlata + 2)),
      points(layout.grid.nlono * layout.grid.nlato),
      spec(spec_),
      ocean(layout.grid),
      sizes(quick_sizes(atmos.nlona, atmos.nlata, layout.grid.nlono, layout.grid.nlato)),
      arena(arena_bytes()) {
  for (const Stage s : spec.sequence()) stage[static_cast<std::size_t>(stages++)] = stage_function(s);
  take(arena);
  make();
}

// The ocean weights of the velocity points (betaws).  On a grid whose last
// column repeats nothing, the east neighbour of the last column is column 1,
// as on the grid with a repeat column added.
void Geometry::Impl::velocity_weights(double* betauv_) const {
  if (layout.ncomp < nlono) {
    betaws(nlono, nlato, ocean.betao, betauv_);
    return;
  }
  const std::int64_t n = nlono + 1;
  // Both written whole before they are read.
  Arena room(2 * Arena::bytes_for<double>(count(n * nlato)));
  const std::span<double> b = room.take_for_overwrite<double>(count(n * nlato));
  const std::span<double> bu = room.take_for_overwrite<double>(b.size());
  for (std::int64_t j = 0; j < nlato; ++j) {
    std::copy_n(ocean.betao + j * nlono, nlono, b.begin() + j * n);
    b[count(nlono + j * n)] = ocean.betao[j * nlono];
  }
  betaws(n, nlato, b.data(), bu.data());
  for (std::int64_t j = 0; j < nlato; ++j) std::copy_n(bu.begin() + j * n, nlono, betauv_ + j * nlono);
}

std::size_t Geometry::Impl::arena_bytes() {
  engine::Counter c;
  take(c);
  return c.bytes;
}

// What is made once and used for every record; arrays of one method are
// not taken for another.
template <class A>
void Geometry::Impl::take(A& a) {
  const bool tiled = spec.tiled;
  if (spec.winds) betauv = a.template take<double>(count(points));
  daa = a.template take<double>(count(nodes));
  betaa = a.template take<double>(count(nodes));
  if (tiled) {
    itile = a.template take<std::int32_t>(count(points));
  } else {
    pbil = a.template take<double>(count(points));
    qbil = a.template take<double>(count(points));
    ioff = a.template take<std::int32_t>(count(points));
    irow = a.template take<std::int32_t>(count(sizes.rows));
    orow = a.template take<std::int32_t>(count(sizes.rows));
    oneed = a.template take<std::int32_t>(count(sizes.rows));
    fillnode = a.template take<std::int64_t>(count(sizes.fillnode));
    opairs = a.template take<std::uint8_t>(count(sizes.opairs));
    if (spec.conserve) {
      inode = a.template take<std::int32_t>(count(points));
      oa = a.template take<double>(count(nodes));
    }
    if (spec.limited) ocean_pairs = a.template take<std::uint8_t>(count(sizes.ocean_pairs));
    fillw = a.template take<double>(count(sizes.fillw));
  }
}

void Geometry::Impl::make() {
  const bool tiled = spec.tiled, conserve = spec.conserve;
  // What only the making needs: the coordinates by axis and the work
  // arrays of the plan builders, zero when taken.
  const auto n1 = count(nlona + 1), n2 = count(nlata + 2), nn = count(nodes);
  Arena setup(Arena::bytes_for<double>(n1) + Arena::bytes_for<double>(n2) + 2 * Arena::bytes_for<std::uint8_t>(nn));
  const std::span<double> elon = setup.take<double>(n1), elat = setup.take<double>(n2);
  const std::span<std::uint8_t> seen = conserve ? setup.take<std::uint8_t>(nn) : std::span<std::uint8_t>{};
  const std::span<std::uint8_t> empty_work = !tiled ? setup.take<std::uint8_t>(nn) : std::span<std::uint8_t>{};

  atmos_axes(nlona, nlata, atmos_lat.empty() ? nullptr : atmos_lat.data(), lon0, elon.data(), elat.data());
  if (spec.winds) velocity_weights(betauv.data());
  if (!tiled) {
    plan = BilinearPlan{pbil.data(),  qbil.data(),     ioff.data(),  irow.data(),   orow.data(),
                        oneed.data(), fillnode.data(), fillw.data(), opairs.data(), sizes.fillw};
    plan.ncomp = layout.ncomp;
  }
  // The placing of the ocean points: the first search that takes the grid.
  const std::uint8_t* skip = layout.skip.empty() ? nullptr : layout.skip.data();
  const SearchGrid grid{nlona, nlata, elon.data(), elat.data(), ocean, !tiled, true, skip, layout.ncomp,
                        layout.regular};
  RowSearch rows;
  PointSearch points_search;
  Search* const searches[] = {&rows, &points_search};
  Placement placement;
  for (Search* s : searches) {
    if (s->place(grid, daa.data(), betaa.data(), placement)) break;
  }
  // Nodes that no point is nearest to take their status from the points
  // around them (the tile method reads no status).
  if (!tiled) adopt_corners(placement, grid, daa.data(), betaa.data());
  // The arena's arrays are zero when taken.
  build_plans(placement, grid, weights(), daa.data(), betaa.data(),
              MapOutputs{tiled ? nullptr : &plan, inode.data(), seen.data(), itile.data(), true});
  if (!tiled) {
    // The empty nodes: the points the rule of empty corners gives, the
    // empty nodes of the conservation, their own values; the nodes' ocean
    // areas.
    // Made in room of the largest size, left as it is (only what is
    // written becomes resident), then kept at their own sizes.
    const std::unique_ptr<std::int32_t[]> special(new std::int32_t[count(sizes.special)]);
    const std::unique_ptr<std::int32_t[]> own(new std::int32_t[count(nodes)]);
    const std::unique_ptr<std::int32_t[]> cempty(new std::int32_t[count(conserve ? nodes : 0)]);
    plan.special = special.get();
    plan.own = own.get();
    std::int64_t ncempty = 0;
    emptyprep(nlona, nlata, nlono, nlato, betaa.data(), daa.data(), conserve ? inode.data() : nullptr, plan,
              empty_work.data(), conserve ? cempty.get() : nullptr, ncempty);
    special_kept.assign(special.get(), special.get() + 3 * plan.nspecial);
    own_kept.assign(own.get(), own.get() + plan.nown);
    plan.special = special_kept.data();
    plan.own = own_kept.data();
    if (conserve) {
      cempty_kept.assign(cempty.get(), cempty.get() + ncempty);
      oaprep(inode.data(), nlono, nlato, ocean.betao, ocean.dao, oa.data());
      node_values = NodeValues{oa.data(), cempty_kept.data(), ncempty, nullptr, layout.ncomp};
    }
  }
  if (spec.limited) limprep(betaa.data(), nodes, ocean_pairs.data());
}

std::shared_ptr<const Geometry> Geometry::make(const AtmosGrid& atmos, const OceanGrid& ocean, const Method& method) {
  const std::int64_t nlona = atmos.nlona, nlata = atmos.nlata;
  if (nlona < 2) refuse("the atmosphere grid needs at least 2 longitudes, the last repeating the first");
  if (atmos.lat == nullptr) {
    if (nlata < 2 || nlata % 2 != 0) refuse("the atmosphere grid needs an even number of Gaussian latitudes");
  } else {
    if (nlata < 2) refuse("the atmosphere grid needs at least 2 latitudes");
    for (std::int64_t j = 0; j < nlata; ++j) {
      const double y = atmos.lat[j];
      if (!within(y, 90.0)) refuse("the atmosphere latitudes must lie within -90 .. 90 degrees");
      if (j > 0 && !(ordered(atmos.lat[j - 1]) < ordered(y))) refuse("the atmosphere latitudes must increase strictly from south to north");
    }
  }
  if (!within(atmos.lon0, 360.0)) refuse("the atmosphere's first longitude must lie within -360 .. 360 degrees");
  if (ocean.nlono < 1 || ocean.nlato < 1) refuse("the ocean grid has no points");
  if (ocean.lono == nullptr || ocean.lato == nullptr || ocean.dao == nullptr || ocean.betao == nullptr)
    refuse("the ocean grid lacks an array");
  // Offsets into the grids are held in 32 bits.
  constexpr std::int64_t most = std::numeric_limits<std::int32_t>::max() / 2;
  if (nlona + 1 > most / (nlata + 2) || nlona > most / nlata) refuse("the atmosphere grid is too large");
  if (ocean.nlono > most / ocean.nlato) refuse("the ocean grid is too large");
  const MethodSpec spec = MethodSpec::of(method);
  if (spec.winds && ocean.nlato < 2)
    refuse("winds need an ocean grid of two rows or more: the rule of the velocity points looks at each point's "
           "east and north neighbours, which a grid of one row (an unstructured grid) does not have");
  const double dlon = 360.0 / static_cast<double>(nlona - 1);
  const double first = static_cast<double>(0 - 1) * dlon + atmos.lon0, last = 360.0 + atmos.lon0;
  engine::OceanLayout layout = engine::lay_out(ocean, first, last);
  return std::shared_ptr<const Geometry>(new Geometry(std::make_unique<Impl>(atmos, std::move(layout), spec)));
}

Geometry::Geometry(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Geometry::~Geometry() = default;

std::int64_t Geometry::nlona() const { return impl_->nlona; }
std::int64_t Geometry::nlata() const { return impl_->nlata; }
std::int64_t Geometry::nlono() const { return impl_->layout.out_nlono; }
std::int64_t Geometry::nlato() const { return impl_->nlato; }
std::int64_t Geometry::record_values() const { return impl_->nlona * impl_->nlata; }
std::int64_t Geometry::ocean_values() const { return impl_->layout.out_points; }
const MethodSpec& Geometry::method() const { return impl_->spec; }

Geometry::Range Geometry::longitude_range(std::int64_t nlona) {
  // Column 0 of the extended layout, one spacing west of longitude 0, and
  // the repeat column at exactly 360.
  const double dlon = 360.0 / static_cast<double>(nlona - 1);
  return Range{static_cast<double>(0 - 1) * dlon, 360.0};
}

}  // namespace peltrix
