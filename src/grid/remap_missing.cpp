/*
 * Remaps a record that holds NaN, and hands a record without any to the ordinary path. Tiles go
 * through the ordinary path too, with NaN on land reset to zero afterwards. For the bilinear
 * method a per-record copy of the node weights is made in which missing nodes count as land, and
 * extension, land fill, search for empty nodes and interpolation run from that copy in this order,
 * since each step reads what the one before left. With conservation, the interpolated field is
 * then corrected node by node, leaving out nodes touched by missing values.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "reference/emptynode.hpp"
#include "grid/engine_parts.hpp"
#include "reference/fillnode.hpp"
#include "grid/remapper.hpp"
#include "platform/view.hpp"

namespace peltrix {
namespace {

using engine::count;
using engine::refuse;

// Lives for one record and owns nothing: it refers to the geometry, which it reads, and to the
// workspace's buffers, which it overwrites. The vectors in the room outlast the record, so each is
// refilled in full before it is read.
struct Missing {
  const Geometry::Impl& g;
  const std::span<double> fieldi;
  Workspace::Impl::MissingRoom& room;
  const std::int64_t nlona = g.nlona, nlata = g.nlata, nlono = g.nlono, nlato = g.nlato, nodes = g.nodes,
                     points = g.points, ncomp = computed_points(g.nlono, g.layout.ncomp);
  const bool tiled = g.spec.tiled, conserve = g.spec.conserve, limited = g.spec.limited;
  const OceanGrid& ocean = g.ocean;
  const BilinearPlan& plan = g.plan;
  const std::span<const double> betaa{g.betaa}, daa{g.daa}, oa{g.oa};
  const std::span<const std::int32_t> itile{g.itile}, inode{g.inode};
  const double* weights() const { return g.weights(); }

  // The path of a record holding NaN (see remap_missing): the reference
  // sweep and interpolation of bvintrp, with the record's missing nodes
  // taken as land nodes of weight 0 and missing empty corners as corners
  // without an own value.
  RemapResult missing_bilinear(const double* fa, std::span<double> out) {
    if (limited) refuse("limits are not applied to a record with missing values (NaN)");
    const std::int64_t ext = nlona + 1;
    std::vector<double>& e = room.e;
    std::vector<double>& own = room.own;
    std::vector<double>& b = room.b;
    std::vector<std::uint8_t>& gone = room.gone;
    std::vector<std::uint8_t>& empty = room.empty;
    e.resize(count(nodes));  // every node written below
    own.resize(count(nodes));
    empty.resize(count(nodes));
    // A copy, because the loop over missing nodes zeroes weights that hold for this record alone;
    // the geometry's betaa must stay intact for the next one.
    b.assign(betaa.begin(), betaa.end());
    gone.assign(count(nodes), 0);
    // 1. Extension, as bvintrp makes it; a node whose value is NaN is missing.
    for (std::int64_t j = 1; j <= nlata; ++j) {
      for (std::int64_t i = 1; i <= nlona; ++i) e[count(i + j * ext)] = fa[(i - 1) + (j - 1) * nlona];
      // Column nlona repeats column 1, so the western neighbour of column 1 is column nlona - 1.
      // With nlona = 5, column 0 takes offset 3 of the row, the value also stored in column 4.
      e[count(j * ext)] = fa[(nlona - 2) + (j - 1) * nlona];
    }
    for (std::int64_t i = 0; i <= nlona; ++i) {
      e[count(i)] = e[count(i + ext)];
      e[count(i + (nlata + 1) * ext)] = e[count(i + nlata * ext)];
    }
    // The value before the fill, NaN included, is saved in own first. The zero put into e matters
    // as much as the zero weight: 0 times NaN is still NaN and would spread through a weighted
    // sum.
    for (std::int64_t o = 0; o < nodes; ++o) {
      own[count(o)] = e[count(o)];
      if (std::isnan(e[count(o)])) {
        gone[count(o)] = 1;
        b[count(o)] = 0.0;
        e[count(o)] = 0.0;
      }
    }
    // 2. Land fill in place, 3. halo rows, as bvintrp.
    const double* bs = b.data();
    const double* ds = daa.data();
    // The order of the sweep affects the result: row j reads row j - 1 already filled and row j +
    // 1 not yet filled. Columns 0 and nlona are renewed at the end of each row, so that the next
    // row sees filled values there too.
    for (std::int64_t j = 1; j <= nlata; ++j) {
      const double* brow[3] = {bs + (j - 1) * ext, bs + j * ext, bs + (j + 1) * ext};
      const double* drow[3] = {ds + (j - 1) * ext, ds + j * ext, ds + (j + 1) * ext};
      double* e0 = e.data() + j * ext;
      const double* erow[3] = {e0 - ext, e0, e0 + ext};
      for (std::int64_t i = 1; i <= nlona - 1; ++i) fill_node(brow, drow, erow, e0, brow[1], i);
      e0[0] = e0[nlona - 1];
      e0[nlona] = e0[1];
    }
    // The halo rows still hold copies from before the fill, and cells at the first and last rows
    // may read them.
    for (std::int64_t i = 0; i <= nlona; ++i) {
      e[count(i)] = e[count(i + ext)];
      e[count(i + (nlata + 1) * ext)] = e[count(i + nlata * ext)];
    }
    // The empty nodes of this record (weight 0 for it, no ocean among its nine).
    const View2<const double> ba{bs, 0, nlona, 0, nlata + 1};
    const View2<const double> dsum{ds, 0, nlona, 0, nlata + 1};
    for (std::int64_t j = 0; j <= nlata + 1; ++j) {
      for (std::int64_t i = 0; i <= nlona; ++i) {
        empty[count(i + j * ext)] = node_empty(ba, dsum, i, j, nlona, nlata) ? 1 : 0;
      }
    }
    // 4. Interpolation, point by point, with the weights of the plan.
    double* fi = conserve ? fieldi.data() : out.data();
    const double* bo = weights();
    for (std::int64_t j = 0; j < nlato; ++j) {
      for (std::int64_t i = 0; i < ncomp; ++i) {
        const std::int64_t k = i + j * nlono;
        const std::int64_t cell = plan.sep ? plan.irow[j] + plan.ioff[i] : plan.ioff[k];
        if (cell < 0) {
          fi[k] = 0.0;
          continue;
        }
        const double p = plan.sep ? plan.pbil[i] : plan.pbil[k];
        const double q = plan.sep ? plan.qbil[j] : plan.qbil[k];
        // Bit c of emp belongs to corner at[c]. With ext = 5 and cell = 7 the corners are 7, 8, 12
        // and 13; if 8 and 13 are empty, emp is 2 + 8 = 10.
        const std::int64_t at[4] = {cell, cell + 1, cell + ext, cell + ext + 1};
        double a[4];
        double ov[4];
        unsigned emp = 0;
        for (unsigned c = 0; c < 4; ++c) {
          a[c] = e[count(at[c])];
          ov[c] = own[count(at[c])];
          emp |= static_cast<unsigned>(empty[count(at[c])]) << c;
        }
        const double r = missing_corner_value(p, q, a, emp, ov) * bo[k];
        // A NaN times a weight of 0 stays NaN, so a point of weight 0 is set to zero explicitly.
        fi[k] = (std::isnan(r) && bo[k] == 0.0) ? 0.0 : r;
      }
      if (ncomp < nlono) fi[nlono - 1 + j * nlono] = fi[j * nlono];
    }
    RemapResult res;
    res.negative_zero = true;
    if (!conserve) return res;
    // The conservation of gridcon over the nodes that keep their amount; a
    // node whose own value is missing, or some point of which is NaN, keeps
    // the bilinear values.
    std::vector<double>& botv = room.botv;
    std::vector<std::uint8_t>& kept = room.kept;
    botv.assign(count(nodes), 0.0);
    kept.assign(gone.begin(), gone.end());
    // The node is inode shifted right by one bit, so 7 means node 3; a negative entry means no
    // node. One NaN point is enough to take its whole node out of the correction, as its sum would
    // be NaN.
    for (std::int64_t k = 0; k < points; ++k) {
      const std::int32_t v = inode[count(k)];
      if (v >= 0 && std::isnan(fi[k])) kept[count(v >> 1)] = 1;
    }
    // Looks for both signs among the filled nodes, halo rows left out; zero counts as positive.
    // The answer selects one formula for the whole record.
    bool ip = false;
    bool im = false;
    for (std::int64_t j = 1; j <= nlata; ++j) {
      for (std::int64_t i = 1; i <= nlona; ++i) {
        if (std::isgreaterequal(e[count(i + j * ext)], 0.0)) {
          ip = true;
        } else {
          im = true;
        }
      }
    }
    const double* da = ocean.dao;
    const double* bw = ocean.betao;
    // Sums weight times value times area over the points of each node, the amount that the
    // bilinear field now gives it.
    for (std::int64_t k = 0; k < points; ++k) {
      const std::int32_t v = inode[count(k)];
      if (v < 0 || kept[count(v >> 1)]) continue;
      const std::int64_t o = v >> 1;
      botv[count(o)] = botv[count(o)] + ((bw[k] * fi[k]) * da[k]);
    }
    for (std::int64_t j = 0; j < nlato; ++j) {
      for (std::int64_t i = 0; i < ncomp; ++i) {
        const std::int64_t k = i + j * nlono;
        const std::int32_t v = inode[count(k)];
        if (v < 0) {
          out[count(k)] = 0.0;
          continue;
        }
        const std::int64_t o = v >> 1;
        if (kept[count(o)]) {
          out[count(k)] = fi[k];
          continue;
        }
        // A missing node has already left through kept, so own is not NaN here.
        const double val = empty[count(o)] ? own[count(o)] : e[count(o)];
        const double oav = oa[count(o)];
        // With val = 2, oav = 4 and botv = 6, the target is 8. Mixed signs add (8 - 6) / 4 = 0.5
        // to each point; a single sign scales by 8 / 6. Sums of mixed signs can cancel to almost
        // nothing, which would make that ratio useless. Both branches guard their divisor against
        // zero.
        if (ip && im) {
          out[count(k)] = oav == 0.0 ? bw[k] * fi[k] : ((((val * oav) - botv[count(o)]) / oav) + fi[k]) * bw[k];
        } else {
          out[count(k)] = botv[count(o)] == 0.0 ? 0.0 : (((val * oav) / botv[count(o)]) * fi[k]) * bw[k];
        }
      }
      if (ncomp < nlono) out[count(nlono - 1 + j * nlono)] = out[count(j * nlono)];
    }
    return res;
  }

};

}  // namespace

// The path of a record holding NaN: see Workspace::remap_missing.
RemapResult Workspace::remap_missing(std::span<const double> field, std::span<double> out, std::int64_t& missing) {
  const Geometry::Impl& g = *geometry_->impl_;
  missing = 0;
  for (const double v : field) missing += std::isnan(v) ? 1 : 0;
  if (missing == 0) return remap(field, out);
  // Must precede the bilinear path, which indexes both buffers through plain offsets.
  if (static_cast<std::int64_t>(field.size()) != g.nlona * g.nlata ||
      static_cast<std::int64_t>(out.size()) != g.layout.out_points)
    refuse("a record or an output of the wrong size");
  RemapResult r;
  if (g.spec.tiled) {
    r = remap(field, out);
    // Tiles: land (weight 0) stays 0; an ocean point of a missing node is NaN.
    const std::span<const std::int32_t> gather{g.layout.gather};
    for (std::size_t k = 0; k < out.size(); ++k) {
      // With a gather list, position k of the output holds grid point gather[k], and betao is
      // indexed by grid point; without one the two coincide.
      const std::size_t src = gather.empty() ? k : static_cast<std::size_t>(gather[k]);
      if (std::isnan(out[k]) && g.ocean.betao[src] == 0.0) out[k] = 0.0;
    }
    return r;
  }
  // With no computed points the loops write nothing and the closing column copy reads out itself,
  // so it needs a defined value.
  if (computed_points(g.nlono, g.layout.ncomp) == 0) std::fill(out.begin(), out.end(), 0.0);
  r = Missing{g, impl_->fieldi, impl_->missing}.missing_bilinear(field.data(), out);
  engine::finish(g.layout, out, out);
  return r;
}

}  // namespace peltrix
