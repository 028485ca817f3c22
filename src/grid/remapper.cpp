#include "grid/remapper.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "grid/grid.hpp"
#include "platform/arena.hpp"

namespace peltrix {
namespace {

// Sums the room of the arrays an engine takes, for the capacity of its
// arena: the same calls as an Arena, counting instead of taking.
struct Counter {
  std::size_t bytes = 0;
  template <class T>
  std::span<T> take(std::size_t n) {
    bytes += Arena::bytes_for<T>(n);
    return {};
  }
  template <class T>
  std::span<T> take_for_overwrite(std::size_t n) {
    return take<T>(n);
  }
  std::size_t mark() const { return 0; }
  void release(std::size_t) {}
};

std::size_t count(std::int64_t n) { return static_cast<std::size_t>(n); }

[[noreturn]] void refuse(const std::string& why) { throw std::invalid_argument(why); }

}  // namespace

struct Remapper::Impl {
  std::int64_t nlona, nlata, nlono, nlato, nodes, points;
  Method method;
  Options options;
  OceanGrid ocean;
  bool tiled, conserve, limited, winds;
  QuickSizes sizes;

  // Made once and used by every record.
  std::span<double> betauv, daa, betaa;
  std::span<std::int32_t> itile;
  std::span<double> pbil, qbil, fillw, oa;
  std::span<std::int32_t> ioff, irow, orow, oneed, inode;
  NodeValues node_values{};
  // The points of the rule of empty corners, the nodes whose own values a
  // record keeps, the empty nodes of the conservation: as many as the
  // geometry has, usually few.
  std::vector<std::int32_t> special_kept, own_kept, cempty_kept;
  std::span<std::int64_t> fillnode;
  std::span<std::uint8_t> opairs, ocean_pairs;
  BilinearPlan plan{};
  // Made and used by the making of the geometry only.
  std::span<double> elon, elat, elona, elata;
  std::span<std::int64_t> indi, indj, indii, indjj;
  std::span<std::uint8_t> seen, empty_work;
  // The work of every record.
  std::span<double> efielda, eown, fieldi, bot, lwork;
  std::span<std::int32_t> ldirty;
  std::span<std::uint64_t> lbits;
  std::size_t setup_only = 0;

  Arena arena;

  Impl(std::int64_t nlona_, std::int64_t nlata_, const OceanGrid& ocean_, const Method& method_,
       const Options& options_)
      : nlona(nlona_),
        nlata(nlata_),
        nlono(ocean_.nlono),
        nlato(ocean_.nlato),
        nodes((nlona_ + 1) * (nlata_ + 2)),
        points(ocean_.nlono * ocean_.nlato),
        method(method_),
        options(options_),
        ocean(ocean_),
        tiled(method_.tiled),
        conserve(!method_.tiled && method_.conserve),
        limited(!method_.tiled && method_.mmtype >= 1 && method_.mmtype <= 3),
        winds(!method_.tiled && method_.wind),
        sizes(quick_sizes(nlona_, nlata_, ocean_.nlono, ocean_.nlato)),
        arena(arena_bytes()) {
    take_geometry(arena);
    make_geometry();
    take_records(arena);
  }

  std::size_t arena_bytes() {
    Counter c;
    take_geometry(c);
    take_mapping(c);
    take_records(c);
    return c.bytes;
  }

  // What is made once and used for every record, then, above `setup_only`,
  // what only the making needs; arrays of one method are not taken for
  // another.
  template <class A>
  void take_geometry(A& a) {
    if (winds) betauv = a.template take<double>(count(points));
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
      if (conserve) {
        inode = a.template take<std::int32_t>(count(points));
        oa = a.template take<double>(count(nodes));
      }
      if (limited) ocean_pairs = a.template take<std::uint8_t>(count(sizes.ocean_pairs));
      fillw = a.template take<double>(count(sizes.fillw));
    }
    setup_only = a.mark();
    elon = a.template take<double>(count(nlona + 1));
    elat = a.template take<double>(count(nlata + 2));
    if (conserve) seen = a.template take<std::uint8_t>(count(nodes));
    if (!tiled) empty_work = a.template take<std::uint8_t>(count(nodes));
  }

  // For a grid mapped point by point: the whole extended coordinates and
  // the index arrays, the cells for the bilinear method and the nearest
  // nodes for the tiles and the conservation.
  template <class A>
  void take_mapping(A& a) {
    elona = a.template take<double>(count(nodes));
    elata = a.template take<double>(count(nodes));
    if (!tiled) {
      indi = a.template take<std::int64_t>(count(points));
      indj = a.template take<std::int64_t>(count(points));
    }
    if (tiled || conserve) {
      indii = a.template take<std::int64_t>(count(points));
      indjj = a.template take<std::int64_t>(count(points));
    }
  }

