#pragma once
// The record reader's way into a workspace of the bilinear method: a
// record stored whole is read straight into the workspace's rows, checked
// there group by group as it arrives (while the rows are in the cache),
// and remapped where it stands.  With plus_zero every -0.0 of the record is
// taken as +0.0 (as a record stored whole at density 1 reads).  The program's
// driver uses this; other callers remap whole records (Workspace::remap).

#include <cstdint>
#include <span>

#include "grid/grid.hpp"
#include "grid/remapper.hpp"

namespace peltrix {

class RowInput {
 public:
  explicit RowInput(Workspace& work) : work_(&work) {}

  // Where the rows go: nrows rows of `row` values, each `stride` values
  // after the one before, starting at `base` (base null for the tile
  // method, whose records are remapped from the caller's buffer).
  struct Rows {
    double* base = nullptr;
    std::int64_t row = 0;
    std::int64_t stride = 0;
    std::int64_t nrows = 0;
  };
  Rows rows() const;

  // Checks nrows rows standing at first_row: true when some value needs the
  // careful path.
  bool check(double* first_row, std::int64_t nrows, bool plus_zero) const;

  // How far a record goes: through every stage, or through the
  // interpolation (or the tiles) only, for a caller that refuses the
  // stages after it for this grid.
  enum class Upto { all, interpolation };

  // Remaps the record that stands in the rows: `checked` says whether every
  // row was handed to check() and, if so, what it said.
  RemapResult remap_rows(std::span<double> out, bool plus_zero, Checked checked, Upto upto = Upto::all);
  // Remaps a record from the caller's buffer (Workspace::remap, with
  // plus_zero).
  RemapResult remap(std::span<const double> field, std::span<double> out, bool plus_zero, Upto upto = Upto::all);

 private:
  Workspace* work_;
};

}  // namespace peltrix
