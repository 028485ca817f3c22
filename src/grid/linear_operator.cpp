/*
 * Builds the sparse matrix, as row, column and value triplets, that takes a record of atmosphere
 * values to the ocean points. A tiled geometry gives at most one entry per point; otherwise the
 * land fill is replayed on combinations of record values instead of numbers, and each point then
 * mixes the combinations of its cell's four corners. Entries come out in ascending row order, and
 * the last step relies on that to find a stage row and repeat it for each of the caller's points
 * that takes its value.
 */
#include <cstdint>
#include <map>
#include <span>
#include <utility>
#include <vector>

#include "reference/emptynode.hpp"
#include "grid/engine_parts.hpp"
#include "grid/remapper.hpp"
#include "platform/view.hpp"

namespace peltrix {
namespace {

using engine::count;
using engine::refuse;

// The remapping of a geometry as a matrix (Geometry::linear_operator).
struct Linear {
  // Held by reference, as are the views below, so a Linear must not outlive the geometry it is
  // made from.
  const Geometry::Impl& g;
  const std::int64_t nlona = g.nlona, nlata = g.nlata, nlono = g.nlono, nlato = g.nlato, nodes = g.nodes,
                     points = g.points, ncomp = computed_points(g.nlono, g.layout.ncomp);
  const bool tiled = g.spec.tiled, conserve = g.spec.conserve, limited = g.spec.limited;
  const OceanGrid& ocean = g.ocean;
  const BilinearPlan& plan = g.plan;
  const std::span<const double> betaa{g.betaa}, daa{g.daa}, oa{g.oa};
  const std::span<const std::int32_t> itile{g.itile}, inode{g.inode};
  const double* weights() const { return g.weights(); }

  // The record's value (its offset in the record) that node o of the
  // extended layout holds before the fill.
  std::int64_t source(std::int64_t o) const {
    // Column 0 is a halo holding the record's last column but one, and rows 0 and nlata + 1 repeat
    // the outermost record rows. With nlona = 5, ext is 6: node 7 (i = 1, j = 1) gives offset 0,
    // and node 6 (i = 0, j = 1) gives offset 3.
    const std::int64_t ext = nlona + 1;
    const std::int64_t i = o % ext, j = o / ext;
    const std::int64_t col = i == 0 ? nlona - 2 : i - 1;
    const std::int64_t row = j == 0 ? 0 : (j == nlata + 1 ? nlata - 1 : j - 1);
    return col + row * nlona;
  }

  using Combination = std::vector<std::pair<std::int64_t, double>>;

  static void add(std::map<std::int64_t, double>& to, const Combination& c, double w) {
    for (const auto& [k, v] : c) to[k] += w * v;
  }

