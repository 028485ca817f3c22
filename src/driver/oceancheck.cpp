/*
 * Scans the four ocean arrays and gives at most one notice for each, leaving the values untouched.
 * Longitudes, areas and weights are tested for being finite, latitudes for lying within 90 degrees
 * of the equator. Both scans keep a count and the index of the first bad value, from which the
 * notice is made.
 */
#include "driver/oceancheck.hpp"

#include <cmath>
#include <string>

#include "platform/units.hpp"

namespace peltrix {
namespace {

void warn_nonfinite(std::int64_t unit, const char* what, std::int64_t nlono, std::int64_t nlato,
                    std::span<const double> values) {
  const std::int64_t n = nlono * nlato;
  std::int64_t count = 0, first = -1;
  // The second bound keeps the scan inside a span shorter than the grid.
  for (std::int64_t k = 0; k < n && k < static_cast<std::int64_t>(values.size()); ++k) {
    if (std::isfinite(values[static_cast<std::size_t>(k)])) continue;
    if (count++ == 0) first = k;
  }
  if (count == 0) return;
  const bool one = count == 1;
  // The index counts from 0 with longitude running fastest: with nlono = 4, index 6 is point
  // (3,2).
  units::notice("peltrix: warning: " + std::to_string(count) + (one ? " value" : " values") + " of file \"" +
                units::name(unit) + "\" (" + what + ") " + (one ? "is not a finite number" : "are not finite numbers") +
                ", the first at point (" + std::to_string(first % nlono + 1) + "," + std::to_string(first / nlono + 1) +
                "); results that use " + (one ? "it" : "them") + " are not numbers either");
}

// Latitudes beyond the poles or not finite numbers: such a point is placed
// in a polar band (its value taken along the outermost row) or, far beyond
// the poles or not a number, nowhere.
void warn_bad_latitudes(std::int64_t nlono, std::int64_t nlato, std::span<const double> lato) {
  const std::int64_t n = nlono * nlato;
  std::int64_t count = 0, first = -1;
  // One comparison finds every bad case: infinity is over 90 and NaN compares false, while exactly
  // 90 passes.
  for (std::int64_t k = 0; k < n && k < static_cast<std::int64_t>(lato.size()); ++k) {
    // A quiet comparison (the run traps invalid operations), false for NaN.
    if (std::islessequal(std::fabs(lato[static_cast<std::size_t>(k)]), 90.0)) continue;
    if (count++ == 0) first = k;
  }
  if (count == 0) return;
  const bool one = count == 1;
  const char* what = one ? "is beyond -90 to 90 degrees or not a finite number"
                         : "are beyond -90 to 90 degrees or not finite numbers";
  units::notice("peltrix: warning: " + std::to_string(count) + (one ? " value" : " values") + " of file \"" +
                units::name(3) + "\" (ocean latitudes) " + what + ", the first at point (" +
                std::to_string(first % nlono + 1) + "," + std::to_string(first / nlono + 1) + "); the result" +
                (one ? " there" : "s there") + " may be wrong (taken along the outermost row, or left unplaced)");
}

}  // namespace

void warn_nonfinite_ocean(std::int64_t nlono, std::int64_t nlato, std::span<const double> lono,
                          std::span<const double> lato, std::span<const double> dao, std::span<const double> betao) {
  // The unit numbers only serve to name the files in the notices, so they must match the units the
  // driver read these arrays from.
  warn_nonfinite(2, "ocean longitudes", nlono, nlato, lono);
  warn_bad_latitudes(nlono, nlato, lato);
  warn_nonfinite(4, "ocean cell areas", nlono, nlato, dao);
  warn_nonfinite(7, "ocean weights", nlono, nlato, betao);
}

}  // namespace peltrix
