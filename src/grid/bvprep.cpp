#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "grid/fillplan.hpp"
#include "grid/grid.hpp"
#include "platform/view.hpp"

namespace peltrix {
namespace {

// Bit patterns of the bounds the quick land fill relies on.
constexpr std::uint64_t tiny_bits = std::bit_cast<std::uint64_t>(bvfill_tiny);
constexpr std::uint64_t one_bits = std::bit_cast<std::uint64_t>(1.0);
constexpr std::uint64_t dmax_bits = std::bit_cast<std::uint64_t>(bvfill_dmax);
constexpr std::uint64_t fmax_bits = std::bit_cast<std::uint64_t>(bvfill_fmax);

// +0.0, or a value in [lo, hi] (lo and hi positive and finite), told by its
// bits: no floating-point operation is made on data that may be anything.
inline bool zero_or_within(double v, std::uint64_t lo, std::uint64_t hi) {
  const std::uint64_t u = std::bit_cast<std::uint64_t>(v);
  return u == 0 || (u - lo) <= (hi - lo);  // a sign bit makes u - lo huge
}

void fillplan_run(fillplan::Entry* fillnode, std::int64_t& nfill, std::int64_t start, std::int64_t length) {
  fillnode[nfill] = start | fillplan::run | ((length - 1) << fillplan::field_shift);
  ++nfill;
}

}  // namespace

// The interpolation weights of every ocean point depend on the geometry only:
// p and q are computed here once, with the very expressions, tests and
// operand order of the interpolation stage of bvintrp, so that the per-record
// entry bvintrpq gets the same bits from them.
void bvprep(const double* elona, const double* elata, std::int64_t nlona, std::int64_t nlata,
            const std::int64_t* indi, const std::int64_t* indj, const double* lono, const double* lato,
            std::int64_t nlono, std::int64_t nlato, const double* betao, const double* betaa, const double* daa,
            BilinearPlan& plan) {
  bool& fillok = plan.fillok;
  bool& sep = plan.sep;
  std::int64_t& nfill = plan.nfill;
  double* pbil = plan.pbil;
  double* qbil = plan.qbil;
  std::int32_t* ioff = plan.ioff;
  std::int32_t* irow = plan.irow;
  fillplan::Entry* fillnode = plan.fillnode;
  double* fillw = plan.fillw;
  fillok = false;
  sep = false;
  nfill = 0;
  plan.obinary = false;
  plan.unit = false;
  plan.width = vector_width();
  if (nlona < 2 || nlata < 1) return;

  const View2<const double> elon{elona, 0, nlona, 0, nlata + 1};
  const View2<const double> elat{elata, 0, nlona, 0, nlata + 1};
  const View2<const double> ba{betaa, 0, nlona, 0, nlata + 1};
  const View2<const double> dsum{daa, 0, nlona, 0, nlata + 1};
  const View2<const std::int64_t> ci{indi, 1, nlono, 1, nlato};
  const View2<const std::int64_t> cj{indj, 1, nlono, 1, nlato};
  const View2<const double> lon{lono, 1, nlono, 1, nlato};
  const View2<const double> lat{lato, 1, nlono, 1, nlato};
  const View2<const double> bo{betao, 1, nlono, 1, nlato};
  const View2<double> pb{pbil, 1, nlono, 1, nlato};
  const View2<double> qb{qbil, 1, nlono, 1, nlato};
  const View2<std::int32_t> off{ioff, 1, nlono, 1, nlato};
  const std::int64_t ext = nlona + 1;  // row length of the extended layout

  // Point (i, j): whether bvintrp interpolates it (column nlono is copied
  // from column 1 and never interpolated), and its p, q, cell column and row.
  struct Cell {
    bool placed;
    double p, q;
    std::int64_t ii, jj;
  };
  auto cell = [&](std::int64_t i, std::int64_t j) {
    const std::int64_t ii = ci(i, j);
    const std::int64_t jj = cj(i, j);
    const double x = lon(i, j);
    const double y = lat(i, j);
    const bool placed = i <= nlono - 1 && ii >= 0 && ii <= nlona - 1 && jj >= 0 && jj <= nlata &&
                        std::islessequal(elat(0, jj), y) && std::isless(y, elat(0, jj + 1)) &&
                        std::islessequal(elon(ii, jj), x) && std::isless(x, elon(ii + 1, jj));
    if (!placed) return Cell{false, 0.0, 0.0, 0, 0};
    const double q = (jj == 0 || jj == nlata) ? 0.0 : (y - elat(ii, jj)) / (elat(ii, jj + 1) - elat(ii, jj));
    const double p = (x - elon(ii, jj)) / (elon(ii + 1, jj) - elon(ii, jj));
    return Cell{true, p, q, ii, jj};
  };

  // A grid whose every point is interpolated, with p and the cell column the
  // same down each column and q and the cell row the same along each row (a
  // regular longitude-latitude grid), keeps them per column and per row.
  sep = nlono >= 2;
  for (std::int64_t i = 1; i <= nlono - 1 && sep; ++i) {
    const Cell c = cell(i, 1);
    sep = c.placed;
    pbil[i - 1] = c.p;
    ioff[i - 1] = static_cast<std::int32_t>(c.ii);
  }
  for (std::int64_t j = 1; j <= nlato && sep; ++j) {
    const Cell c = cell(1, j);
    sep = c.placed;
    qbil[j - 1] = c.q;
    irow[j - 1] = static_cast<std::int32_t>(c.jj * ext);
  }
  // A point whose indices and coordinates are those of its column's first
  // point (for the column) and of its row's first point (for the row), and
  // whose cell corners have the same coordinates as theirs, gives the same
  // test results and the same p and q from the same operands; only the
  // other points are worked out.
  auto same = [](double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); };
  for (std::int64_t j = 1; j <= nlato && sep; ++j) {
    const std::int64_t jj = cj(1, j);
    const double y = lat(1, j);
    for (std::int64_t i = 1; i <= nlono - 1 && sep; ++i) {
      const std::int64_t ii = ci(i, 1);
      const std::int64_t jj1 = cj(i, 1);
      if (ci(i, j) == ii && cj(i, j) == jj && same(lon(i, j), lon(i, 1)) && same(lat(i, j), y) &&
          same(elon(ii, jj), elon(ii, jj1)) && same(elon(ii + 1, jj), elon(ii + 1, jj1)) &&
          same(elat(ii, jj), elat(ci(1, j), jj)) && same(elat(ii, jj + 1), elat(ci(1, j), jj + 1))) {
        continue;
      }
      const Cell c = cell(i, j);
      sep = c.placed && same(c.p, pbil[i - 1]) && same(c.q, qbil[j - 1]) && c.ii == ioff[i - 1] &&
            c.jj * ext == irow[j - 1];
    }
  }