  // Once the geometry is made: what only the records use, in the room of
  // what only the making used (already in memory).
  template <class A>
  void take_records(A& a) {
    a.release(setup_only);
    elon = elat = elona = elata = {};
    indi = indj = indii = indjj = {};
    seen = empty_work = {};
    if (tiled) return;
    // Every value of the extended field is made for each record before it
    // is used; the own values of the empty nodes are kept where they are
    // read.
    efielda = a.template take_for_overwrite<double>(count(nodes));
    eown = a.template take_for_overwrite<double>(count(nodes));
    plan.eown = eown.data();
    node_values.own = eown.data();
    if (conserve) {
      // The interpolated field, which the correction reads (without the
      // correction the interpolation writes the caller's buffer).
      fieldi = a.template take<double>(count(points));
      bot = a.template take<double>(count(nodes));
      if (limited) {
        lwork = a.template take<double>(count(2 * nodes));
        ldirty = a.template take<std::int32_t>(count(nodes));
        lbits = a.template take<std::uint64_t>(count(sizes.lbits));
      }
    }
  }

  void make_geometry() {
    alatlon_axes(nlona, nlata, elon.data(), elat.data());
    if (winds) betaws(nlono, nlato, ocean.betao, betauv.data());
    if (!tiled) {
      plan = BilinearPlan{pbil.data(),  qbil.data(),     ioff.data(),  irow.data(),   orow.data(),
                          oneed.data(), fillnode.data(), fillw.data(), opairs.data(), sizes.fillw};
    }
    // The arena's arrays are zero when taken.
    const MapOutputs outputs{tiled ? nullptr : &plan, inode.data(), seen.data(), itile.data(), true};
    if (mapprep(elon.data(), elat.data(), nlona, nlata, ocean.lono, ocean.lato, nlono, nlato, ocean.dao, ocean.betao,
                daa.data(), betaa.data(), outputs)) {
      if (!tiled) bvfillprep(nlona, nlata, nlono, nlato, weights(), betaa.data(), daa.data(), plan);
    } else {
      // Point by point, from the index arrays.
      take_mapping(arena);
      alatlon_build(nlona, nlata, elona.data(), elata.data());
      indexao(elona.data(), elata.data(), nlona, nlata, ocean.lono, ocean.lato, nlono, nlato, ocean.dao,
              ocean.betao, indi.data(), indj.data(), indii.data(), indjj.data(), daa.data(), betaa.data());
      if (tiled) tileprep(indii.data(), indjj.data(), nlono, nlato, nlona, nlata, itile.data());
      if (conserve) conprep(indii.data(), indjj.data(), nlono, nlato, nlona, nlata, inode.data(), seen.data());
      if (!tiled) {
        bvprep(elona.data(), elata.data(), nlona, nlata, indi.data(), indj.data(), ocean.lono, ocean.lato, nlono,
               nlato, weights(), betaa.data(), daa.data(), plan);
      }
    }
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
        node_values = NodeValues{oa.data(), cempty_kept.data(), ncempty, nullptr};
      }
    }
    if (limited) limprep(betaa.data(), nodes, ocean_pairs.data());
  }

  // The ocean weights the interpolation multiplies by.
  const double* weights() const { return winds ? betauv.data() : ocean.betao; }

  bool too_large() const { return nlona > options.max_nlona || nlata > options.max_nlata; }

  // The bilinear method from the interpolation on: the field is interpolated
  // into `out` (or, with the correction, into fieldi), then corrected and
  // checked against the limits as the card asks.
  Result bilinear(const double* fielda, std::span<double> out, bool plus_zero, Checked checked) {
    bool fineg = false;
    double* fi = conserve ? fieldi.data() : out.data();
    bvintrpq(fielda, nlona, nlata, nlono, nlato, plan, weights(), betaa.data(), daa.data(), plus_zero, checked, fi,
             efielda.data(), fineg);
    Result r;
    r.negative_zero = conserve || fineg;
    const Method& m = method;
    if (conserve && limited &&
        limcheck(efielda.data(), betaa.data(), ocean_pairs.data(), nodes, m.rmin, m.rmax, m.mmtype) < 0) {
      // Within the limits: the correction and the limiting in one sweep.
      if (too_large()) return Result{Outcome::conserve_too_large};
      conlimq(efielda.data(), fi, nlono, nlato, nlona, nlata, ocean.dao, ocean.betao, node_values, inode.data(),
              bot.data(), out.data(), m.rmin, m.rmax, m.mmtype, lwork.data(), ldirty.data(), lbits.data());
      return r;
    }
    // One after the other: a record beyond the limits ends only after the
    // correction has been worked out (and could have raised an exception).
    if (conserve) {
      if (too_large()) return Result{Outcome::conserve_too_large};
      gridconq(efielda.data(), fi, nlono, nlato, nlona, nlata, ocean.dao, ocean.betao, node_values, inode.data(),
               bot.data(), out.data());
    }
    if (limited) {
      const std::int64_t l =
          limcheck(efielda.data(), betaa.data(), ocean_pairs.data(), nodes, m.rmin, m.rmax, m.mmtype);
      if (l >= 0) {
        const Outcome o = m.mmtype == 1 ? Outcome::below_min : m.mmtype == 2 ? Outcome::above_max
                                                                              : Outcome::outside_limits;
        return Result{o, efielda[count(l)], l, false};
      }
      if (too_large()) return Result{Outcome::limits_too_large};
      // The limits change only the corrected field: without the correction
      // they act through the check alone.
      if (conserve) {
        limitaoq(efielda.data(), out.data(), nlono, nlato, nlona, nlata, ocean.dao, ocean.betao, node_values,
                 inode.data(), m.rmin, m.rmax, m.mmtype, lwork.data(), ldirty.data(), lbits.data());
      }
    }
    return r;
  }

  // An ocean grid of one column is its repeat column, copied from itself:
  // it starts from zero.
  void clear_single_column(std::span<double> out) const {
    if (nlono == 1) std::fill(out.begin(), out.end(), 0.0);
  }
};

