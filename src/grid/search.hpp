#pragma once
// The searches that place the ocean points on the extended atmosphere
// layout, for the making of a Geometry.
//
// A search takes the atmosphere grid (its extended coordinates by axis: one
// row of longitudes, one column of latitudes) and the ocean grid, and gives
// a Placement: for every ocean point, the cell of the extended layout that
// holds it with its weights p and q, and its nearest node; and, per node,
// the ocean area daa and weight betaa of the points nearest it.  A search
// that does not take a grid says so, and the geometry tries the next one:
// the regular-row search first, the point search (which takes any grid)
// last.  A search for another kind of grid (another kind of ocean grid,
// another kind of atmosphere) is one more implementation of Search giving
// one of the placements below, which the plan builders (build_plans) turn
// into the plans of the per-record stages; nothing else changes.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "grid/grid.hpp"
#include "grid/remapper.hpp"
#include "platform/arena.hpp"

namespace peltrix {

// What a search is given: the atmosphere grid, one row of its extended
// longitudes, elon (0:nlona), and one column of its extended latitudes,
// elat (0:nlata+1) (alatlon_axes), the ocean grid, and which parts of the
// placement the method needs: the cells (bilinear) and the nearest nodes
// (tiles, conservation).
struct SearchGrid {
  std::int64_t nlona = 0, nlata = 0;
  const double* elon = nullptr;
  const double* elat = nullptr;
  OceanGrid ocean;
  bool cells = false;
  bool nodes = false;
  // Points to pass over (one byte per point, or null): they add nothing to
  // any node and are placed nowhere.
  const std::uint8_t* skip = nullptr;
  // The points of each row the stages make (as in BilinearPlan::ncomp).
  std::int64_t ncomp = -1;
  // Known to be regular (every row of one latitude and every column of the
  // longitudes of the first row, bit for bit); false when not known.
  bool regular = false;
};

// One ocean column (from its longitude) or one ocean row (from its
// latitude) on a separable grid: the cell's column or row (-1 for a column
// no cell holds), the nearest node's column or row, and the weight p or q.
struct AxisPlace {
  std::int64_t cell = -1;
  std::int64_t near = 0;
  double w = 0.0;
};

// Where a search put the ocean points.
//  - separable: the place of each column, cols(1..nlono), and of each row,
//    rows(1..nlato) (entry 0 unused); point (i, j) lies in the cell of
//    column cols(i).cell and row rows(j).cell, nearest the node of
//    cols(i).near and rows(j).near.
//  - points: point by point, as indexao gives it on the whole extended
//    coordinates elona, elata: the cell (indi, indj) and the nearest node
//    (indii, indjj) of each point (null where the method needs none); p
//    and q are made from them with bvintrp's expressions.
struct Placement {
  enum class Kind { separable, points };
  Kind kind = Kind::points;
  std::vector<AxisPlace> cols, rows;
  const double* elona = nullptr;
  const double* elata = nullptr;
  const std::int64_t* indi = nullptr;
  const std::int64_t* indj = nullptr;
  const std::int64_t* indii = nullptr;
  const std::int64_t* indjj = nullptr;
};

// A placement point by point from indexao's arrays.
inline Placement points_placement(const double* elona, const double* elata, const std::int64_t* indi,
                                  const std::int64_t* indj, const std::int64_t* indii, const std::int64_t* indjj) {
  Placement p;
  p.kind = Placement::Kind::points;
  p.elona = elona;
  p.elata = elata;
  p.indi = indi;
  p.indj = indj;
  p.indii = indii;
  p.indjj = indjj;
  return p;
}

class Search {
 public:
  virtual ~Search() = default;
  // Places the points of `grid`: fills `placement` and adds the ocean's
  // areas and weights into daa and betaa ((nlona + 1) x (nlata + 2), zero
  // on entry), halo included.  False, with daa and betaa untouched, when
  // this search does not take the grid.  The placement may point into the
  // search's own arrays: it lasts as long as the search.
  virtual bool place(const SearchGrid& grid, double* daa, double* betaa, Placement& placement) = 0;
};

// A regular ocean grid: every row of one latitude and every column of the
// longitudes of the first row, bit for bit, each row's latitude within the
// atmosphere's rows.  Places the points by column and by row, with the very
// results of the point search.
class RowSearch final : public Search {
 public:
  bool place(const SearchGrid& grid, double* daa, double* betaa, Placement& placement) override;
};

// Any ocean grid, point by point (indexao); takes every grid.
class PointSearch final : public Search {
 public:
  bool place(const SearchGrid& grid, double* daa, double* betaa, Placement& placement) override;

 private:
  std::unique_ptr<Arena> arena_;
};

// The ocean weight of the atmosphere nodes that no point is nearest to but
// that are a corner of some point's cell: 1 where the nearest such point
// has any ocean, else 0 (see adopt.cpp).  Needs the cells and the nearest nodes of the placement;
// daa and betaa as the search left them, halo included.
void adopt_corners(const Placement& placement, const SearchGrid& grid, double* daa, double* betaa);

// The plans of the per-record stages from a placement, for the outputs
// given (null: not wanted): the cells of the bilinear plan and the rest of
// it (bvprep, bvfillprep), the nodes of the conservation (conprep, into
// out.inode with out.seen) and the nodes of the tiles (tileprep).  betao:
// the ocean weights the interpolation multiplies by (betauv for winds).
void build_plans(const Placement& placement, const SearchGrid& grid, const double* betao, const double* daa,
                 const double* betaa, const MapOutputs& out);

}  // namespace peltrix