  if (!sep) {
    for (std::int64_t j = 1; j <= nlato; ++j) {
      for (std::int64_t i = 1; i <= nlono; ++i) {
        const Cell c = cell(i, j);
        pb(i, j) = c.p;
        qb(i, j) = c.q;
        off(i, j) = c.placed ? static_cast<std::int32_t>(c.ii + c.jj * ext) : -1;
      }
    }
  }

  // The quick path needs land fill weights in [0, 1] and areas bounded, both
  // either exactly +0 or not tiny, at every node the sweep reads, and ocean
  // weights of bounded magnitude at every point.
  // Whether every node with both weight and area has weight exactly 1.0
  // (the weights of the terms are then left out of the plan).
  bool ok = true;
  bool unit = true;
  for (std::int64_t j = 0; j <= nlata + 1; ++j) {
    for (std::int64_t i = 0; i <= nlona; ++i) {
      ok = ok && zero_or_within(ba(i, j), tiny_bits, one_bits) && zero_or_within(dsum(i, j), tiny_bits, dmax_bits);
      unit = unit && (ba(i, j) == 0.0 || dsum(i, j) == 0.0 || std::bit_cast<std::uint64_t>(ba(i, j)) == one_bits);
    }
  }
  plan.unit = unit;
  const std::int64_t term_values = fillplan::term_values(unit);
  const std::int64_t pair_term_values = fillplan::pair_term_values(unit);
  for (std::int64_t j = 1; j <= nlato && ok; ++j) {
    for (std::int64_t i = 1; i <= nlono; ++i) {
      const std::uint64_t a = std::bit_cast<std::uint64_t>(bo(i, j)) & 0x7fffffffffffffffu;
      ok = ok && a <= fmax_bits;
    }
  }

