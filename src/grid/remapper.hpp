#pragma once
// The remapping engine: one atmosphere grid onto one ocean grid by the
// method of a control card, one record at a time, in two parts.
//
// A Geometry is made once from the sizes of the atmosphere grid, the ocean
// grid and the method: the coordinates of the atmosphere grid, the placing
// of every ocean point (by a search, search.hpp), the plans of the
// per-record stages and the stages themselves.  Once made it never changes:
// it is shared (std::shared_ptr<const Geometry>) by any number of
// Workspaces, on any number of threads.
//
// A Workspace is the work of one thread: the arrays a record passes through,
// made from a Geometry.  Each record then costs only its remapping: remap()
// reads the record's values and writes the ocean field into the caller's
// buffer, through the stages the geometry chose when it was made (fill and
// interpolate, or tiles; then the conservation and the limits as the
// method asks).  Any workspace of a geometry gives the same bits for the
// same values.  A Remapper is a geometry with one workspace, for a caller
// of one thread.
//
// Faults of the geometry (grids that cannot be remapped) throw
// std::invalid_argument before anything is made; the driver checks them
// itself first, with its own listing lines.  Faults of a record (values
// beyond the limits) come back in the record's Result, in the order the
// record loop meets them.  Floating-point exceptions are those of the
// arithmetic itself: with traps enabled (the program) an invalid operation,
// a division by zero or an overflow ends the run; a caller without traps
// finds the flags raised.

#include <array>
#include <cstdint>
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

// The per-record stages, in the order a record goes through them.
enum class Stage : std::uint8_t {
  tiles,            // nearest-node values times the ocean weight
  interpolate,      // land fill, then bilinear interpolation
  conserve,         // the conservation correction
  limits,           // the check against the limits (without the correction, all they do)
  conserve_limits,  // the check, the correction and the limiting
};

// A Method checked once: what the geometry makes for it and the stages of
// every record.  Throws std::invalid_argument for a method that is not one.
struct MethodSpec {
  Method method;
  bool tiled = false, conserve = false, limited = false, winds = false;
  std::array<Stage, 2> stage{};
  int stages = 0;

  static MethodSpec of(const Method& m);
  std::span<const Stage> sequence() const { return {stage.data(), static_cast<std::size_t>(stages)}; }
};

// The atmosphere grid: nlona columns evenly spaced round the globe, column 1
// on longitude lon0 and column nlona, its repeat, on lon0 + 360; nlata rows
// from south to north, on the Gaussian latitudes of nlata rows (lat null)
// or on the latitudes lat[0 .. nlata-1] given (strictly increasing, within
// -90 .. 90, rows on the poles allowed).  The geometry copies lat.
struct AtmosGrid {
  std::int64_t nlona = 0;
  std::int64_t nlata = 0;
  const double* lat = nullptr;
  double lon0 = 0.0;
};

// An ocean grid of nlono x nlato points, first index fastest: longitudes and
// latitudes in degrees, cell areas, ocean weights.  A longitude outside
// the atmosphere's columns (longitude_range, from the first meridian) is
// taken modulo 360 into them; a point whose longitude or latitude is not a
// number is placed nowhere.  A point at the place of an earlier point
// (latitudes, and longitudes modulo 360, within 1e-9 degrees) is a copy: it
// takes that point's value and adds nothing to any area, amount or fill.
// Column nlono, where it repeats column 1, takes column 1's values too, but
// is placed as given, as it always was (on 360 it adds nothing; a little
// below 360 it adds its area where column 1's point, nearest the halo
// column, adds none); every other point is computed on its own.  A grid of
// one row (nlato 1) may be any set of points (an unstructured grid).  A
// Geometry reads these arrays while it is made and, for the areas and
// weights, for every record: they must outlive it.
struct OceanGrid {
  std::int64_t nlono = 0;
  std::int64_t nlato = 0;
  const double* lono = nullptr;
  const double* lato = nullptr;
  const double* dao = nullptr;
  const double* betao = nullptr;
};

// How a record ends.
enum class Outcome {
  ok,
  below_min,       // an ocean-weighted node below the lower limit (lower limit only)
  above_max,       // one above the upper limit (upper limit only)
  outside_limits,  // one beyond either limit (both limits)
};
struct RemapResult {
  Outcome outcome = Outcome::ok;
  double value = 0.0;          // the atmosphere value beyond the limit
  std::int64_t node = -1;      // its offset in the extended layout, (nlona + 1) x (nlata + 2)
  bool negative_zero = false;  // the ocean field may hold a -0.0 (false: it holds none)
};

