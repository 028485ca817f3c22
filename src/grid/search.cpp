#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "reference/colsearch.hpp"
#include "reference/emptynode.hpp"
#include "grid/grid.hpp"
#include "reference/nodehalo.hpp"
#include "grid/search.hpp"
#include "platform/view.hpp"

namespace peltrix {
namespace {

inline std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

// Whether every row of the ocean grid has one latitude and every column the
// longitude of its point in the first row, bit for bit.
bool regular(const double* lono, const double* lato, std::int64_t nlono, std::int64_t nlato) {
  const View2<const double> lon{lono, 1, nlono, 1, nlato};
  const View2<const double> lat{lato, 1, nlono, 1, nlato};
  for (std::int64_t j = 1; j <= nlato; ++j) {
    const std::uint64_t y = bits(lat(1, j));
    const double* la = &lat(1, j);
    const double* lo = &lon(1, j);
    const double* lo1 = &lon(1, 1);
    std::uint64_t differ = 0;
    for (std::int64_t i = 0; i < nlono; ++i) differ |= (bits(la[i]) ^ y) | (bits(lo[i]) ^ bits(lo1[i]));
    if (differ != 0) return false;
  }
  return true;
}

}  // namespace

// The regular-row search.  indexao places every point of a regular grid
// from its longitude and its latitude alone: the band search of a row
// starts from band 0 and finds the same band for each of its points, and
// the column found for a longitude does not depend on where the search
// starts.  So the cells, the nearest nodes and the weights p and q are
// worked out once per column and once per row, and each point costs only
// its share of daa and betaa, added in the order indexao adds them.
bool RowSearch::place(const SearchGrid& grid, double* daa, double* betaa, Placement& placement) {
  const std::int64_t nlona = grid.nlona, nlata = grid.nlata;
  const std::int64_t nlono = grid.ocean.nlono, nlato = grid.ocean.nlato;
  const double* elon = grid.elon;
  const double* lono = grid.ocean.lono;
  const double* lato = grid.ocean.lato;
  if (nlona < 2 || nlata < 1 || nlono < 1 || nlato < 1) return false;
  if (!grid.regular && !regular(lono, lato, nlono, nlato)) return false;

  const View2<const double> lon{lono, 1, nlono, 1, nlato};
  const View2<const double> lat{lato, 1, nlono, 1, nlato};
  const View1<const double> elo{elon, 0, nlona};
  const View1<const double> ela{grid.elat, 0, nlata + 1};

  // Rows: the band search of indexao from band 0; a row it would leave
  // unplaced (no band holds its latitude) is left to the mapping point by
  // point.
  std::vector<AxisPlace> rows(static_cast<std::size_t>(nlato + 1));
  for (std::int64_t j = 1; j <= nlato; ++j) {
    const double y = lat(1, j);
    std::int64_t jj = 0;
    while (!(std::islessequal(ela(jj), y) && std::isless(y, ela(jj + 1)))) {
      if (++jj > nlata) return false;
    }
    const double dlatm = y - ela(jj);
    const double dlatp = ela(jj + 1) - y;
    AxisPlace& r = rows[static_cast<std::size_t>(j)];
    r.cell = jj;
    r.near = std::clamp<std::int64_t>(std::isgreater(dlatm, dlatp) ? jj + 1 : jj, 1, nlata);
    // bvprep's q, from the cell's latitudes (the same in every column).
    r.w = (jj == 0 || jj == nlata) ? 0.0 : (y - ela(jj)) / (ela(jj + 1) - ela(jj));
  }

  // Columns: the column search of indexao.
  bool ascending = true;
  for (std::int64_t ii = 0; ii < nlona; ++ii) ascending = ascending && std::isless(elo(ii), elo(ii + 1));
  std::vector<AxisPlace> cols(static_cast<std::size_t>(nlono + 1));
  std::int64_t hint = 0;
  for (std::int64_t i = 1; i <= nlono; ++i) {
    const double x = lon(i, 1);
    const std::int64_t ii = ascending ? colsearch::bisect(elon, nlona, x, hint) : colsearch::scan(elon, nlona, x);
    if (ii < 0) continue;
    hint = ii;
    const double dlonm = x - elo(ii);
    const double dlonp = elo(ii + 1) - x;
    AxisPlace& c = cols[static_cast<std::size_t>(i)];
    c.cell = ii;
    c.near = std::isgreater(dlonm, dlonp) ? ii + 1 : ii;
    c.w = (x - elo(ii)) / (elo(ii + 1) - elo(ii));
  }

  // daa and betaa, point by point in indexao's order, then their halo.
  const View2<double> dsum{daa, 0, nlona, 0, nlata + 1};
  const View2<double> ba{betaa, 0, nlona, 0, nlata + 1};
  const View2<const double> da{grid.ocean.dao, 1, nlono, 1, nlato};
  const View2<const double> bo{grid.ocean.betao, 1, nlono, 1, nlato};
  for (std::int64_t j = 1; j <= nlato; ++j) {
    double* d_row = &dsum(0, rows[static_cast<std::size_t>(j)].near);
    double* b_row = &ba(0, rows[static_cast<std::size_t>(j)].near);
    const double* d = &da(1, j);
    const double* b = &bo(1, j);
    // Neighbouring points mostly share their node: its sum is carried from
    // one to the next and stored when the node changes (the same additions
    // in the same order), and its weight is the last point's.
    std::int64_t at = -1;
    double sum = 0.0, weight = 0.0;
    const std::uint8_t* skip = grid.skip == nullptr ? nullptr : grid.skip + (j - 1) * nlono;
    for (std::int64_t i = 1; i <= nlono; ++i) {
      const AxisPlace& c = cols[static_cast<std::size_t>(i)];
      if (c.cell < 0 || (skip != nullptr && skip[i - 1] != 0)) continue;
      if (c.near != at) {
        if (at >= 0) {
          d_row[at] = sum;
          b_row[at] = weight;
        }
        at = c.near;
        sum = d_row[at];
      }
      sum = sum + d[i - 1];
      weight = b[i - 1];
    }
    if (at >= 0) {
      d_row[at] = sum;
      b_row[at] = weight;
    }
  }
  node_halo(dsum, ba, nlona, nlata);
  placement.kind = Placement::Kind::separable;
  placement.cols = std::move(cols);
  placement.rows = std::move(rows);
  return true;
}

namespace {

// The plans of a separable placement: what bvprep makes of the cells (sep,
// pbil, qbil, ioff, irow and the plan's width; bvfillprep then makes the
// rest), conprep of inode and tileprep of itile, from the columns and the
// rows, without index arrays.
void separable_plans(const Placement& placement, std::int64_t nlona, std::int64_t nlata, std::int64_t nlono,
                     std::int64_t nlato, const std::uint8_t* skip, std::int64_t ncomp, const MapOutputs& out) {
  const std::int64_t n = computed_points(nlono, ncomp);
  const std::vector<AxisPlace>& cols = placement.cols;
  const std::vector<AxisPlace>& rows = placement.rows;
  const std::int64_t ext = nlona + 1;
  // A point passed over (a copy) is made by no stage: it takes its
  // original's value at the end.
  const auto skipped = [&](std::int64_t i, std::int64_t j) {
    return skip != nullptr && skip[(i - 1) + (j - 1) * nlono] != 0;
  };
  bool any_skipped = false;
  for (std::int64_t j = 1; j <= nlato && skip != nullptr && !any_skipped; ++j)
    for (std::int64_t i = 1; i <= n && !any_skipped; ++i) any_skipped = skipped(i, j);

  // bvprep's cells: a point is interpolated when its column holds its
  // longitude (its row always holds its latitude here), it is not in the
  // repeat column and it is not passed over.  When every such point is, p
  // and the cell column are those of its column and q and the cell row
  // those of its row.
  if (BilinearPlan* plan = out.plan; plan != nullptr) {
    plan->width = vector_width();
    bool sep = n >= 1 && !any_skipped;
    for (std::int64_t i = 1; i <= n && sep; ++i) sep = cols[static_cast<std::size_t>(i)].cell >= 0;
    plan->sep = sep;
    if (sep) {
      for (std::int64_t i = 1; i <= n; ++i) {
        plan->pbil[i - 1] = cols[static_cast<std::size_t>(i)].w;
        plan->ioff[i - 1] = static_cast<std::int32_t>(cols[static_cast<std::size_t>(i)].cell);
      }
      for (std::int64_t j = 1; j <= nlato; ++j) {
        plan->qbil[j - 1] = rows[static_cast<std::size_t>(j)].w;
        plan->irow[j - 1] = static_cast<std::int32_t>(rows[static_cast<std::size_t>(j)].cell * ext);
      }
    } else {
      const View2<double> pb{plan->pbil, 1, nlono, 1, nlato};
      const View2<double> qb{plan->qbil, 1, nlono, 1, nlato};
      const View2<std::int32_t> off{plan->ioff, 1, nlono, 1, nlato};
      for (std::int64_t j = 1; j <= nlato; ++j) {
        const AxisPlace& r = rows[static_cast<std::size_t>(j)];
        for (std::int64_t i = 1; i <= nlono; ++i) {
          const AxisPlace& c = cols[static_cast<std::size_t>(i)];
          const bool placed = i <= n && c.cell >= 0 && !skipped(i, j);
          pb(i, j) = placed ? c.w : 0.0;
          qb(i, j) = placed ? r.w : 0.0;
          off(i, j) = placed ? static_cast<std::int32_t>(c.cell + r.cell * ext) : -1;
        }
      }
    }
  }

  // conprep's node offsets: the nearest node (halo column 0 taken as column
  // nlona - 1, the repeat column as column 1), doubled, plus 1 for its
  // first point in scan order; -1 for a point placed in no column and for
  // the repeat column.
  if (out.inode != nullptr) {
    const View2<std::int32_t> node{out.inode, 1, nlono, 1, nlato};
    if (!out.cleared) std::fill_n(out.seen, (nlona + 1) * (nlata + 2), std::uint8_t{0});
    for (std::int64_t j = 1; j <= nlato; ++j) {
      const std::int64_t row = rows[static_cast<std::size_t>(j)].near * ext;
      for (std::int64_t i = 1; i <= nlono; ++i) {
        const AxisPlace& c = cols[static_cast<std::size_t>(i)];
        if (i > n || c.cell < 0 || skipped(i, j)) {
          node(i, j) = -1;
          continue;
        }
        const std::int64_t o = node_column(c.near, nlona) + row;
        const std::int32_t first = out.seen[o] == 0 ? 1 : 0;
        out.seen[o] = 1;
        node(i, j) = static_cast<std::int32_t>(2 * o) + first;
      }
    }
  }

  // tileprep's offsets into the field: the nearest node, column 0 read on
  // its meridian, column nlona - 1.
  if (out.itile != nullptr) {
    const View2<std::int32_t> tile{out.itile, 1, nlono, 1, nlato};
    for (std::int64_t j = 1; j <= nlato; ++j) {
      const std::int64_t row = (rows[static_cast<std::size_t>(j)].near - 1) * nlona;
      for (std::int64_t i = 1; i <= nlono; ++i) {
        const AxisPlace& c = cols[static_cast<std::size_t>(i)];
        if (i > n || c.cell < 0 || skipped(i, j)) {
          tile(i, j) = -1;
          continue;
        }
        const std::int64_t col = c.near == 0 ? nlona - 1 : c.near;
        tile(i, j) = static_cast<std::int32_t>((col - 1) + row);
      }
    }
  }
}

}  // namespace

bool PointSearch::place(const SearchGrid& grid, double* daa, double* betaa, Placement& placement) {
  const std::int64_t nlona = grid.nlona, nlata = grid.nlata;
  const std::int64_t points = grid.ocean.nlono * grid.ocean.nlato;
  const auto nodes = static_cast<std::size_t>((nlona + 1) * (nlata + 2));
  const auto npoints = static_cast<std::size_t>(points);
  const std::size_t bytes = 2 * Arena::bytes_for<double>(nodes) +
                            (grid.cells ? 2 * Arena::bytes_for<std::int64_t>(npoints) : 0) +
                            (grid.nodes ? 2 * Arena::bytes_for<std::int64_t>(npoints) : 0);
  arena_ = std::make_unique<Arena>(bytes);
  // The arena's arrays are zero when taken: a point indexao leaves unplaced
  // keeps indices 0.
  const std::span<double> elona = arena_->take<double>(nodes), elata = arena_->take<double>(nodes);
  std::span<std::int64_t> indi, indj, indii, indjj;
  if (grid.cells) {
    indi = arena_->take<std::int64_t>(npoints);
    indj = arena_->take<std::int64_t>(npoints);
  }
  if (grid.nodes) {
    indii = arena_->take<std::int64_t>(npoints);
    indjj = arena_->take<std::int64_t>(npoints);
  }
  // The whole extended coordinates from the axes: every row of elona and
  // every column of elata alike.
  for (std::int64_t j = 0; j <= nlata + 1; ++j) {
    for (std::int64_t i = 0; i <= nlona; ++i) {
      const auto k = static_cast<std::size_t>(i + j * (nlona + 1));
      elona[k] = grid.elon[i];
      elata[k] = grid.elat[j];
    }
  }
  const OceanGrid& o = grid.ocean;
  indexao(elona.data(), elata.data(), nlona, nlata, o.lono, o.lato, o.nlono, o.nlato, o.dao, o.betao, indi.data(),
          indj.data(), indii.data(), indjj.data(), daa, betaa, grid.skip);
  placement = points_placement(elona.data(), elata.data(), indi.data(), indj.data(), indii.data(), indjj.data());
  return true;
}

void build_plans(const Placement& placement, const SearchGrid& grid, const double* betao, const double* daa,
                 const double* betaa, const MapOutputs& out) {
  const std::int64_t nlona = grid.nlona, nlata = grid.nlata;
  const OceanGrid& o = grid.ocean;
  if (placement.kind == Placement::Kind::separable) {
    separable_plans(placement, nlona, nlata, o.nlono, o.nlato, grid.skip, grid.ncomp, out);
    if (out.plan != nullptr) bvfillprep(nlona, nlata, o.nlono, o.nlato, betao, betaa, daa, *out.plan);
    return;
  }
  if (out.itile != nullptr)
    tileprep(placement.indii, placement.indjj, o.nlono, o.nlato, nlona, nlata, out.itile, grid.ncomp);
  if (out.inode != nullptr)
    conprep(placement.indii, placement.indjj, o.nlono, o.nlato, nlona, nlata, out.inode, out.seen, grid.ncomp);
  if (out.plan != nullptr) {
    bvprep(placement.elona, placement.elata, nlona, nlata, placement.indi, placement.indj, o.lono, o.lato, o.nlono,
           o.nlato, betao, betaa, daa, *out.plan);
  }
}

}  // namespace peltrix
