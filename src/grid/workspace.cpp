#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>

#include "grid/engine_parts.hpp"
#include "grid/grid.hpp"
#include "grid/remapper.hpp"
#include "grid/rowinput.hpp"
#include "platform/arena.hpp"

namespace peltrix {
namespace {

using engine::count;
using engine::Record;
using engine::refuse;
using G = Geometry::Impl;
using W = Workspace::Impl;

// ------------------------------------------------------------- the stages

bool tiles_stage(const G& g, W&, Record& r) {
  r.result.negative_zero =
      tilesq(r.field, g.itile.data(), g.nlono, g.nlato, g.ocean.betao, r.out.data(), g.layout.ncomp);
  return true;
}

// The land fill and the interpolation: the field into r.fi (the output, or
// the interpolated field a correction reads).
bool interpolate_stage(const G& g, W& w, Record& r) {
  bool fineg = false;
  bvintrpq(r.field, g.nlona, g.nlata, g.nlono, g.nlato, w.plan, g.weights(), g.betaa.data(), g.daa.data(),
           r.plus_zero, r.checked, r.fi, w.efielda.data(), fineg);
  r.result.negative_zero = g.spec.conserve || fineg;
  return true;
}

bool conserve_stage(const G& g, W& w, Record& r) {
  gridconq(w.efielda.data(), r.fi, g.nlono, g.nlato, g.nlona, g.nlata, g.ocean.dao, g.ocean.betao, w.node_values,
           g.inode.data(), w.bot.data(), r.out.data());
  return true;
}

// A record beyond the limits: the first node beyond them, in storage order.
bool limits_hold(const G& g, W& w, Record& r) {
  const Method& m = g.spec.method;
  const std::int64_t l = limcheck(w.efielda.data(), g.betaa.data(), g.ocean_pairs.data(), g.nodes, m.rmin, m.rmax,
                                  m.mmtype);
  if (l < 0) return true;
  const Outcome o = m.mmtype == 1 ? Outcome::below_min : m.mmtype == 2 ? Outcome::above_max : Outcome::outside_limits;
  r.result = RemapResult{o, w.efielda[count(l)], l, false};
  return false;
}

bool limits_stage(const G& g, W& w, Record& r) { return limits_hold(g, w, r); }

bool conserve_limits_stage(const G& g, W& w, Record& r) {
  const Method& m = g.spec.method;
  if (limcheck(w.efielda.data(), g.betaa.data(), g.ocean_pairs.data(), g.nodes, m.rmin, m.rmax, m.mmtype) < 0) {
    // Within the limits: the correction and the limiting in one sweep.
    conlimq(w.efielda.data(), r.fi, g.nlono, g.nlato, g.nlona, g.nlata, g.ocean.dao, g.ocean.betao, w.node_values,
            g.inode.data(), w.bot.data(), r.out.data(), m.rmin, m.rmax, m.mmtype, w.lwork.data(), w.ldirty.data(),
            w.lbits.data());
    return true;
  }
  // One after the other: a record beyond the limits ends only after the
  // correction has been worked out (and could have raised an exception),
  // and is checked again on what the correction took.
  conserve_stage(g, w, r);
  if (!limits_hold(g, w, r)) return false;
  limitaoq(w.efielda.data(), r.out.data(), g.nlono, g.nlato, g.nlona, g.nlata, g.ocean.dao, g.ocean.betao,
           w.node_values, g.inode.data(), m.rmin, m.rmax, m.mmtype, w.lwork.data(), w.ldirty.data(), w.lbits.data());
  return true;
}

// An ocean grid of whose columns the stages compute none starts from zero.
void clear_single_column(const G& g, std::span<double> out) {
  if (computed_points(g.nlono, g.layout.ncomp) == 0) std::fill(out.begin(), out.end(), 0.0);
}

}  // namespace

StageFn stage_function(Stage s) {
  switch (s) {
    case Stage::tiles: return tiles_stage;
    case Stage::interpolate: return interpolate_stage;
    case Stage::conserve: return conserve_stage;
    case Stage::limits: return limits_stage;
    case Stage::conserve_limits: return conserve_limits_stage;
  }
  return nullptr;
}

// ---------------------------------------------------------- the workspace

Workspace::Impl::Impl(const Geometry::Impl& g) : arena(arena_bytes(g)), plan(g.plan), node_values(g.node_values) {
  take(arena, g);
  plan.eown = eown.data();
  node_values.own = eown.data();
}

std::size_t Workspace::Impl::arena_bytes(const Geometry::Impl& g) {
  engine::Counter c;
  take(c, g);
  return c.bytes;
}

// What only the records use.  Every value of the extended field is made for
// each record before it is used; the own values of the empty nodes are kept
// where they are read.
template <class A>
void Workspace::Impl::take(A& a, const Geometry::Impl& g) {
  if (g.spec.tiled) return;
  efielda = a.template take_for_overwrite<double>(count(g.nodes));
  eown = a.template take_for_overwrite<double>(count(g.nodes));
  if (g.spec.conserve) {
    // The interpolated field, which the correction reads (without the
    // correction the interpolation writes the caller's buffer).
    fieldi = a.template take<double>(count(g.points));
    bot = a.template take<double>(count(g.nodes));
    if (g.spec.limited) {
      // Zero before the first record; each record leaves them so.
      lwork = a.template take<double>(count(2 * g.nodes));
      ldirty = a.template take<std::int32_t>(count(g.nodes));
      lbits = a.template take<std::uint64_t>(count(g.sizes.lbits));
    }
  }
}

Workspace::Workspace(std::shared_ptr<const Geometry> geometry)
    : geometry_(std::move(geometry)), impl_(std::make_unique<Impl>(*geometry_->impl_)) {}

Workspace::~Workspace() = default;

RemapResult Workspace::remap(std::span<const double> field, std::span<double> out) {
  return RowInput(*this).remap(field, out, false);
}

// ------------------------------------------------- the record reader's way

RowInput::Rows RowInput::rows() const {
  const Geometry::Impl& g = *work_->geometry_->impl_;
  if (g.spec.tiled) return Rows{};
  const std::int64_t ext = g.nlona + 1;
  return Rows{work_->impl_->efielda.data() + ext + 1, g.nlona, ext, g.nlata};
}

bool RowInput::check(double* first_row, std::int64_t nrows, bool plus_zero) const {
  const Geometry::Impl& g = *work_->geometry_->impl_;
  const std::int64_t ext = g.nlona + 1;
  bool bad = false;
  for (std::int64_t r = 0; r < nrows; ++r) bad = bvcheck(nullptr, first_row + r * ext, g.nlona, plus_zero) || bad;
  return bad;
}

namespace {

// The stages write the caller's output; then the copies take their
// originals' values.
RemapResult run(const Geometry::Impl& g, Workspace::Impl& w, Record& rec, RowInput::Upto upto) {
  rec.fi = g.spec.conserve ? w.fieldi.data() : rec.out.data();
  clear_single_column(g, rec.out);
  const RemapResult r = w.run(g, rec, upto == RowInput::Upto::all ? g.stages : 1);
  engine::finish(g.layout, rec.out, rec.out);
  return r;
}

}  // namespace

RemapResult RowInput::remap_rows(std::span<double> out, bool plus_zero, Checked checked, Upto upto) {
  const Geometry::Impl& g = *work_->geometry_->impl_;
  if (g.spec.tiled || static_cast<std::int64_t>(out.size()) != g.layout.out_points)
    refuse("a record read into rows needs the bilinear method and an output of the ocean grid's size");
  Record rec{nullptr, out, plus_zero, checked, nullptr, {}};
  return run(g, *work_->impl_, rec, upto);
}

RemapResult RowInput::remap(std::span<const double> field, std::span<double> out, bool plus_zero, Upto upto) {
  const Geometry::Impl& g = *work_->geometry_->impl_;
  if (static_cast<std::int64_t>(field.size()) != g.nlona * g.nlata ||
      static_cast<std::int64_t>(out.size()) != g.layout.out_points)
    refuse("a record or an output of the wrong size");
  Record rec{field.data(), out, plus_zero, Checked::not_yet, nullptr, {}};
  return run(g, *work_->impl_, rec, upto);
}

}  // namespace peltrix
