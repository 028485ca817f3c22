#pragma once
// The inside of the remapping engine (remapper.hpp), for its own files: what
// a Geometry holds, what a Workspace holds, and the per-record stages.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "grid/grid.hpp"
#include "grid/remapper.hpp"
#include "platform/arena.hpp"

namespace peltrix::engine {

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
};

inline std::size_t count(std::int64_t n) { return static_cast<std::size_t>(n); }

[[noreturn]] void refuse(const char* why);

// The ocean grid as the stages take it.  A point a search is told to skip
// adds nothing to any area, amount or fill.  So:
//  - every longitude outside [first, last) (the atmosphere's extended
//    columns) is taken modulo 360 into it;
//  - a point at the place of an earlier point (latitudes, and longitudes
//    modulo 360, within 1e-9 degrees) is skipped, and takes that point's
//    value at the end of each record; but the repeat column of a grid that
//    has one (column nlono, a copy of column 1 in every row) is placed as
//    given, as it always was, and the stages give it column 1's values;
//  - the stages compute columns 1 .. ncomp of each row: nlono - 1 where the
//    last column repeats the first (ncomp -1), every column otherwise;
//  - with `pad` (the routines of reference, which always take the last
//    column for a repeat column), a grid whose last column repeats nothing
//    gets one column more, a skipped copy of column 1, and the caller's
//    output is copied from the stages' one without it.
struct OceanLayout {
  OceanGrid grid;  // what the stages take: nlono columns (out_nlono + 1 when padded)
  std::int64_t out_nlono = 0, out_points = 0;
  bool padded = false;
  // Every row of one latitude and every column of the longitudes of the
  // first row, bit for bit (the caller's grid, and so `grid` too).
  bool regular = false;
  std::int64_t ncomp = -1;  // the columns the stages compute (see BilinearPlan::ncomp)
  // The arrays below that are not empty, in large pages (on the largest
  // grids, tens of megabytes written once).
  std::unique_ptr<Arena> room;
  std::span<double> lon, lat, dao, betao;  // the grid's own arrays, where they differ from the caller's
  std::span<std::uint8_t> skip;            // per point of `grid` (empty: none skipped)
  std::span<std::int32_t> gather;          // per caller's point: the point of `grid` whose value it takes
  std::vector<std::int32_t> copy_to, copy_from;  // not padded: the copies the stages do not make
};
OceanLayout lay_out(const OceanGrid& ocean, double first, double last, bool pad = false);
double wrap_longitude(double x, double first, double last);
// The caller's output `out` from the stages' output `inner` (the same
// buffer when the grid is not padded).
void finish(const OceanLayout& l, std::span<const double> inner, std::span<double> out);

// One record on its way through the stages: the record's values (null when
// they stand in the workspace's rows already), the caller's output, the
// interpolated field (the output itself, or the workspace's fieldi where a
// correction follows), and the result so far.
struct Record {
  const double* field = nullptr;
  std::span<double> out;
  bool plus_zero = false;
  Checked checked = Checked::not_yet;
  double* fi = nullptr;
  RemapResult result;
};

}  // namespace peltrix::engine

namespace peltrix {

// A stage of a record: false when the record ends there (its result says how).
using StageFn = bool (*)(const Geometry::Impl&, Workspace::Impl&, engine::Record&);

struct Geometry::Impl {
  // The ocean grid as the stages take it; nlono, nlato and points are its
  // sizes, layout.out_nlono and layout.out_points the caller's.
  engine::OceanLayout layout;
  // The atmosphere's latitudes where given (empty: Gaussian) and its first
  // longitude.
  std::vector<double> atmos_lat;
  double lon0 = 0.0;
  std::int64_t nlona, nlata, nlono, nlato, nodes, points;
  MethodSpec spec;
  OceanGrid ocean;
  QuickSizes sizes;
  Arena arena;
  // The stages of every record, chosen from the method once.
  std::array<StageFn, 2> stage{};
  int stages = 0;

  std::span<double> betauv, daa, betaa;
  std::span<std::int32_t> itile;
  std::span<double> pbil, qbil, fillw, oa;
  std::span<std::int32_t> ioff, irow, orow, oneed, inode;
  // The points of the rule of empty corners, the nodes whose own values a
  // record keeps, the empty nodes of the conservation: as many as the
  // geometry has, usually few.
  std::vector<std::int32_t> special_kept, own_kept, cempty_kept;
  std::span<std::int64_t> fillnode;
  std::span<std::uint8_t> opairs, ocean_pairs;
  // The plan and the node values without a record's own values (each
  // workspace points them at its own).
  BilinearPlan plan{};
  NodeValues node_values{};

  Impl(const AtmosGrid& atmos, engine::OceanLayout layout, const MethodSpec& spec);

  // The ocean weights the interpolation multiplies by.
  const double* weights() const { return spec.winds ? betauv.data() : ocean.betao; }
  void velocity_weights(double* betauv) const;

 private:
  std::size_t arena_bytes();
  template <class A>
  void take(A& a);
  void make();
};

struct Workspace::Impl {
  // The work of every record.
  Arena arena;
  std::span<double> efielda, eown, fieldi, bot, lwork;
  std::span<std::int32_t> ldirty;
  std::span<std::uint64_t> lbits;
  BilinearPlan plan{};
  NodeValues node_values{};
  // The work of a record holding NaN (remap_missing), sized by the first
  // such record and kept for the next.
  struct MissingRoom {
    std::vector<double> e, own, b, botv;
    std::vector<std::uint8_t> gone, empty, kept;
  } missing;

  explicit Impl(const Geometry::Impl& g);

  // Runs the record through the geometry's stages, the first `upto` of
  // them (all by default).
  RemapResult run(const Geometry::Impl& g, engine::Record& rec, int upto) {
    for (int s = 0; s < upto; ++s) {
      if (!g.stage[static_cast<std::size_t>(s)](g, *this, rec)) break;
    }
    return rec.result;
  }

 private:
  std::size_t arena_bytes(const Geometry::Impl& g);
  template <class A>
  void take(A& a, const Geometry::Impl& g);
};

// The stage functions of a method's sequence.
StageFn stage_function(Stage s);

}  // namespace peltrix
