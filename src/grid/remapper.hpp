#pragma once
// The remapping engine: one atmosphere grid onto one ocean grid by the
// method of a control card, one record at a time.
//
// A Remapper is made once from the sizes of the atmosphere grid, the ocean
// grid and the method.  It makes the geometry then (the coordinates of the
// atmosphere grid, the placing of every ocean point, the plans of the
// per-record steps) and owns every array it needs, sized from the two
// grids.  Each record then costs only its remapping: remap() reads the
// record's values and writes the ocean field into the caller's buffer.  The
// program's driver and the Python package use this type; both get the same
// bits for the same values.
//
// Faults of the geometry (grids that cannot be remapped) throw
// std::invalid_argument before anything is made; the driver checks them
// itself first, with its own listing lines.  Faults of a record (values
// beyond the limits, a grid too large for the conservation or the limits)
// come back in the record's Result, in the order the record loop meets
// them.  Floating-point exceptions are those of the arithmetic itself: with
// traps enabled (the program) an invalid operation, a division by zero or
// an overflow ends the run; a caller without traps finds the flags raised.

#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <stdexcept>
#include <vector>

#include "grid/grid.hpp"

namespace peltrix {

// What a control card asks of the remapping.
struct Method {
  bool tiled = false;         // the tile method; otherwise bilinear
  bool conserve = false;      // bilinear: the conservation correction
  bool wind = false;          // bilinear: the ocean weights of velocity points
  std::int64_t mmtype = 0;    // limits: 0 none, 1 lower, 2 upper, 3 both
  double rmin = 0.0;          // lower limit (mmtype 1 and 3)
  double rmax = 0.0;          // upper limit (mmtype 2 and 3)
};

// An ocean grid of nlono x nlato points, first index fastest: longitudes and
// latitudes in degrees, cell areas, ocean weights.  Column nlono repeats
// column 1.  The Remapper reads these arrays while it is made and, for the
// areas and weights, for every record: they must outlive it.
struct OceanGrid {
  std::int64_t nlono = 0;
  std::int64_t nlato = 0;
  const double* lono = nullptr;
  const double* lato = nullptr;
  const double* dao = nullptr;
  const double* betao = nullptr;
};

class Remapper {
 public:
  struct Options {
    // The largest atmosphere grid the conservation and the limits take; a
    // larger one gives Outcome::conserve_too_large or limits_too_large for
    // every record.  Unlimited by default.
    std::int64_t max_nlona = std::numeric_limits<std::int64_t>::max();
    std::int64_t max_nlata = std::numeric_limits<std::int64_t>::max();
  };

  // How a record ends.
  enum class Outcome {
    ok,
    conserve_too_large,  // the grid is larger than the conservation takes
    limits_too_large,    // the grid is larger than the limiting takes
    below_min,           // an ocean-weighted node below the lower limit (lower limit only)
    above_max,           // one above the upper limit (upper limit only)
    outside_limits,      // one beyond either limit (both limits)
  };
  struct Result {
    Outcome outcome = Outcome::ok;
    double value = 0.0;          // the atmosphere value beyond the limit
    std::int64_t node = -1;      // its offset in the extended layout, (nlona + 1) x (nlata + 2)
    bool negative_zero = false;  // the ocean field may hold a -0.0 (false: it holds none)
  };

  // The atmosphere grid nlona x nlata (nlona >= 2, nlata even and >= 2; the
  // last column repeats the first at 360 degrees), the ocean grid (at least
  // one point, longitudes within longitude_range(nlona)) and the method.
  // Throws std::invalid_argument for anything else.
  Remapper(std::int64_t nlona, std::int64_t nlata, const OceanGrid& ocean, const Method& method,
           const Options& options);
  Remapper(std::int64_t nlona, std::int64_t nlata, const OceanGrid& ocean, const Method& method)
      : Remapper(nlona, nlata, ocean, method, Options{}) {}
  ~Remapper();
  Remapper(const Remapper&) = delete;
  Remapper& operator=(const Remapper&) = delete;

  std::int64_t nlona() const;
  std::int64_t nlata() const;
  std::int64_t nlono() const;
  std::int64_t nlato() const;
  // Values of a record in and out: nlona * nlata and nlono * nlato.
  std::int64_t record_values() const;
  std::int64_t ocean_values() const;

  // Remaps one record: `field` holds nlona x nlata values, row after row;
  // `out` receives nlono x nlato values.  With plus_zero every -0.0 of the
  // field is taken as +0.0 (as a record stored whole at density 1 reads).
  // On an outcome other than ok, `out` holds nothing of use.
  Result remap(std::span<const double> field, std::span<double> out, bool plus_zero = false);

  // Remaps one record in which NaN marks a missing value.  A record without
  // NaN is remap() itself, every bit.  One with NaN takes a slower path
  // (missing.cpp), point by point:
  //  - the land fill takes a missing node as a land node of weight 0 for
  //    this record: it adds nothing to its nine, and it becomes the fill's
  //    mean of its nine (as any land node does), or is empty when the fill
  //    finds no ocean among them;
  //  - the interpolation follows the rule of empty corners, a missing empty
  //    node being a corner without an own value: where every corner of
  //    non-zero weight is empty, the corners that have an own value, their
  //    weights renormalised (weight x value and weight summed in corner
  //    order), and NaN when none has;
  //  - the tile method gives NaN to the ocean points of a missing node;
  //  - the conservation leaves the points of a node whose own value is
  //    missing, or which holds a NaN point, at their bilinear values, and
  //    corrects every other node as remap() does;
  //  - limits are refused (std::invalid_argument) for a record with NaN.
  // `missing` receives the number of NaN values of the record.
  Result remap_missing(std::span<const double> field, std::span<double> out, std::int64_t& missing);

  // The remapping as a matrix, for the methods that are linear in the field
  // (the tile method, bilinear, bilinear with velocity points: the land
  // fill and the interpolation are weighted sums of the field's values, the
  // weights made from the grids alone): out = W field for every record
  // whose values are finite.  One entry per (ocean point, record value)
  // pair with a non-zero weight, rows in the ocean's order (nlono x nlato,
  // first index fastest), columns in the record's (nlona x nlata, the
  // repeat column included where the fill reads it), row by row, columns
  // ascending.  The weights follow the land fill's sweep exactly: each
  // node's value as a combination of the record's values, then each point's
  // corners (the rule of empty corners included).  The conservation and the
  // limits depend on the field itself (a division by the field's integral,
  // clipping) and are refused with std::invalid_argument.
  struct Triplets {
    std::vector<std::int64_t> row, col;
    std::vector<double> value;
  };
  Triplets linear_operator() const;

  // The first and the last longitude of the extended atmosphere layout of
  // nlona columns: ocean longitudes must lie within them.
  struct Range {
    double first;
    double last;
  };
  static Range longitude_range(std::int64_t nlona);

  // A record of the bilinear method may also be read straight into the
  // engine, row by row: nrows rows of `row` values, each `stride` values
  // after the one before, starting at `base` (base null for the tile
  // method).  check_rows() checks rows that stand there as they arrive (it
  // tells whether some value needs the engine's careful path), and
  // remap_rows() remaps the record that stands there: `checked` says
  // whether every row was handed to check_rows and, if so, what it said.
  struct Rows {
    double* base = nullptr;
    std::int64_t row = 0;
    std::int64_t stride = 0;
    std::int64_t nrows = 0;
  };
  Rows input_rows();
  bool check_rows(double* first_row, std::int64_t nrows, bool plus_zero) const;
  Result remap_rows(std::span<double> out, bool plus_zero, Checked checked);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace peltrix
