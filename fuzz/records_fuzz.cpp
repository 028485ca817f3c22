// Reading labelled record files: an arbitrary file is searched and unpacked
// with getfld2 under every kind of selector, into a field array and a record
// buffer of the driver's sizes.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "driver/icom.hpp"
#include "harness.hpp"
#include "platform/units.hpp"
#include "records/names.hpp"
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
  units::open(1, path, units::Form::unformatted);
  bool ok = true;
  for (std::int64_t nf = -1; ok; nf = 1) {
    getfld2(nf, field, s.kind, s.nstep, s.name, s.level, std::span<std::int64_t>(icom), s.maxpk, ok);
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
    units::open(1, path, units::Form::unformatted);
    std::int64_t length = 8;
    bool ok = false;
    rdbuf(1, std::span<std::int64_t>(first), length, ok);
    reverse(first[0], 8);
    reverse(first[2], 8);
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
  return 0;
}
