#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "kernels/fillplan.hpp"
#include "grid/grid.hpp"
#include "platform/simd.hpp"
#include "platform/view.hpp"

#if PELTRIX_AVX2
#include <immintrin.h>
#endif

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
  return static_cast<bool>(static_cast<unsigned>(u == 0) | static_cast<unsigned>((u - lo) <= (hi - lo)));  // a sign bit makes u - lo huge
}

// What the plan needs of n (at most 64) nodes of a row, weights b and areas
// d: one bit per node in `has` (both weight and area), `one` (weight
// exactly 1.0) and `zero` (weight +0.0); `bad` tells a weight or an area
// outside the quick path's bounds, `other` a node with both weight and area
// whose weight is not 1.0.
struct NodeWord {
  std::uint64_t has = 0, one = 0, zero = 0;
  bool bad = false, other = false;
};

NodeWord scan_nodes(const double* b_row, const double* d_row, std::int64_t n) {
  NodeWord w;
  unsigned bad = 0, other = 0;
  for (std::int64_t k = 0; k < n; ++k) {
    const std::uint64_t b = std::bit_cast<std::uint64_t>(b_row[k]);
    const std::uint64_t d = std::bit_cast<std::uint64_t>(d_row[k]);
    bad |= static_cast<unsigned>(!zero_or_within(b_row[k], tiny_bits, one_bits)) |
           static_cast<unsigned>(!zero_or_within(d_row[k], tiny_bits, dmax_bits));
    // A zero of either sign has no bits but the sign bit.
    const std::uint64_t has = static_cast<std::uint64_t>((b << 1) != 0) & static_cast<std::uint64_t>((d << 1) != 0);
    const std::uint64_t one = static_cast<std::uint64_t>(b == one_bits);
    other |= static_cast<unsigned>(has & (one ^ 1u));
    w.has |= has << k;
    w.one |= one << k;
    w.zero |= static_cast<std::uint64_t>(b == 0) << k;
  }
  w.bad = bad != 0;
  w.other = other != 0;
  return w;
}

#if PELTRIX_AVX2
// The same four nodes at a time on processors with 256-bit integer
// operations (the unsigned comparisons as signed ones of the values with
// their sign bits flipped).
__attribute__((target("avx2"))) NodeWord scan_nodes_wide(const double* b_row, const double* d_row, std::int64_t n) {
  const __m256i sign = _mm256_set1_epi64x(static_cast<long long>(0x8000000000000000u));
  const __m256i zero = _mm256_setzero_si256();
  const __m256i tiny = _mm256_set1_epi64x(static_cast<long long>(tiny_bits));
  const __m256i one = _mm256_set1_epi64x(static_cast<long long>(one_bits));
  const __m256i b_span = _mm256_set1_epi64x(static_cast<long long>((one_bits - tiny_bits) ^ 0x8000000000000000u));
  const __m256i d_span = _mm256_set1_epi64x(static_cast<long long>((dmax_bits - tiny_bits) ^ 0x8000000000000000u));
  __m256i bad = zero, other = zero;
  NodeWord w;
  std::int64_t k = 0;
  for (; k + 3 < n; k += 4) {
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b_row + k));
    const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d_row + k));
    // Not +0 and not in [tiny, tiny + span].
    const __m256i b_above = _mm256_cmpgt_epi64(_mm256_xor_si256(_mm256_sub_epi64(b, tiny), sign), b_span);
    const __m256i d_above = _mm256_cmpgt_epi64(_mm256_xor_si256(_mm256_sub_epi64(d, tiny), sign), d_span);
    bad = _mm256_or_si256(bad, _mm256_or_si256(_mm256_andnot_si256(_mm256_cmpeq_epi64(b, zero), b_above),
                                               _mm256_andnot_si256(_mm256_cmpeq_epi64(d, zero), d_above)));
    const __m256i has = _mm256_andnot_si256(
        _mm256_or_si256(_mm256_cmpeq_epi64(_mm256_slli_epi64(b, 1), zero), _mm256_cmpeq_epi64(_mm256_slli_epi64(d, 1), zero)),
        _mm256_set1_epi64x(-1));
    const __m256i is_one = _mm256_cmpeq_epi64(b, one);
    other = _mm256_or_si256(other, _mm256_andnot_si256(is_one, has));
    w.has |= static_cast<std::uint64_t>(_mm256_movemask_pd(_mm256_castsi256_pd(has))) << k;
    w.one |= static_cast<std::uint64_t>(_mm256_movemask_pd(_mm256_castsi256_pd(is_one))) << k;
    w.zero |= static_cast<std::uint64_t>(_mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpeq_epi64(b, zero)))) << k;
  }
  w.bad = !_mm256_testz_si256(bad, bad);
  w.other = !_mm256_testz_si256(other, other);
  if (k < n) {  // (a shift by all 64 bits of a whole word is undefined)
    const NodeWord rest = scan_nodes(b_row + k, d_row + k, n - k);
    w.has |= rest.has << k;
    w.one |= rest.one << k;
    w.zero |= rest.zero << k;
    w.bad = w.bad || rest.bad;
    w.other = w.other || rest.other;
  }
  return w;
}
#endif

