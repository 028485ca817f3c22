// Reading labelled record files: an arbitrary file is searched and unpacked
// with getfld2 under every kind of selector, into a field array and a record
// buffer of the driver's sizes; and read record by record as the driver
// reads it, into the rows of an extended layout the size of the first label
// says, each group of rows checked as it arrives.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "driver/icom.hpp"
#include "harness.hpp"
#include "platform/units.hpp"
#include "records/names.hpp"
#include "grid/grid.hpp"
#include "records/records.hpp"

namespace {

using namespace peltrix;

struct Selector {
  std::int64_t kind, nstep, name, level;
  std::int64_t maxpk;
};

// Every record the selector matches, from the start of the file (a negative
// unit rewinds).  Each match consumes at least one label record, so the loop
// ends with the file.
void search_all(const std::string& path, const Selector& s, std::span<double> field) {
  if (units::open(1, path, units::Form::unformatted) != 0) __builtin_trap();
  bool ok = true;
  for (std::int64_t nf = -1; ok; nf = 1) {
    // A refusal ends the search, as it ends the run; its lines are made.
    if (Faulted f = getfld2(nf, field, s.kind, s.nstep, s.name, s.level, std::span<std::int64_t>(icom), s.maxpk,
                            ok)) {
      (void)f->text();
      return;
    }
  }
}

// The driver's field get, every record in turn; values stored whole go
// into rows of ni values at a stride of ni + 1 when such a layout, with its
// halo, fits the field.
void quick_all(const std::string& path, std::int64_t ni, std::int64_t nj, std::span<double> field,
               std::span<double> extended) {
  // ni and nj are any numbers a label holds: ni + 1 only once they fit.
  const bool fits = ni >= 1 && nj >= 1 && ni < maxx && nj < maxx && ni + 1 <= maxx / (nj + 2);
  struct Check {
    std::int64_t row, stride;
    bool plus_zero = false;
    bool bad = false;
  } check{ni, fits ? ni + 1 : 0};
  const units::RowsArrived arrived{3,
                                   [](void* context, void* first, std::int64_t nrows) {
                                     Check& c = *static_cast<Check*>(context);
                                     double* v = static_cast<double*>(first);
                                     for (std::int64_t r = 0; r < nrows; ++r) {
                                       c.bad = bvcheck(nullptr, v + r * c.stride, c.row, c.plus_zero) || c.bad;
                                     }
                                   },
                                   &check};
  FieldRows rows;
  if (fits) rows = FieldRows{extended.data() + ni + 2, ni, ni + 1, nj, &arrived};
  if (units::open(1, path, units::Form::unformatted) != 0) __builtin_trap();
  bool ok = true;
  while (ok) {
    bool ended = false;
    if (Faulted f = getfldq(1, field, -1, -1, -1, -1, std::span<std::int64_t>(icom), maxx, ok, &check.plus_zero,
                            &ended, fits ? &rows : nullptr)) {
      (void)f->text();
      return;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static std::vector<double> field(static_cast<std::size_t>(maxx));
  const std::string path = fuzz::scratch_dir() + "/records";
  fuzz::write_bytes(path, data, size);

  // The first label of the file, when it has one, gives exact selectors.
  std::array<std::int64_t, 8> first{};
  fuzz::run([&] {
    search_all(path, {-1, -1, -1, -1, maxx}, field);
  });
  fuzz::run([&] {
    if (units::open(1, path, units::Form::unformatted) != 0) __builtin_trap();
    std::int64_t length = 8;
    bool ok = false;
    rdbuf(1, std::span<std::int64_t>(first), length, ok);
    reverse8(first[0]);
    reverse8(first[2]);
  });

  const std::int64_t grid = nc4to8("GRID"), next = nc4to8("NEXT"), any_name = nc4to8("  -1");
  const Selector selectors[] = {
      {grid, 5, next, 1000, maxx},
      {-1, 7, 0, 7, maxx},
      {-1, first[1], any_name, first[3], maxx},
      {first[0], first[1], first[2], first[3], maxx},
      {first[0], -1, first[2], -1, maxx},
      {grid, -1, -1, -1, maxx},
      {nc4to8("LABL"), -1, -1, -1, maxx},
      {nc4to8("CHAR"), -1, -1, -1, maxx},
      {nc4to8("SPEC"), -1, -1, -1, maxx},
      {nc4to8("FOUR"), -1, -1, -1, maxx},
      {-1, -1, -1, -1, 40},  // a small buffer
  };
  for (const Selector& s : selectors) fuzz::run([&] { search_all(path, s, field); });
  static std::vector<double> extended(static_cast<std::size_t>(maxx));
  fuzz::run([&] { quick_all(path, first[4], first[5], field, extended); });
  return 0;
}
