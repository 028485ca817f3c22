#include <array>
#include <cmath>
#include <cstring>

#include "driver/xit.hpp"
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

inline bool finite(double v) {
  std::uint64_t b;
  std::memcpy(&b, &v, 8);
  return (b & 0x7ff0000000000000u) != 0x7ff0000000000000u;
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
                double xmax, bool bounds_finite) {
  if (bounds_finite) {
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

void pactol(std::span<double> x, std::span<std::int64_t> ix, std::span<std::int64_t> ixpak, std::int64_t nwds,
            std::int64_t nbits, double& xmin, double& xmax, std::int64_t kind) {
  if (nbits > 32) xit("PACTOL", -1);
  if (nbits <= 1) xit("PACTOL", -2);
  const std::int64_t largest = (std::int64_t{1} << (nbits < 31 ? nbits : 31)) - 1;
  const double biggest = static_cast<double>(largest);
  const std::int64_t npack64 = 2 * (32 / nbits);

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
    for (std::int64_t i = 0; i < nwds; ++i) {
      const double v = x[static_cast<std::size_t>(i)];
      if (not_a_number(v)) continue;
      if (std::isless(v, lo)) lo = v;
      if (std::isgreater(v, hi)) hi = v;
    }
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
        for (std::int64_t k = 0; k < m; ++k) {
          const double v = not_a_number(xb[k]) ? lo : xb[k];
          codes[k] = static_cast<std::int64_t>(scale * (v - lo) + 0.5);
        }
      }
      sbytesb(ixpak.subspan(static_cast<std::size_t>(b / npack64)), std::span<const std::int64_t>(codes, m),
              nbits, m);
      if (constant) {
        for (std::int64_t k = 0; k < m; ++k) xb[k] = lo;
      } else {
        dequantise(xb, codes, m, step, half, lo, hi, true);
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
      gbytesb(ixpak.subspan(static_cast<std::size_t>(b / npack64)), std::span<std::int64_t>(codes, m), nbits, m);
      if (constant) {
        for (std::int64_t k = 0; k < m; ++k) xb[k] = xmin;
      } else {
        dequantise(xb, codes, m, step, half, xmin, xmax, bounds_finite);
      }
    }
  }
}

}  // namespace peltrix
