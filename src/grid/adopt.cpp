#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "grid/search.hpp"
#include "platform/arena.hpp"
#include "reference/nodehalo.hpp"
#include "platform/ordered.hpp"
#include "platform/view.hpp"

namespace peltrix {
namespace {

// Where the adoption keeps what it works out per node (whether a point
// reaches it, the nearest corner's distance and weight): for every node of
// the extended layout, or, on a separable placement, for the nodes of the
// columns and the rows that some node of is not reached (a node both of
// whose column and row are reached is reached, and has no room).  The room
// of a column holds its whole height, that of a row its whole width.
class NodeRoom {
 public:
  // Every node.
  NodeRoom(std::int64_t ext, std::int64_t rows) : ext_(ext), rows_(rows), size_(ext * rows) {}
  // The nodes of the columns and rows not marked reached (by index, 0 where
  // not reached).
  NodeRoom(std::int64_t ext, std::int64_t rows, const std::vector<std::uint8_t>& col_reached,
           const std::vector<std::uint8_t>& row_reached)
      : ext_(ext), rows_(rows), compact_(true), col_(static_cast<std::size_t>(ext), -1),
        row_(static_cast<std::size_t>(rows), -1) {
    std::int64_t n = 0;
    for (std::int64_t c = 0; c < ext; ++c) {
      if (col_reached[static_cast<std::size_t>(c)] != 0) continue;
      col_[static_cast<std::size_t>(c)] = n++;
      cols_.push_back(c);
    }
    ncols_ = n;
    n = 0;
    for (std::int64_t r = 0; r < rows; ++r) {
      if (row_reached[static_cast<std::size_t>(r)] == 0) row_[static_cast<std::size_t>(r)] = n++;
    }
    size_ = ncols_ * rows + n * ext;
  }
  std::size_t size() const { return static_cast<std::size_t>(size_); }
  // The room of node (c, r), or -1 for a node that has none.
  std::int64_t at(std::int64_t c, std::int64_t r) const {
    if (!compact_) return c + r * ext_;
    if (const std::int64_t k = col_[static_cast<std::size_t>(c)]; k >= 0) return k * rows_ + r;
    if (const std::int64_t k = row_[static_cast<std::size_t>(r)]; k >= 0) return ncols_ * rows_ + k * ext_ + c;
    return -1;
  }
  // f(c, r, room) for the nodes of columns c0..c1 and rows r0..r1 that have
  // room.
  template <class F>
  void each(std::int64_t c0, std::int64_t c1, std::int64_t r0, std::int64_t r1, F&& f) const {
    for (std::int64_t r = r0; r <= r1; ++r) {
      if (!compact_ || row_[static_cast<std::size_t>(r)] >= 0) {
        for (std::int64_t c = c0; c <= c1; ++c) f(c, r, at(c, r));
        continue;
      }
      for (const std::int64_t c : cols_) {
        if (c >= c0 && c <= c1) f(c, r, at(c, r));
      }
    }
  }