// The remapping as a matrix (see Geometry::linear_operator).
struct Triplets {
  std::vector<std::int64_t> row, col;
  std::vector<double> value;
};

class Workspace;
class RowInput;

class Geometry {
 public:
  // The atmosphere grid (nlona >= 2, nlata >= 2, even for Gaussian
  // latitudes), the ocean grid (at least one point) and the method (winds
  // need a grid of two rows or more).  Throws std::invalid_argument for
  // anything else.
  static std::shared_ptr<const Geometry> make(const AtmosGrid& atmos, const OceanGrid& ocean, const Method& method);
  // The Gaussian grid nlona x nlata, column 1 on longitude 0.
  static std::shared_ptr<const Geometry> make(std::int64_t nlona, std::int64_t nlata, const OceanGrid& ocean,
                                              const Method& method) {
    return make(AtmosGrid{nlona, nlata, nullptr, 0.0}, ocean, method);
  }
  ~Geometry();
  Geometry(const Geometry&) = delete;
  Geometry& operator=(const Geometry&) = delete;

  std::int64_t nlona() const;
  std::int64_t nlata() const;
  std::int64_t nlono() const;
  std::int64_t nlato() const;
  // Values of a record in and out: nlona * nlata and nlono * nlato.
  std::int64_t record_values() const;
  std::int64_t ocean_values() const;
  const MethodSpec& method() const;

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
  Triplets linear_operator() const;

  // The first and the last longitude of the extended atmosphere layout of
  // nlona columns from longitude 0: ocean longitudes within [first, last)
  // are taken as they are, others modulo 360 into them.
  struct Range {
    double first;
    double last;
  };
  static Range longitude_range(std::int64_t nlona);

  struct Impl;

 private:
  explicit Geometry(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  friend class Workspace;
  friend class RowInput;
};

class Workspace {
 public:
  explicit Workspace(std::shared_ptr<const Geometry> geometry);
  ~Workspace();
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;

  const Geometry& geometry() const { return *geometry_; }

  // Remaps one record: `field` holds nlona x nlata values, row after row;
  // `out` receives nlono x nlato values.  On an outcome other than ok, `out`
  // holds nothing of use.
  RemapResult remap(std::span<const double> field, std::span<double> out);

  // Remaps one record in which NaN marks a missing value.  A record without
  // NaN is remap() itself, every bit.  One with NaN takes a slower path,
  // point by point:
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
  RemapResult remap_missing(std::span<const double> field, std::span<double> out, std::int64_t& missing);

  struct Impl;

 private:
  std::shared_ptr<const Geometry> geometry_;
  std::unique_ptr<Impl> impl_;
  friend class RowInput;
};

// A geometry with a workspace of its own: the engine of one thread.
class Remapper {
 public:
  using Outcome = peltrix::Outcome;
  using Result = RemapResult;
  using Triplets = peltrix::Triplets;
  using Range = Geometry::Range;

  Remapper(std::int64_t nlona, std::int64_t nlata, const OceanGrid& ocean, const Method& method)
      : work_(Geometry::make(nlona, nlata, ocean, method)) {}
  Remapper(const AtmosGrid& atmos, const OceanGrid& ocean, const Method& method)
      : work_(Geometry::make(atmos, ocean, method)) {}

  std::int64_t nlona() const { return geometry().nlona(); }
  std::int64_t nlata() const { return geometry().nlata(); }
  std::int64_t nlono() const { return geometry().nlono(); }
  std::int64_t nlato() const { return geometry().nlato(); }
  std::int64_t record_values() const { return geometry().record_values(); }
  std::int64_t ocean_values() const { return geometry().ocean_values(); }
  const Geometry& geometry() const { return work_.geometry(); }
  Workspace& workspace() { return work_; }

  Result remap(std::span<const double> field, std::span<double> out) { return work_.remap(field, out); }
  Result remap_missing(std::span<const double> field, std::span<double> out, std::int64_t& missing) {
    return work_.remap_missing(field, out, missing);
  }
  Triplets linear_operator() const { return geometry().linear_operator(); }
  static Range longitude_range(std::int64_t nlona) { return Geometry::longitude_range(nlona); }

 private:
  Workspace work_;
};

}  // namespace peltrix