Remapper::Remapper(std::int64_t nlona, std::int64_t nlata, const OceanGrid& ocean, const Method& method,
                   const Options& options) {
  if (nlona < 2) refuse("the atmosphere grid needs at least 2 longitudes, the last repeating the first");
  if (nlata < 2 || nlata % 2 != 0) refuse("the atmosphere grid needs an even number of Gaussian latitudes");
  if (ocean.nlono < 1 || ocean.nlato < 1) refuse("the ocean grid has no points");
  if (ocean.lono == nullptr || ocean.lato == nullptr || ocean.dao == nullptr || ocean.betao == nullptr)
    refuse("the ocean grid lacks an array");
  // Offsets into the grids are held in 32 bits.
  constexpr std::int64_t most = std::numeric_limits<std::int32_t>::max() / 2;
  if (nlona + 1 > most / (nlata + 2) || nlona > most / nlata) refuse("the atmosphere grid is too large");
  if (ocean.nlono > most / ocean.nlato) refuse("the ocean grid is too large");
  if (method.mmtype != 0 && (method.tiled || method.mmtype < 0 || method.mmtype > 3))
    refuse("limits are taken by the bilinear method only, of kind 1 to 3");
  if (method.tiled && (method.conserve || method.wind)) refuse("the tile method takes no option");
  if (method.conserve && method.wind) refuse("conservation and winds exclude each other");
  const Range range = longitude_range(nlona);
  const double first = ocean.lono[0], last = ocean.lono[ocean.nlono * ocean.nlato - 1];
  if (std::isgreater(range.first, first) || std::isgreater(last, range.last))
    refuse("ocean longitudes outside the atmosphere grid's range");
  impl_ = std::make_unique<Impl>(nlona, nlata, ocean, method, options);
}

Remapper::~Remapper() = default;

std::int64_t Remapper::nlona() const { return impl_->nlona; }
std::int64_t Remapper::nlata() const { return impl_->nlata; }
std::int64_t Remapper::nlono() const { return impl_->nlono; }
std::int64_t Remapper::nlato() const { return impl_->nlato; }
std::int64_t Remapper::record_values() const { return impl_->nlona * impl_->nlata; }
std::int64_t Remapper::ocean_values() const { return impl_->points; }

Remapper::Range Remapper::longitude_range(std::int64_t nlona) {
  // Column 0 of the extended layout, one spacing west of longitude 0, and
  // the repeat column at exactly 360.
  const double dlon = 360.0 / static_cast<double>(nlona - 1);
  return Range{static_cast<double>(0 - 1) * dlon, 360.0};
}

Remapper::Result Remapper::remap(std::span<const double> field, std::span<double> out, bool plus_zero) {
  Impl& m = *impl_;
  if (static_cast<std::int64_t>(field.size()) != record_values() ||
      static_cast<std::int64_t>(out.size()) != ocean_values())
    refuse("a record or an output of the wrong size");
  m.clear_single_column(out);
  if (m.tiled) {
    const bool negative = tilesq(field.data(), m.itile.data(), m.nlono, m.nlato, m.ocean.betao, out.data());
    return Result{Outcome::ok, 0.0, -1, negative};
  }
  return m.bilinear(field.data(), out, plus_zero, Checked::not_yet);
}

Remapper::Rows Remapper::input_rows() {
  Impl& m = *impl_;
  if (m.tiled) return Rows{};
  const std::int64_t ext = m.nlona + 1;
  return Rows{m.efielda.data() + ext + 1, m.nlona, ext, m.nlata};
}

bool Remapper::check_rows(double* first_row, std::int64_t nrows, bool plus_zero) const {
  const std::int64_t ext = impl_->nlona + 1;
  bool bad = false;
  for (std::int64_t r = 0; r < nrows; ++r) bad = bvcheck(nullptr, first_row + r * ext, impl_->nlona, plus_zero) || bad;
  return bad;
}

Remapper::Result Remapper::remap_rows(std::span<double> out, bool plus_zero, Checked checked) {
  Impl& m = *impl_;
  if (m.tiled || static_cast<std::int64_t>(out.size()) != ocean_values())
    refuse("a record read into rows needs the bilinear method and an output of the ocean grid's size");
  m.clear_single_column(out);
  return m.bilinear(nullptr, out, plus_zero, checked);
}

}  // namespace peltrix
