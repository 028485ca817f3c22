#pragma once
// Grid geometry, interpolation, conservation and limits: the routines as
// described (reference/reference.hpp), the per-record kernels
// (kernels/kernels.hpp), and here the builders of the per-geometry plans
// the kernels follow.

#include <cstdint>

#include "kernels/kernels.hpp"
#include "reference/reference.hpp"

namespace peltrix {

// The extended coordinates by axis, one row of longitudes elon (0:nlona)
// and one column of latitudes elat (0:nlata+1), of an atmosphere grid whose
// column 1 lies on lon0 and whose rows lie on the latitudes lat (south to
// north) or, lat null, on the Gaussian latitudes (alatlon_axes).
void atmos_axes(std::int64_t nlona, std::int64_t nlata, const double* lat, double lon0, double* elon, double* elat);

// The plan of the bilinear method (see BilinearPlan in kernels.hpp), once per
// geometry, after indexao.
void bvprep(const double* elona, const double* elata, std::int64_t nlona, std::int64_t nlata,
            const std::int64_t* indi, const std::int64_t* indj, const double* lono, const double* lato,
            std::int64_t nlono, std::int64_t nlato, const double* betao, const double* betaa, const double* daa,
            BilinearPlan& plan);

// The plan of bvprep once its cells are made (sep, and pbil, qbil, ioff and
// irow): whether the quick path may be taken, the land fill plan, the order
// of the ocean rows and the ocean weights by pairs.  bvprep calls it; so does
// a caller that makes the cells another way.
void bvfillprep(std::int64_t nlona, std::int64_t nlata, std::int64_t nlono, std::int64_t nlato, const double* betao,
                const double* betaa, const double* daa, BilinearPlan& plan);

// The empty nodes (see emptynode.hpp) of a plan whose cells and weights are
// made (bvprep, or build_plans of search.hpp): the points of special and
// the nodes of own.  With inode (conprep's node offsets, or null), the empty
// nodes some point belongs to are listed in cempty (ncempty of them) and
// their own values kept too.  work: one byte per node of the extended
// layout.
void emptyprep(std::int64_t nlona, std::int64_t nlata, std::int64_t nlono, std::int64_t nlato, const double* betaa,
               const double* daa, const std::int32_t* inode, BilinearPlan& plan, std::uint8_t* work,
               std::int32_t* cempty, std::int64_t& ncempty);

// The nodes of the ocean points for the conservation and the limiting:
// conprep once (and oaprep, emptyprep), then gridconq and limitaoq for every
// record.  inode (1:nlono, 1:nlato) holds 2 * (ii + jj * (nlona + 1)) +
// first, the offset of the point's node in the extended layout, doubled,
// plus 1 for the first point of that node in scan order (j, then i): node
// (indii, indjj), except that column 0 is taken as column nlona - 1 and
// column nlona as column 1 (one node per place); -1 for a point the routines
// pass over (node not on the grid) and for column nlono.  seen is a work
// array of one byte per node of the extended layout.  bot (for gridconq) is
// a work array of the extended layout, (0:nlona, 0:nlata+1), used only at
// the nodes some point belongs to and needing no reset between calls.
// lwork (for limitaoq) holds two values per node, the node's clipped amount
// and clip state side by side; it must be all zero before the first call
// and each call leaves it so, and so lbits, one bit per node ((nodes + 63)
// / 64 words).  ldirty is a work array of one integer per node.
void conprep(const std::int64_t* indii, const std::int64_t* indjj, std::int64_t nlono, std::int64_t nlato,
             std::int64_t nlona, std::int64_t nlata, std::int32_t* inode, std::uint8_t* seen,
             std::int64_t ncomp = -1);

// The ocean area of every node some point belongs to, into oa (the extended
// layout): the sum of betao * dao over the node's points in scan order.
void oaprep(const std::int32_t* inode, std::int64_t nlono, std::int64_t nlato, const double* betao,
            const double* dao, double* oa);

// The outputs of the plan builders of a placement (search.hpp): the
// bilinear plan, conprep's inode (with its work array seen) and tileprep's
// itile; null: not wanted.
struct MapOutputs {
  BilinearPlan* plan = nullptr;
  std::int32_t* inode = nullptr;
  std::uint8_t* seen = nullptr;
  std::int32_t* itile = nullptr;
  bool cleared = false;  // seen holds zeros already
};

// The room of the plan and work arrays above, for grids nlona x nlata and
// nlono x nlato: pbil, qbil, ioff, inode and itile take `points` values,
// irow, orow and oneed `rows`, fillnode `fillnode`, fillw `fillw` (its
// fillw_room), opairs `opairs`; bot, seen and ldirty `nodes`, lwork 2 *
// `nodes`, lbits `lbits` words and ocean_pairs `ocean_pairs` bytes; the
// plan's special `special` values, own, eown, cempty and oa `nodes`.
struct QuickSizes {
  std::int64_t points = 0, rows = 0, nodes = 0, fillnode = 0, fillw = 0, opairs = 0, lbits = 0, ocean_pairs = 0,
               special = 0;
};
QuickSizes quick_sizes(std::int64_t nlona, std::int64_t nlata, std::int64_t nlono, std::int64_t nlato);

// The tile method: tileprep once, then tilesq for every record.  itile
// (1:nlono, 1:nlato) holds the offset into fielda of the value each point
// takes, (i - 1) + (j - 1) * nlona, or -1 where tiles gives 0 (and for column
// nlono).
void tileprep(const std::int64_t* indii, const std::int64_t* indjj, std::int64_t nlono, std::int64_t nlato,
              std::int64_t nlona, std::int64_t nlata, std::int32_t* itile, std::int64_t ncomp = -1);

}  // namespace peltrix