// The ocean weights of a row of n points: their bits by pairs (16 times
// the number whose bit 0 tells that the first weight of the pair is 1.0,
// bit 1 the second's) into `pairs`; whether some weight lies beyond the
// quick path's bound (`bad`) and some is neither +0.0 nor 1.0 (`others`).
struct WeightRow {
  bool bad = false, others = false;
};

WeightRow scan_weights(const double* b_row, std::int64_t n, std::uint8_t* pairs) {
  unsigned bad = 0, others = 0;
  auto weight = [&](std::int64_t i, unsigned shift) {
    const std::uint64_t b = std::bit_cast<std::uint64_t>(b_row[i]);
    bad |= static_cast<unsigned>((b & 0x7fffffffffffffffu) > fmax_bits);
    const unsigned one = b == one_bits ? 1u : 0u;
    others |= static_cast<unsigned>(b != 0) & (one ^ 1u);
    return one << shift;
  };
  std::int64_t k = 0;
  for (; 2 * k + 1 < n; ++k) pairs[k] = static_cast<std::uint8_t>((weight(2 * k, 0) | weight(2 * k + 1, 1)) << 4);
  if (2 * k < n) pairs[k] = static_cast<std::uint8_t>(weight(2 * k, 0) << 4);
  return WeightRow{bad != 0, others != 0};
}

#if PELTRIX_AVX2
// The same four points (two pairs) at a time.
__attribute__((target("avx2"))) WeightRow scan_weights_wide(const double* b_row, std::int64_t n, std::uint8_t* pairs) {
  const __m256i magnitude = _mm256_set1_epi64x(0x7fffffffffffffff);
  const __m256i bound = _mm256_set1_epi64x(static_cast<long long>(fmax_bits));
  const __m256i one = _mm256_set1_epi64x(static_cast<long long>(one_bits));
  const __m256i zero = _mm256_setzero_si256();
  __m256i bad = zero, others = zero;
  std::int64_t i = 0;
  for (; i + 3 < n; i += 4) {
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b_row + i));
    // Magnitudes have no sign bit: the signed comparison is the unsigned one.
    bad = _mm256_or_si256(bad, _mm256_cmpgt_epi64(_mm256_and_si256(b, magnitude), bound));
    const __m256i is_one = _mm256_cmpeq_epi64(b, one);
    others = _mm256_or_si256(others, _mm256_andnot_si256(_mm256_or_si256(is_one, _mm256_cmpeq_epi64(b, zero)),
                                                         _mm256_set1_epi64x(-1)));
    const unsigned bits = static_cast<unsigned>(_mm256_movemask_pd(_mm256_castsi256_pd(is_one)));
    pairs[i / 2] = static_cast<std::uint8_t>((bits & 3u) << 4);
    pairs[i / 2 + 1] = static_cast<std::uint8_t>((bits >> 2) << 4);
  }
  const WeightRow rest = scan_weights(b_row + i, n - i, pairs + i / 2);
  return WeightRow{rest.bad || !_mm256_testz_si256(bad, bad), rest.others || !_mm256_testz_si256(others, others)};
}
#endif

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
  // The same scan marks, one bit per node of each row, the nodes with both
  // weight and area (`weighted`) and those of weight exactly 1.0 (`whole`),
  // which the plan below looks up instead of the weights themselves.
  const std::int64_t words = ext / 64 + 2;  // per row, one spare word
  std::vector<std::uint64_t> weighted(static_cast<std::size_t>(words * (nlata + 2)), 0);
  std::vector<std::uint64_t> whole(weighted.size(), 0);
  std::vector<std::uint64_t> plus_zero(weighted.size(), 0);  // weight +0.0
  unsigned bad = 0;
  unsigned other = 0;  // a node with weight and area and a weight other than 1.0
#if PELTRIX_AVX2
  const bool wide = vector_width() >= 4;
