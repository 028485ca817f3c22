#include <array>
#include <bit>
#include <cmath>
#include <cstring>

#include "platform/fault.hpp"
#include "platform/view.hpp"
#include "records/records.hpp"

namespace peltrix {
namespace {

// A value that is not a number, told by its bits: no floating-point
// operation (not even a quiet comparison) is made on it.
inline bool not_a_number(double v) {
  std::uint64_t b;
  std::memcpy(&b, &v, 8);
  return (b & 0x7fffffffffffffffu) > 0x7ff0000000000000u;
}

// The same from the two 32-bit halves of the bits, for loops that run on
// packed 32-bit operations.
inline bool not_a_number_halves(double v) {
  const std::uint64_t b = std::bit_cast<std::uint64_t>(v);
  const auto hi = static_cast<std::uint32_t>(b >> 32) & 0x7fffffffu;
  const auto lo = static_cast<std::uint32_t>(b);
  return hi > 0x7ff00000u || (hi == 0x7ff00000u && lo != 0u);
}

inline bool finite(double v) {
  std::uint64_t b;
  std::memcpy(&b, &v, 8);
  return (b & 0x7ff0000000000000u) != 0x7ff0000000000000u;
}

// The smallest and the largest value of x(1..n), starting from lo and hi; a
// value that is not a number is passed over.  Four independent running
// bounds (a sequential chain of comparisons is several times slower), then
// combined.  Equal values have equal bits, but for the two zeros: when a
// bound is zero it is taken from the first zero of the field, as one
// running bound would have kept it.
void bounds(const double* x, std::int64_t n, double& lo, double& hi) {
  double l[4] = {lo, lo, lo, lo}, h[4] = {hi, hi, hi, hi};
  std::int64_t i = 0;
  for (; i + 4 <= n; i += 4) {
    for (int k = 0; k < 4; ++k) {
      const double v = x[i + k];
      const bool skip = not_a_number(v);
      // Plain comparisons: a NaN never reaches them.
      const double a = skip ? l[k] : v;
      const double b = skip ? h[k] : v;
      l[k] = a < l[k] ? a : l[k];
      h[k] = b > h[k] ? b : h[k];
    }
  }
  for (int k = 0; i < n; ++i, ++k) {
    const double v = x[i];
    if (not_a_number(v)) continue;
    l[k] = v < l[k] ? v : l[k];
    h[k] = v > h[k] ? v : h[k];
  }
  lo = l[0];
  hi = h[0];
  for (int k = 1; k < 4; ++k) {
    lo = l[k] < lo ? l[k] : lo;
    hi = h[k] > hi ? h[k] : hi;
  }
  if (lo == 0.0 || hi == 0.0) {
    for (std::int64_t j = 0; j < n; ++j) {
      const double v = x[j];
      if (!not_a_number(v) && v == 0.0) {
        if (lo == 0.0) lo = v;
        if (hi == 0.0) hi = v;
        break;
      }
    }
  }
}

// The value standing for a constant field: of xmin and xmax, the one nearer
// zero.
double representative(double xmin, double xmax) {
  if (std::isgreaterequal(xmin, 0.0) && std::isgreaterequal(xmax, 0.0)) return xmin;
  if (std::islessequal(xmin, 0.0) && std::islessequal(xmax, 0.0)) return xmax;
  return std::isgreaterequal(std::fabs(xmax), std::fabs(xmin)) ? xmin : xmax;
}

// x(k) = code(k) * step + xmin, then xmax itself when within half a step of
// it.  With finite bounds every value is finite and the plain comparison is
// safe; otherwise the quiet one keeps a NaN bound from trapping.
void dequantise(double* x, const std::int64_t* c, std::int64_t m, double step, double half, double xmin,
                double xmax, bool bounds_finite, bool small_codes) {
  if (bounds_finite && small_codes) {
    // Codes below 2^30 convert exactly through 32 bits, which packed
    // conversions handle.
    for (std::int64_t k = 0; k < m; ++k) {
      double v = static_cast<double>(static_cast<std::int32_t>(c[k])) * step + xmin;
      x[k] = std::fabs(v - xmax) < half ? xmax : v;
    }
  } else if (bounds_finite) {
    for (std::int64_t k = 0; k < m; ++k) {
      double v = static_cast<double>(c[k]) * step + xmin;
      x[k] = std::fabs(v - xmax) < half ? xmax : v;
    }
  } else {
    for (std::int64_t k = 0; k < m; ++k) {
      double v = static_cast<double>(c[k]) * step + xmin;
      x[k] = std::isless(std::fabs(v - xmax), half) ? xmax : v;
    }
  }
}

}  // namespace

Faulted pactol(std::span<double> x, std::span<std::int64_t> ix, std::span<std::int64_t> ixpak, std::int64_t nwds,
               std::int64_t nbits, double& xmin, double& xmax, std::int64_t kind) {
  if (nbits > 32) return closing_fault("PACTOL", -1);
  if (nbits <= 1) return closing_fault("PACTOL", -2);
  const std::int64_t largest = (std::int64_t{1} << (nbits < 31 ? nbits : 31)) - 1;
  const double biggest = static_cast<double>(largest);
  const std::int64_t npack64 = 2 * (32 / nbits);
  const bool small_codes = nbits <= 30;

  if (nwds > 0) {
    View1<double> xv{x.data(), 1, static_cast<std::int64_t>(x.size())};
    View1<std::int64_t> pak{ixpak.data(), 1, static_cast<std::int64_t>(ixpak.size())};
    (void)xv(nwds), (void)pak((nwds + npack64 - 1) / npack64);  // both arrays are long enough
  }

  // Code storage: all nwds codes when ix holds them, otherwise blocks of a
  // whole number of packed words, so that each block packs into its own words.
  std::array<std::int64_t, 64> spare;
  std::int64_t* codes = ix.data();
  std::int64_t block = static_cast<std::int64_t>(ix.size());
  if (block < nwds) block = block / npack64 * npack64;
  if (block <= 0) {
    codes = spare.data();
    block = npack64;
  }

  if (kind >= 0) {
    double lo = 1e38, hi = -1e38;
    bounds(x.data(), nwds, lo, hi);
    const double range = hi - lo;
    const bool constant = std::fabs(range) <= 1e-38;
    if (constant) lo = hi = representative(lo, hi);
    xmin = lo;
    xmax = hi;

    const double scale = constant ? 0.0 : biggest / range;
    const double step = range / biggest;
    const double half = step * 0.5;
    for (std::int64_t b = 0; b < nwds; b += block) {
      const std::int64_t m = nwds - b < block ? nwds - b : block;
      double* xb = x.data() + b;
      if (constant) {
        for (std::int64_t k = 0; k < m; ++k) codes[k] = 0;
      } else {
        // A value that is not a number gets code 0: it is taken as xmin.
        if (small_codes) {
          // Every value lies in [lo, hi], so the code lies below 2^30 + 1 and
          // converts exactly through 32 bits, which packed conversions handle.
          for (std::int64_t k = 0; k < m; ++k) {
            const double v = not_a_number_halves(xb[k]) ? lo : xb[k];
            codes[k] = static_cast<std::int32_t>(scale * (v - lo) + 0.5);
          }
        } else {
          for (std::int64_t k = 0; k < m; ++k) {
            const double v = not_a_number(xb[k]) ? lo : xb[k];
            codes[k] = static_cast<std::int64_t>(scale * (v - lo) + 0.5);
          }
        }
      }
      if (Faulted f = sbytesb(ixpak.subspan(static_cast<std::size_t>(b / npack64)),
                              std::span<const std::int64_t>(codes, m), nbits, m)) {
        return f;
      }
      if (constant) {
        for (std::int64_t k = 0; k < m; ++k) xb[k] = lo;
      } else {
        dequantise(xb, codes, m, step, half, lo, hi, true, small_codes);
      }
    }
  } else {
    const double range = xmax - xmin;
    const bool constant = std::islessequal(std::fabs(range), 1e-38);
    if (constant) xmin = xmax = representative(xmin, xmax);
    const double step = range / biggest;
    const double half = step * 0.5;
    const bool bounds_finite = finite(xmin) && finite(xmax);
    for (std::int64_t b = 0; b < nwds; b += block) {
      const std::int64_t m = nwds - b < block ? nwds - b : block;
      double* xb = x.data() + b;
      if (Faulted f = gbytesb(ixpak.subspan(static_cast<std::size_t>(b / npack64)), std::span<std::int64_t>(codes, m),
                              nbits, m)) {
        return f;
      }
      if (constant) {
        for (std::int64_t k = 0; k < m; ++k) xb[k] = xmin;
      } else {
        dequantise(xb, codes, m, step, half, xmin, xmax, bounds_finite, small_codes);
      }
    }
  }
  return std::nullopt;
}

}  // namespace peltrix