  Triplets linear_operator() const {
    if (conserve || limited)
      refuse("the conservation and the limits are not linear in the field (the correction divides by the field's "
             "own integral, the limits clip it): only \" TILE\", \"BILIN\" and \" WIND\" have weights");
    Triplets t;
    auto emit = [&](std::int64_t k, const std::map<std::int64_t, double>& row) {
      // The map merges terms that reach the same record value by different routes and hands them
      // over in column order.
      for (const auto& [c, v] : row) {
        if (v == 0.0) continue;
        t.row.push_back(k);
        t.col.push_back(c);
        t.value.push_back(v);
      }
    };
    if (tiled) {
      for (std::int64_t j = 0; j < nlato; ++j) {
        for (std::int64_t i = 0; i < nlono; ++i) {
          const std::int64_t k = i + j * nlono;
          const bool repeat = ncomp < nlono && i == nlono - 1;
          // A repeat column takes both the tile and the weight of its row's first point.
          const std::int32_t at = itile[count(repeat ? j * nlono : k)];
          const double w = ocean.betao[repeat ? j * nlono : k];
          if (ncomp > 0 && at >= 0 && w != 0.0) emit(k, {{at, w}});
        }
      }
      return t;
    }
    // The land fill, followed symbolically: every node's value as a
    // combination of the record's values.
    const std::int64_t ext = nlona + 1;
    std::vector<Combination> e(count(nodes));
    for (std::int64_t o = 0; o < nodes; ++o) e[count(o)] = {{source(o), 1.0}};
    const double* b = betaa.data();
    const double* d = daa.data();
    const std::int64_t nine[9] = {-ext - 1, -ext, -ext + 1, -1, 0, 1, ext - 1, ext, ext + 1};
    for (std::int64_t j = 1; j <= nlata; ++j) {
      for (std::int64_t i = 1; i <= nlona - 1; ++i) {
        const std::int64_t o = i + j * ext;
        const double own = b[o];
        if (own == 1.0) continue;  // (1 - 1) xf + 1 e is e
        double suma = 0.0;
        // Earlier nodes of the scan already hold their filled combinations here, so the order of
        // the loops is part of the result.
        for (const std::int64_t n : nine) suma = suma + (b[o + n] * d[o + n]);
        std::map<std::int64_t, double> v;
        if (suma != 0.0) {
          for (const std::int64_t n : nine) {
            const double w = b[o + n] * d[o + n];
            // With own = 0.25, a neighbour holding half of suma enters with 0.75 * 0.5 = 0.375.
            if (w != 0.0) add(v, e[count(o + n)], ((1.0 - own) * w) / suma);
          }
        }
        if (own != 0.0) add(v, e[count(o)], own);
        // Assigned only once v is complete, since the node's own old combination is among the nine
        // terms.
        e[count(o)].assign(v.begin(), v.end());
      }
      // The halo columns are renewed before the next row, whose first and last nodes read them as
      // neighbours.
      e[count(j * ext)] = e[count(j * ext + nlona - 1)];
      e[count(j * ext + nlona)] = e[count(j * ext + 1)];
    }
    // The halo rows follow only after the whole scan; until then rows 1 and nlata see the unfilled
    // values there.
    for (std::int64_t i = 0; i <= nlona; ++i) {
      e[count(i)] = e[count(i + ext)];
      e[count(i + (nlata + 1) * ext)] = e[count(i + nlata * ext)];
    }
    const View2<const double> ba{b, 0, nlona, 0, nlata + 1};
    const View2<const double> dsum{d, 0, nlona, 0, nlata + 1};
    const double* bo = weights();
    for (std::int64_t j = 0; j < nlato; ++j) {
      for (std::int64_t i = 0; i < nlono; ++i) {
        // A repeat column copies point 1 of its row.
        const std::int64_t k = i + j * nlono;
        const std::int64_t kk = ncomp < nlono && i == nlono - 1 ? j * nlono : k;
        const std::int64_t ii = kk % nlono;
        if (ncomp == 0) continue;
        const std::int64_t cell = plan.sep ? plan.irow[j] + plan.ioff[ii] : plan.ioff[kk];
        // A point without a cell gets no entries, so its row is empty.
        if (cell < 0) continue;
        const double p = plan.sep ? plan.pbil[ii] : plan.pbil[kk];
        const double q = plan.sep ? plan.qbil[j] : plan.qbil[kk];
        const std::int64_t at[4] = {cell, cell + 1, cell + ext, cell + ext + 1};
        // For p = 0.25 and q = 0.5 the weights are 0.375, 0.125, 0.375 and 0.125.
        const double w[4] = {(1.0 - p) * (1.0 - q), p * (1.0 - q), q * (1.0 - p), p * q};
        unsigned empty = 0, weighted = 0;
        for (unsigned c = 0; c < 4; ++c) {
          const std::int64_t ci = at[c] % ext, cj = at[c] / ext;
          empty |= (node_empty(ba, dsum, ci, cj, nlona, nlata) ? 1u : 0u) << c;
          weighted |= (w[c] != 0.0 ? 1u : 0u) << c;
        }
        std::map<std::int64_t, double> row;
        // An empty corner matters only if it carries weight: with p = 0, corners 1 and 3 may be
        // empty and the plain weights still hold.
        if ((weighted & empty) == 0) {
          for (unsigned c = 0; c < 4; ++c) add(row, e[count(at[c])], w[c] * bo[kk]);
        } else if ((weighted & ~empty) != 0) {
          // The remaining corners are scaled to sum to one again: if only corner 1 of the weights
          // 0.375, 0.125, 0.375, 0.125 is empty, den is 0.875.
          double den = 0.0;
          for (unsigned c = 0; c < 4; ++c) den = den + ((empty >> c & 1u) != 0 ? 0.0 : w[c]);
          for (unsigned c = 0; c < 4; ++c) {
            if ((empty >> c & 1u) == 0) add(row, e[count(at[c])], (w[c] / den) * bo[kk]);
          }
        } else {
          for (unsigned c = 0; c < 4; ++c) {
            if ((empty >> c & 1u) != 0) {
              // Every corner with weight is empty, so the record's values from before the fill are
              // used.
              add(row, {{source(at[c]), 1.0}}, w[c] * bo[kk]);
            } else {
              add(row, e[count(at[c])], w[c] * bo[kk]);
            }
          }
        }
        emit(k, row);
      }
    }
    return t;
  }

};

}  // namespace

// Rows of the stages' points, then those of the caller's: a copy takes the
// row of the point whose value it takes.
Triplets Geometry::linear_operator() const {
  Triplets t = Linear{*impl_}.linear_operator();
  const engine::OceanLayout& l = impl_->layout;
  if (l.gather.empty()) return t;
  // Running sums of the entries per row: rows 0, 0, 2 of three points give 0, 2, 2, 3, so row r
  // lies in [start[r], start[r + 1]).
  std::vector<std::size_t> start(count(impl_->points) + 1, 0);
  for (const std::int64_t r : t.row) ++start[count(r) + 1];
  for (std::size_t k = 1; k < start.size(); ++k) start[k] += start[k - 1];
  Triplets u;
  for (std::int64_t k = 0; k < l.out_points; ++k) {
    const auto src = static_cast<std::size_t>(l.gather[count(k)]);
    for (std::size_t e = start[src]; e < start[src + 1]; ++e) {
      u.row.push_back(k);
      u.col.push_back(t.col[e]);
      u.value.push_back(t.value[e]);
    }
  }
  return u;
}

}  // namespace peltrix