#endif
  for (std::int64_t j = 0; j <= nlata + 1; ++j) {
    std::uint64_t* w_row = weighted.data() + j * words;
    std::uint64_t* u_row = whole.data() + j * words;
    std::uint64_t* z_row = plus_zero.data() + j * words;
    const double* b_row = &ba(0, j);
    const double* d_row = &dsum(0, j);
    // Sixty-four nodes a word.
    for (std::int64_t first = 0; first <= nlona; first += 64) {
      const std::int64_t n = std::min<std::int64_t>(64, nlona + 1 - first);
#if PELTRIX_AVX2
      const NodeWord nw = wide ? scan_nodes_wide(b_row + first, d_row + first, n)
                               : scan_nodes(b_row + first, d_row + first, n);
#else
      const NodeWord nw = scan_nodes(b_row + first, d_row + first, n);
#endif
      bad |= static_cast<unsigned>(nw.bad);
      other |= static_cast<unsigned>(nw.other);
      w_row[first >> 6] = nw.has;
      u_row[first >> 6] = nw.one;
      z_row[first >> 6] = nw.zero;
    }
  }
  // Three bits of a row's marks from column c on.
  auto three = [](const std::uint64_t* row, std::int64_t c) -> std::uint32_t {
    const std::int64_t s = c & 63;
    std::uint64_t v = row[c >> 6] >> s;
    if (s > 61) v |= row[(c >> 6) + 1] << (64 - s);
    return static_cast<std::uint32_t>(v & 7u);
  };
  // The first column from c on (at most `last` + 1) whose node is not of
  // weight 1.0.
  auto next_partial = [&](const std::uint64_t* row, std::int64_t c, std::int64_t last) {
    while (c <= last) {
      const std::uint64_t ones = ~row[c >> 6] >> (c & 63);
      if (ones != 0) return std::min(last + 1, c + std::countr_zero(ones));
      c = (c | 63) + 1;
    }
    return last + 1;
  };

  // Ocean weights: of bounded magnitude at every point; whether every one
  // is +0.0 or 1.0 (the interpolation then takes them from bits), and those
  // bits by pairs of points.
  const std::int64_t pairs = (nlono + 1) / 2;
  unsigned others = 0;  // weights other than +0.0 and 1.0
  for (std::int64_t j = 1; j <= nlato; ++j) {
    std::uint8_t* row = plan.opairs + (j - 1) * pairs;
#if PELTRIX_AVX2
    const WeightRow w = wide ? scan_weights_wide(&bo(1, j), nlono, row) : scan_weights(&bo(1, j), nlono, row);
#else
    const WeightRow w = scan_weights(&bo(1, j), nlono, row);
#endif
    bad |= static_cast<unsigned>(w.bad);
    others |= static_cast<unsigned>(w.others);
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
    std::vector<std::uint64_t> quiet(static_cast<std::size_t>(words));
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
      const std::uint64_t* w_south = weighted.data() + (j - 1) * words;
      const std::uint64_t* u_row = whole.data() + j * words;
      // The nodes of the row that become +0 in a run: of weight +0 with no
      // node of their nine that has both weight and area (their suma is
      // then +0, as the sweep makes it).
      const std::uint64_t* z_row = plus_zero.data() + j * words;
      for (std::int64_t w = 0; w < words - 1; ++w) {
        const std::uint64_t* n = w_south + w;
        const std::uint64_t near = n[0] | n[words] | n[2 * words];
        const std::uint64_t before = w > 0 ? (n[-1] | n[words - 1] | n[2 * words - 1]) >> 63 : 0;
        const std::uint64_t after = (n[1] | n[words + 1] | n[2 * words + 1]) << 63;
        const std::uint64_t spread = near | (near << 1) | before | (near >> 1) | after;
        quiet[static_cast<std::size_t>(w)] = z_row[w] & ~spread;
      }
      for (std::int64_t i = 1; i <= nlona - 1; ++i) {
        // Nodes of weight 1.0 keep their values: passed over.
        if (const std::int64_t next = next_partial(u_row, i, nlona - 1); next != i) {
          end_run();
          i = next - 1;
          continue;
        }
        // A stretch of nodes that become +0 joins the run, which is cut
        // at the longest a run may be.
        if ((quiet[static_cast<std::size_t>(i >> 6)] >> (i & 63) & 1u) != 0) {
          // Its end: the first node from i on that is not quiet (or the
          // row's end).
          std::int64_t k = i;
          for (;;) {
            const std::uint64_t rest = ~quiet[static_cast<std::size_t>(k >> 6)] >> (k & 63);
            if (rest != 0) {
              k += std::countr_zero(rest);
              break;
            }
            k = (k | 63) + 1;
          }
          k = std::min(k, nlona);
          for (std::int64_t at = i; at < k;) {
            if (run_length == 0) run_start = at + j * ext;
            const std::int64_t take = std::min(k - at, fillplan::max_run - run_length);
            run_length += take;
            at += take;
            if (run_length == fillplan::max_run) end_run();
          }
          i = k - 1;
          continue;
        }
        // The nodes of the nine with both weight and area; the others add
        // +0 to suma (their weight or area is +0, the other factor finite
        // and not negative), which is +0 without any of them.
        const auto terms = static_cast<std::int32_t>(three(w_south, i - 1) | (three(w_south + words, i - 1) << 3) |
                                                     (three(w_south + 2 * words, i - 1) << 6));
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

  plan.obinary = others == 0;
}

}  // namespace peltrix
