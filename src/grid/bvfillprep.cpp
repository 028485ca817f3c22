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

// The rest of the plan of bvprep, once the cells are known (plan.sep, and
// irow or ioff): whether the quick path may be taken, the land fill plan,
// the order of the ocean rows and the ocean weights by pairs.
void bvfillprep(std::int64_t nlona, std::int64_t nlata, std::int64_t nlono, std::int64_t nlato, const double* betao,
                const double* betaa, const double* daa, BilinearPlan& plan) {
  bool& fillok = plan.fillok;
  const bool sep = plan.sep;
  std::int64_t& nfill = plan.nfill;
  const std::int32_t* irow = plan.irow;
  fillplan::Entry* fillnode = plan.fillnode;
  double* fillw = plan.fillw;
  fillok = false;
  nfill = 0;
  plan.obinary = false;
  plan.unit = false;
  if (nlona < 2 || nlata < 1) return;

  const View2<const double> ba{betaa, 0, nlona, 0, nlata + 1};
  const View2<const double> dsum{daa, 0, nlona, 0, nlata + 1};
  const View2<const double> bo{betao, 1, nlono, 1, nlato};
  const View2<const std::int32_t> off{plan.ioff, 1, nlono, 1, nlato};
  const std::int64_t ext = nlona + 1;  // row length of the extended layout

  // The quick path needs land fill weights in [0, 1] and areas bounded, both
  // either exactly +0 or not tiny, at every node the sweep reads, and ocean
  // weights of bounded magnitude at every point.
  // Whether every node with both weight and area has weight exactly 1.0
  // (the weights of the terms are then left out of the plan).
  // (Whole arrays, by the bits of their values, without a branch on them.)
  unsigned bad = 0;
  unsigned other = 0;  // a node with weight and area and a weight other than 1.0
  for (std::int64_t l = 0; l < (nlona + 1) * (nlata + 2); ++l) {
    const std::uint64_t b = std::bit_cast<std::uint64_t>(betaa[l]);
    const std::uint64_t d = std::bit_cast<std::uint64_t>(daa[l]);
    bad |= static_cast<unsigned>(!zero_or_within(betaa[l], tiny_bits, one_bits)) |
           static_cast<unsigned>(!zero_or_within(daa[l], tiny_bits, dmax_bits));
    // A zero of either sign has no bits but the sign bit.
    other |= static_cast<unsigned>((b << 1) != 0) & static_cast<unsigned>((d << 1) != 0) &
             static_cast<unsigned>(b != one_bits);
  }
  for (std::int64_t k = 0; k < nlono * nlato; ++k) {
    const std::uint64_t a = std::bit_cast<std::uint64_t>(betao[k]) & 0x7fffffffffffffffu;
    bad |= static_cast<unsigned>(a > fmax_bits);
  }
  bool ok = bad == 0;
  const bool unit = other == 0;
  plan.unit = unit;
  const std::int64_t term_values = fillplan::term_values(unit);
  const std::int64_t pair_term_values = fillplan::pair_term_values(unit);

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
        // (By their bits: a zero of either sign has no bit but the sign.)
        std::uint32_t has = 0;
        int t = 0;
        for (std::int64_t jj = j - 1; jj <= j + 1; ++jj) {
          for (std::int64_t ii = i - 1; ii <= i + 1; ++ii, ++t) {
            const std::uint64_t b = std::bit_cast<std::uint64_t>(ba(ii, jj)) << 1;
            const std::uint64_t d = std::bit_cast<std::uint64_t>(dsum(ii, jj)) << 1;
            has |= (static_cast<std::uint32_t>(b != 0) & static_cast<std::uint32_t>(d != 0)) << t;
          }
        }
        const auto terms = static_cast<std::int32_t>(has);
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
    unsigned others = 0;  // weights other than +0.0 and 1.0
    const double* b_row = &bo(1, j);
    auto weight = [&](std::int64_t i, unsigned shift) {
      const std::uint64_t b = std::bit_cast<std::uint64_t>(b_row[i]);
      const unsigned one = b == one_bits ? 1u : 0u;
      others |= static_cast<unsigned>(b != 0) & (one ^ 1u);
      return one << shift;
    };
    std::int64_t k = 0;
    for (; 2 * k + 1 < nlono; ++k) row[k] = static_cast<std::uint8_t>((weight(2 * k, 0) | weight(2 * k + 1, 1)) << 4);
    if (2 * k < nlono) row[k] = static_cast<std::uint8_t>(weight(2 * k, 0) << 4);
    binary = others == 0;
  }
  plan.obinary = binary;
}

}  // namespace peltrix
