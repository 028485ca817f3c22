#include "grid/remapper.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <span>
#include <utility>
#include <string>
#include <vector>

#include "reference/emptynode.hpp"
#include "reference/fillnode.hpp"
#include "grid/grid.hpp"
#include "platform/arena.hpp"
#include "platform/view.hpp"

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

  // The path of a record holding NaN (see remap_missing): the reference
  // sweep and interpolation of bvintrp, with the record's missing nodes
  // taken as land nodes of weight 0 and missing empty corners as corners
  // without an own value.
  Result missing_bilinear(const double* fa, std::span<double> out) {
    if (limited) refuse("limits are not applied to a record with missing values (NaN)");
    const std::int64_t ext = nlona + 1;
    std::vector<double> e(count(nodes)), own(count(nodes)), b(betaa.begin(), betaa.end());
    std::vector<std::uint8_t> gone(count(nodes));
    // 1. Extension, as bvintrp makes it; a node whose value is NaN is missing.
    for (std::int64_t j = 1; j <= nlata; ++j) {
      for (std::int64_t i = 1; i <= nlona; ++i) e[count(i + j * ext)] = fa[(i - 1) + (j - 1) * nlona];
      e[count(j * ext)] = fa[(nlona - 2) + (j - 1) * nlona];
    }
    for (std::int64_t i = 0; i <= nlona; ++i) {
      e[count(i)] = e[count(i + ext)];
      e[count(i + (nlata + 1) * ext)] = e[count(i + nlata * ext)];
    }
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
    for (std::int64_t j = 1; j <= nlata; ++j) {
      const double* brow[3] = {bs + (j - 1) * ext, bs + j * ext, bs + (j + 1) * ext};
      const double* drow[3] = {ds + (j - 1) * ext, ds + j * ext, ds + (j + 1) * ext};
      double* e0 = e.data() + j * ext;
      const double* erow[3] = {e0 - ext, e0, e0 + ext};
      for (std::int64_t i = 1; i <= nlona - 1; ++i) fill_node(brow, drow, erow, e0, brow[1], i);
      e0[0] = e0[nlona - 1];
      e0[nlona] = e0[1];
    }
    for (std::int64_t i = 0; i <= nlona; ++i) {
      e[count(i)] = e[count(i + ext)];
      e[count(i + (nlata + 1) * ext)] = e[count(i + nlata * ext)];
    }
    // The empty nodes of this record (weight 0 for it, no ocean among its nine).
    const View2<const double> ba{bs, 0, nlona, 0, nlata + 1};
    const View2<const double> dsum{ds, 0, nlona, 0, nlata + 1};
    std::vector<std::uint8_t> empty(count(nodes));
    for (std::int64_t j = 0; j <= nlata + 1; ++j) {
      for (std::int64_t i = 0; i <= nlona; ++i) {
        empty[count(i + j * ext)] = node_empty(ba, dsum, i, j, nlona, nlata) ? 1 : 0;
      }
    }
    // 4. Interpolation, point by point, with the weights of the plan.
    double* fi = conserve ? fieldi.data() : out.data();
    const double* bo = weights();
    for (std::int64_t j = 0; j < nlato; ++j) {
      for (std::int64_t i = 0; i < nlono - 1; ++i) {
        const std::int64_t k = i + j * nlono;
        const std::int64_t cell = plan.sep ? plan.irow[j] + plan.ioff[i] : plan.ioff[k];
        if (cell < 0) {
          fi[k] = 0.0;
          continue;
        }
        const double p = plan.sep ? plan.pbil[i] : plan.pbil[k];
        const double q = plan.sep ? plan.qbil[j] : plan.qbil[k];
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
        fi[k] = (std::isnan(r) && bo[k] == 0.0) ? 0.0 : r;
      }
      fi[nlono - 1 + j * nlono] = fi[j * nlono];
    }
    Result res;
    res.negative_zero = true;
    if (!conserve) return res;
    // The conservation of gridcon over the nodes that keep their amount; a
    // node whose own value is missing, or some point of which is NaN, keeps
    // the bilinear values.
    std::vector<double> botv(count(nodes), 0.0);
    std::vector<std::uint8_t> kept(gone);
    for (std::int64_t k = 0; k < points; ++k) {
      const std::int32_t v = inode[count(k)];
      if (v >= 0 && std::isnan(fi[k])) kept[count(v >> 1)] = 1;
    }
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
    for (std::int64_t k = 0; k < points; ++k) {
      const std::int32_t v = inode[count(k)];
      if (v < 0 || kept[count(v >> 1)]) continue;
      const std::int64_t o = v >> 1;
      botv[count(o)] = botv[count(o)] + ((bw[k] * fi[k]) * da[k]);
    }
    for (std::int64_t j = 0; j < nlato; ++j) {
      for (std::int64_t i = 0; i < nlono - 1; ++i) {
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
        const double val = empty[count(o)] ? own[count(o)] : e[count(o)];
        const double oav = oa[count(o)];
        if (ip && im) {
          out[count(k)] = oav == 0.0 ? bw[k] * fi[k] : ((((val * oav) - botv[count(o)]) / oav) + fi[k]) * bw[k];
        } else {
          out[count(k)] = botv[count(o)] == 0.0 ? 0.0 : (((val * oav) / botv[count(o)]) * fi[k]) * bw[k];
        }
      }
      out[count(nlono - 1 + j * nlono)] = out[count(j * nlono)];
    }
    return res;
  }

  // The record's value (its offset in the record) that node o of the
  // extended layout holds before the fill.
  std::int64_t source(std::int64_t o) const {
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
          const std::int32_t at = itile[count(i == nlono - 1 ? j * nlono : k)];
          const double w = ocean.betao[i == nlono - 1 ? j * nlono : k];
          if (nlono > 1 && at >= 0 && w != 0.0) emit(k, {{at, w}});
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
        for (const std::int64_t n : nine) suma = suma + (b[o + n] * d[o + n]);
        std::map<std::int64_t, double> v;
        if (suma != 0.0) {
          for (const std::int64_t n : nine) {
            const double w = b[o + n] * d[o + n];
            if (w != 0.0) add(v, e[count(o + n)], ((1.0 - own) * w) / suma);
          }
        }
        if (own != 0.0) add(v, e[count(o)], own);
        e[count(o)].assign(v.begin(), v.end());
      }
      e[count(j * ext)] = e[count(j * ext + nlona - 1)];
      e[count(j * ext + nlona)] = e[count(j * ext + 1)];
    }
    for (std::int64_t i = 0; i <= nlona; ++i) {
      e[count(i)] = e[count(i + ext)];
      e[count(i + (nlata + 1) * ext)] = e[count(i + nlata * ext)];
    }
    const View2<const double> ba{b, 0, nlona, 0, nlata + 1};
    const View2<const double> dsum{d, 0, nlona, 0, nlata + 1};
    const double* bo = weights();
    for (std::int64_t j = 0; j < nlato; ++j) {
      for (std::int64_t i = 0; i < nlono; ++i) {
        // The repeat column copies point 1 of its row.
        const std::int64_t k = i + j * nlono;
        const std::int64_t kk = i == nlono - 1 ? j * nlono : k;
        const std::int64_t ii = kk % nlono;
        if (nlono == 1) continue;
        const std::int64_t cell = plan.sep ? plan.irow[j] + plan.ioff[ii] : plan.ioff[kk];
        if (cell < 0) continue;
        const double p = plan.sep ? plan.pbil[ii] : plan.pbil[kk];
        const double q = plan.sep ? plan.qbil[j] : plan.qbil[kk];
        const std::int64_t at[4] = {cell, cell + 1, cell + ext, cell + ext + 1};
        const double w[4] = {(1.0 - p) * (1.0 - q), p * (1.0 - q), q * (1.0 - p), p * q};
        unsigned empty = 0, weighted = 0;
        for (unsigned c = 0; c < 4; ++c) {
          const std::int64_t ci = at[c] % ext, cj = at[c] / ext;
          empty |= (node_empty(ba, dsum, ci, cj, nlona, nlata) ? 1u : 0u) << c;
          weighted |= (w[c] != 0.0 ? 1u : 0u) << c;
        }
        std::map<std::int64_t, double> row;
        if ((weighted & empty) == 0) {
          for (unsigned c = 0; c < 4; ++c) add(row, e[count(at[c])], w[c] * bo[kk]);
        } else if ((weighted & ~empty) != 0) {
          double den = 0.0;
          for (unsigned c = 0; c < 4; ++c) den = den + ((empty >> c & 1u) != 0 ? 0.0 : w[c]);
          for (unsigned c = 0; c < 4; ++c) {
            if ((empty >> c & 1u) == 0) add(row, e[count(at[c])], (w[c] / den) * bo[kk]);
          }
        } else {
          for (unsigned c = 0; c < 4; ++c) {
            if ((empty >> c & 1u) != 0) {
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

Remapper::Result Remapper::remap_missing(std::span<const double> field, std::span<double> out,
                                         std::int64_t& missing) {
  Impl& m = *impl_;
  missing = 0;
  for (const double v : field) missing += std::isnan(v) ? 1 : 0;
  if (missing == 0 || m.tiled) {
    const Result r = remap(field, out);
    // Tiles: land (weight 0) stays 0; an ocean point of a missing node is NaN.
    if (missing != 0) {
      for (std::size_t k = 0; k < out.size(); ++k) {
        if (std::isnan(out[k]) && m.ocean.betao[k] == 0.0) out[k] = 0.0;
      }
    }
    return r;
  }
  if (static_cast<std::int64_t>(field.size()) != record_values() ||
      static_cast<std::int64_t>(out.size()) != ocean_values())
    refuse("a record or an output of the wrong size");
  m.clear_single_column(out);
  return m.missing_bilinear(field.data(), out);
}

Remapper::Triplets Remapper::linear_operator() const { return impl_->linear_operator(); }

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