  // The plan's entries hold offsets into the extended layout in a fixed
  // number of bits, and the offsets of two nodes swept together 32 bits
  // each.
  ok = ok && (nlona + 1) * (nlata + 2) <= std::numeric_limits<std::int32_t>::max() &&
       plan.fillw_room >= (nlona - 1) * nlata;

  // The land fill plan: the nodes of weight other than 1, in sweep order,
  // with their sums of weight times area (which depend on the geometry
  // only), made exactly as the sweep makes them.  With the bounds above no
  // product or sum of these can overflow.  Nodes of weight +0 none of whose
  // nine nodes has both weight and area become +0 whatever their value (the
  // mean is 0 and the own term +0 or -0); neighbours of such nodes in a row
  // are listed as one run.
  nfill = 0;
  std::int64_t nfillw = 0;
  // Offsets of a node's nine from the node, in summing order.
  const std::int64_t nine[9] = {-ext - 1, -ext, -ext + 1, -1, 0, 1, ext - 1, ext, ext + 1};
  if (ok) {
    for (std::int64_t j = 1; j <= nlata; ++j) {
      std::int64_t run_start = 0, run_length = 0;
      // The entry just made, when it is a listed node with terms that no
      // other entry follows yet: the next such node of the row may be swept
      // with it.
      std::int64_t pending = -1, pending_w = 0;
      auto end_run = [&] {
        if (run_length == 0) return;
        fillplan_run(fillnode, nfill, run_start, run_length);
        run_length = 0;
        pending = -1;
      };
      for (std::int64_t i = 1; i <= nlona - 1; ++i) {
        if (ba(i, j) == 1.0) {
          end_run();
          continue;
        }
        // The nodes of the nine with both weight and area; the others add
        // +0 to suma (their weight or area is +0, the other factor finite
        // and not negative), which is +0 without any of them.
        std::int32_t terms = 0;
        int t = 0;
        for (std::int64_t jj = j - 1; jj <= j + 1; ++jj) {
          for (std::int64_t ii = i - 1; ii <= i + 1; ++ii, ++t) {
            if (ba(ii, jj) != 0.0 && dsum(ii, jj) != 0.0) terms |= 1 << t;
          }
        }
        double suma = 0.0;
        if (terms != 0) {
          for (std::int64_t jj = j - 1; jj <= j + 1; ++jj) {
            for (std::int64_t ii = i - 1; ii <= i + 1; ++ii) suma = suma + (ba(ii, jj) * dsum(ii, jj));
          }
        }
        const std::int64_t o = i + j * ext;
        if (suma == 0.0 && std::bit_cast<std::uint64_t>(ba(i, j)) == 0) {
          if (run_length == 0) run_start = o;
          ++run_length;
          if (run_length == fillplan::max_run) end_run();
          continue;
        }
        end_run();
        // Its weights listed too when they leave room for the suma of every
        // node after it.
        fillplan::Entry entry = o | (static_cast<fillplan::Entry>(terms) << fillplan::field_shift);
        const std::int64_t after = (nlata - j) * (nlona - 1) + (nlona - 1 - i);
        const std::int64_t nterms = std::popcount(static_cast<std::uint32_t>(terms));
        if (terms != 0 && pending >= 0 && o - fillplan::offset(fillnode[pending]) >= 2) {
          // With the pending node, which is not one of its nine (so that
          // neither reads a value the other makes): their values side by
          // side, the one with fewer terms given terms of weight and area +0
          // at its own node (a +0 or -0 that leaves a running sum that is
          // not a zero as it is; a zero sum is made again from the nine).
          const fillplan::Entry first = fillnode[pending];
          const std::int64_t npair = std::max<std::int64_t>(nterms, fillplan::terms_of(first));
          if (pending_w + 4 + pair_term_values * npair + after <= plan.fillw_room) {
            double own[2][2 + 2 * 9];  // each node's suma, weight and terms
            std::int64_t at[2][9];     // and the offsets of its terms
            const std::int64_t offsets[2] = {fillplan::offset(first), o};
            const std::uint32_t masks[2] = {fillplan::terms(first), static_cast<std::uint32_t>(terms)};
            own[0][0] = fillw[pending_w];
            own[0][1] = fillw[pending_w + 1];
            own[1][0] = suma;
            own[1][1] = ba(i, j);
            for (int m = 0; m < 2; ++m) {
              int n = 0;
              for (int t = 0; t < 9; ++t) {
                if ((masks[m] & (1u << t)) == 0) continue;
                at[m][n] = offsets[m] + nine[t];
                own[m][2 + 2 * n] = betaa[at[m][n]];
                own[m][3 + 2 * n] = daa[at[m][n]];
                ++n;
              }
              for (; n < npair; ++n) {
                at[m][n] = offsets[m];
                own[m][2 + 2 * n] = 0.0;
                own[m][3 + 2 * n] = 0.0;
              }
            }
            nfillw = pending_w;
            for (int v = 0; v < 2; ++v) {
              fillw[nfillw++] = own[0][v];
              fillw[nfillw++] = own[1][v];
            }
            for (std::int64_t n = 0; n < npair; ++n) {
              for (int v = unit ? 1 : 0; v < 2; ++v) {
                fillw[nfillw++] = own[0][2 + 2 * n + v];
                fillw[nfillw++] = own[1][2 + 2 * n + v];
              }
              fillw[nfillw++] = fillplan::pair_value(
                  {static_cast<std::int32_t>(at[0][n]), static_cast<std::int32_t>(at[1][n])});
            }
            fillnode[pending] = first | fillplan::paired;
            fillnode[nfill++] = entry | fillplan::listed;
            pending = -1;
            continue;
          }
        }
        pending = -1;
        if (nfillw + 2 + term_values * nterms + after <= plan.fillw_room) {
          entry |= fillplan::listed;
          if (terms != 0) {
            pending = nfill;
            pending_w = nfillw;
          }
        }
        fillnode[nfill] = entry;
        ++nfill;
        fillw[nfillw++] = suma;
        if ((entry & fillplan::listed) != 0) {
          fillw[nfillw++] = ba(i, j);
          int k = 0;
          for (std::int64_t jj = j - 1; jj <= j + 1; ++jj) {
            for (std::int64_t ii = i - 1; ii <= i + 1; ++ii, ++k) {
              if ((terms & (1 << k)) == 0) continue;
              if (!unit) fillw[nfillw++] = ba(ii, jj);
              fillw[nfillw++] = dsum(ii, jj);
            }
          }
        }
      }
      end_run();
    }
  }
  fillok = ok;
  if (!ok) return;