 private:
  std::int64_t ext_, rows_, size_ = 0, ncols_ = 0;
  bool compact_ = false;
  std::vector<std::int64_t> col_, row_;
  std::vector<std::int64_t> cols_;  // the columns with room, in order
};

}  // namespace

// The atmosphere nodes that no ocean point is nearest to take no ocean
// weight from the search: they count as land, and the land fill replaces
// their values, even where they lie in open ocean (a fine atmosphere over
// a coarse ocean grid, the edge of a regional grid).  Those of them that
// are a corner of the cell of some point (the nodes the interpolation
// reads) take the status of the nearest such point instead (distance
// squared in degrees, latitude and longitude alike; on a tie the first
// point in scan order): ocean, weight 1, where that point has any ocean
// (a weight above 0), and the node keeps its value; land, weight 0,
// otherwise, and the node is filled as land nodes are.  Their areas stay
// 0, so they add nothing to the fill of their neighbours.  A node counts as
// one some point is nearest to when a point's nearest node lies on its
// meridian (the halo column and the repeat column being the meridians of
// columns nlona - 1 and 1) and row; a node that only points across the
// seam are nearest to (nearest to the halo or the repeat column) takes
// their area and the last one's weight.
void adopt_corners(const Placement& placement, const SearchGrid& grid, double* daa, double* betaa) {
  const std::int64_t nlona = grid.nlona, nlata = grid.nlata;
  const std::int64_t nlono = grid.ocean.nlono, nlato = grid.ocean.nlato;
  const std::int64_t ext = nlona + 1;
  const View1<const double> elo{grid.elon, 0, nlona};
  const View1<const double> ela{grid.elat, 0, nlata + 1};
  const auto column = [nlona](std::int64_t i) { return i == 0 ? nlona - 1 : (i == nlona ? 1 : i); };
  const auto row = [nlata](std::int64_t j) { return j < 1 ? 1 : (j > nlata ? nlata : j); };
  const auto skipped = [&](std::int64_t k) { return grid.skip != nullptr && grid.skip[k] != 0; };
  const bool separable = placement.kind == Placement::Kind::separable;

  // The point's cell and nearest node, or false where it has none.
  struct Where {
    std::int64_t ii, jj, ni, nj;
  };
  const auto where = [&](std::int64_t i, std::int64_t j, Where& w) {
    if (separable) {
      const AxisPlace& c = placement.cols[static_cast<std::size_t>(i + 1)];
      const AxisPlace& r = placement.rows[static_cast<std::size_t>(j + 1)];
      if (c.cell < 0 || r.cell < 0) return false;
      w = Where{c.cell, r.cell, c.near, r.near};
      return true;
    }
    const std::int64_t k = i + j * nlono;
    if (placement.indjj[k] < 1) return false;  // unplaced
    w = Where{placement.indi[k], placement.indj[k], placement.indii[k], placement.indjj[k]};
    return true;
  };

  // A separable placement without points to skip reaches every node of its
  // columns' nearest meridians (directly: not across the seam) and its
  // rows' nearest rows, and a point's corners are those of its column and of
  // its row: the points worth a look are those of a row or a column with a
  // corner not so reached, and those nearest across the seam.  (Any other
  // point has all its corners reached and adds nothing below.)
  const bool product = separable && grid.skip == nullptr;
  std::vector<std::uint8_t> rc, rr, col_ok, row_ok;
  std::vector<std::int64_t> seam_cols, bad_cols;
  if (product) {
    rc.assign(static_cast<std::size_t>(ext), 0);
    rr.assign(static_cast<std::size_t>(nlata + 2), 0);
    for (std::int64_t i = 1; i <= nlono; ++i) {
      const AxisPlace& c = placement.cols[static_cast<std::size_t>(i)];
      if (c.cell < 0) continue;
      if (c.near != 0 && c.near != nlona) {
        rc[static_cast<std::size_t>(c.near)] = 1;
      } else {
        seam_cols.push_back(i - 1);
      }
    }
    for (std::int64_t j = 1; j <= nlato; ++j) rr[static_cast<std::size_t>(row(placement.rows[static_cast<std::size_t>(j)].near))] = 1;
    col_ok.assign(static_cast<std::size_t>(nlono), 1);
    row_ok.assign(static_cast<std::size_t>(nlato), 1);
    for (std::int64_t i = 1; i <= nlono; ++i) {
      const AxisPlace& c = placement.cols[static_cast<std::size_t>(i)];
      if (c.cell < 0) continue;
      const bool ok = rc[static_cast<std::size_t>(column(c.cell))] != 0 && rc[static_cast<std::size_t>(column(c.cell + 1))] != 0;
      col_ok[static_cast<std::size_t>(i - 1)] = ok ? 1 : 0;
      if (!ok) bad_cols.push_back(i - 1);
    }
    bool all = bad_cols.empty();
    for (std::int64_t j = 1; j <= nlato; ++j) {
      const std::int64_t jj = placement.rows[static_cast<std::size_t>(j)].cell;
      const bool ok = rr[static_cast<std::size_t>(row(jj))] != 0 && rr[static_cast<std::size_t>(row(jj + 1))] != 0;
      row_ok[static_cast<std::size_t>(j - 1)] = ok ? 1 : 0;
      all = all && ok;
    }
    if (all && seam_cols.empty()) return;
  }
  // The points of row j (from 0) worth a look, in scan order, to f(i).
  const auto each_in_row = [&](std::int64_t j, bool seam_only, auto&& f) {
    if (!product) {
      for (std::int64_t i = 0; i < nlono; ++i) f(i);
      return;
    }
    if (seam_only) {
      for (const std::int64_t i : seam_cols) f(i);
      return;
    }
    if (row_ok[static_cast<std::size_t>(j)] == 0) {
      for (std::int64_t i = 0; i < nlono; ++i) f(i);
      return;
    }
    for (const std::int64_t i : bad_cols) f(i);
  };

  // A point nearest to the halo column or the repeat column reaches the
  // node of that meridian, column nlona - 1 or 1, but the search summed its
  // area and set its weight in the halo or repeat column, which the
  // meridian's node then overwrote: a node that only such points reach
  // would count as land of no area.  It takes their summed area (in scan
  // order) and the last one's weight, as the search gives a node of its
  // points.  (A node that some point reaches directly keeps what the search
  // gave it.)
  const auto rows = static_cast<std::size_t>(nlata + 2);
  // A separable placement reaches the nodes of the reached columns in the
  // reached rows and no other but across the seam; room for the others.
  const NodeRoom room = product ? NodeRoom(ext, nlata + 2, rc, rr) : NodeRoom(ext, nlata + 2);
  // Per node with room: its state (the bits below) and, once found, the
  // distance of its nearest point.  Zero pages, of which only those written
  // become resident (most of the room of a row no point reaches is never
  // looked at).
  constexpr std::uint8_t reached = 1, found = 2, ocean = 4;
  Arena store(Arena::bytes_for<std::uint8_t>(room.size()) + Arena::bytes_for<double>(room.size()));
  const std::span<std::uint8_t> state = store.take_sparse<std::uint8_t>(room.size());
  const std::span<double> best = store.take_sparse<double>(room.size());
  std::vector<std::uint8_t> across(2 * rows, 0);  // by meridian (1, nlona - 1), then row
  std::vector<double> across_area(2 * rows, 0.0), across_weight(2 * rows, 0.0);
  for (std::int64_t j = 0; j < nlato; ++j) {
    each_in_row(j, true, [&](std::int64_t i) {
      Where w{};
      const std::int64_t k = i + j * nlono;
      if (skipped(k) || !where(i, j, w)) return;
      if (w.ni == 0 || w.ni == nlona) {
        const auto a = static_cast<std::size_t>(w.ni == 0 ? 1 : 0) * rows + static_cast<std::size_t>(row(w.nj));
        across[a] = 1;
        across_area[a] = across_area[a] + grid.ocean.dao[k];
        across_weight[a] = grid.ocean.betao[k];
      } else if (const std::int64_t o = room.at(w.ni, row(w.nj)); o >= 0) {
        state[static_cast<std::size_t>(o)] = reached;
      }
    });
  }
  const View2<double> dsum{daa, 0, nlona, 0, nlata + 1};
  const View2<double> ba{betaa, 0, nlona, 0, nlata + 1};
  bool changed = false;
  for (std::size_t side = 0; side < 2; ++side) {
    const std::int64_t i = side == 0 ? 1 : nlona - 1;
    for (std::int64_t j = 1; j <= nlata; ++j) {
      const std::size_t a = side * rows + static_cast<std::size_t>(j);
      const std::int64_t o = room.at(i, j);
      if (across[a] == 0 || o < 0 || state[static_cast<std::size_t>(o)] != 0) continue;
      dsum(i, j) = across_area[a];
      ba(i, j) = across_weight[a];
      state[static_cast<std::size_t>(o)] = reached;
      changed = true;
    }
  }

  const View2<const double> lon{grid.ocean.lono, 1, nlono, 1, nlato};
  const View2<const double> lat{grid.ocean.lato, 1, nlono, 1, nlato};
  const double far = std::numeric_limits<double>::infinity();
  bool any = false;
  for (std::int64_t j = 0; j < nlato; ++j) {
    each_in_row(j, false, [&](std::int64_t i) {
      Where w{};
      const std::int64_t k = i + j * nlono;
      if (skipped(k) || !where(i, j, w)) return;
      const double x = lon(i + 1, j + 1), y = lat(i + 1, j + 1);
      for (std::int64_t b = 0; b <= 1; ++b) {
        for (std::int64_t a = 0; a <= 1; ++a) {
          const std::int64_t ci = w.ii + a, cj = row(w.jj + b);
          const std::int64_t at = room.at(column(ci), cj);
          if (at < 0) continue;
          const auto o = static_cast<std::size_t>(at);
          if ((state[o] & reached) != 0) continue;
          const double dx = x - elo(ci), dy = y - ela(cj);
          const double d = dx * dx + dy * dy;
          if (d < ((state[o] & found) != 0 ? best[o] : far)) {
            best[o] = d;
            // Ocean (1) where the point has any ocean, land (0) where none:
            // a weight above 0, told from its bits (a weight that is not a
            // number is none, and raises nothing).
            const double b = grid.ocean.betao[k];
            const bool wet = ordered(b) > ordered(0.0) && ordered(b) <= ordered(HUGE_VAL);
            state[o] = static_cast<std::uint8_t>(found | (wet ? ocean : 0));
            any = true;
          }
        }
      }
    });
  }
  if (!any) {
    if (changed) node_halo(dsum, ba, nlona, nlata);
    return;
  }
  room.each(1, nlona - 1, 1, nlata, [&](std::int64_t i, std::int64_t j, std::int64_t at) {
    const std::uint8_t st = state[static_cast<std::size_t>(at)];
    if ((st & found) != 0) ba(i, j) = (st & ocean) != 0 ? 1.0 : 0.0;
  });
  node_halo(dsum, ba, nlona, nlata);
}

}  // namespace peltrix