  // The order of the ocean rows on the quick path: by the last atmosphere row
  // their cells use (the halo row nlata + 1 is made with row nlata).
  const View1<std::int32_t> need{plan.oneed, 1, nlato};
  const View1<std::int32_t> order{plan.orow, 1, nlato};
  for (std::int64_t j = 1; j <= nlato; ++j) {
    std::int64_t top = 0;
    if (sep) {
      top = irow[j - 1] / ext + 1;
    } else {
      for (std::int64_t i = 1; i <= nlono; ++i) {
        if (off(i, j) >= 0) top = std::max<std::int64_t>(top, off(i, j) / ext + 1);
      }
    }
    need(j) = static_cast<std::int32_t>(std::clamp<std::int64_t>(top, 1, nlata));
  }
  for (std::int64_t j = 1; j <= nlato; ++j) order(j) = static_cast<std::int32_t>(j);
  std::stable_sort(plan.orow, plan.orow + nlato, [&](std::int32_t a, std::int32_t b) { return need(a) < need(b); });

  // Ocean weights of +0.0 and 1.0 only, by pairs of points.
  const std::int64_t pairs = (nlono + 1) / 2;
  bool binary = true;
  for (std::int64_t j = 1; j <= nlato && binary; ++j) {
    std::uint8_t* row = plan.opairs + (j - 1) * pairs;
    std::uint64_t others = 0;  // weights other than +0.0 and 1.0
    for (std::int64_t k = 0; k < pairs; ++k) {
      std::uint32_t two = 0;
      for (std::int64_t m = 0; m < 2 && 2 * k + m < nlono; ++m) {
        const std::uint64_t b = std::bit_cast<std::uint64_t>(bo(2 * k + m + 1, j));
        const std::uint32_t one = b == one_bits ? 1u : 0u;
        two |= one << m;
        others |= (b != 0 && one == 0) ? 1u : 0u;
      }
      row[k] = static_cast<std::uint8_t>(two << 4);
    }
    binary = others == 0;
  }
  plan.obinary = binary;
}

}  // namespace peltrix
