// Field put and get of the driver's largest field (297606 values) at the
// densities the program writes: a file round trip, and the codec alone.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "driver/icom.hpp"
#include "platform/units.hpp"
#include "records/names.hpp"
#include "records/records.hpp"

namespace {

using namespace peltrix;

// Has to be positive, because getfld2 is given the negated number to make it rewind before
// searching.
constexpr std::int64_t unit = 70;

// A slow wave of about 8976 values per period carries a ripple of about 48, all between 207 and
// 293. The formula has no random part, so every run packs the same data.
std::vector<double> sample_field() {
  std::vector<double> x(static_cast<std::size_t>(maxx));
  for (std::size_t i = 0; i < x.size(); ++i) {
    x[i] = 250.0 + 40.0 * std::sin(static_cast<double>(i) * 0.0007) + 3.0 * std::cos(static_cast<double>(i) * 0.13);
  }
  return x;
}

void set_label(std::span<std::int64_t> ibuf, std::int64_t npack) {
  // The sizes 771 * 386 = 297606 fill the field exactly, and the last word carries the packing
  // density.
  const std::int64_t label[8] = {nc4to8("GRID"), 1, nc4to8("ST"), 1, 771, 386, 0, npack};
  for (std::size_t i = 0; i < 8; ++i) ibuf[i] = label[i];
}

class ScratchFile {
 public:
  ScratchFile() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "peltrix-bench-XXXXXX").string();
    // mkdtemp replaces the X characters within the string itself. On failure dir_ stays empty, and
    // the destructor then removes nothing.
    if (mkdtemp(tmpl.data()) != nullptr) dir_ = tmpl;
  }
  ~ScratchFile() {
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  std::string path() const { return dir_ + "/fields"; }

 private:
  std::string dir_;
};

void BM_PutGetFile(benchmark::State& state) {
  const std::int64_t npack = state.range(0);
  const std::vector<double> field = sample_field();
  std::vector<double> g(field.size()), out(field.size());
  ScratchFile scratch;
  units::open(unit, scratch.path(), units::Form::unformatted);
  for (auto _ : state) {
    // The put works on a copy so that field remains the unaltered source. This copy is timed,
    // whereas BM_Pack pauses the clock for it.
    g = field;
    set_label(icom, npack);
    // Going back to the start makes each pass overwrite the record instead of lengthening the
    // file.
    units::rewind(unit);
    Recpk2Notices notices;
    bool ok = false;
    // The get runs only if the put reported no fault. A search that ends without a match is not a
    // fault and shows in ok instead.
    if (putfld2(unit, g, icom, maxx, notices) || getfld2(-unit, out, nc4to8("GRID"), -1, -1, -1, icom, maxx, ok)) {
      state.SkipWithError("record refused");
    }
    if (!ok) state.SkipWithError("record not read back");
    benchmark::DoNotOptimize(out.data());
  }
  units::close(unit);
  state.SetItemsProcessed(state.iterations() * maxx);
}
BENCHMARK(BM_PutGetFile)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);

void BM_Pack(benchmark::State& state) {
  const std::int64_t npack = state.range(0);
  const std::vector<double> field = sample_field();
  std::vector<double> g(field.size());
  for (auto _ : state) {
    state.PauseTiming();
    g = field;
    set_label(icom, npack);
    state.ResumeTiming();
    Recpk2Notices notices;
    if (recpk2(icom, maxx, g, notices)) state.SkipWithError("record refused");
    benchmark::DoNotOptimize(icom);
  }
  state.SetItemsProcessed(state.iterations() * maxx);
}
BENCHMARK(BM_Pack)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);

void BM_Unpack(benchmark::State& state) {
  const std::int64_t npack = state.range(0);
  std::vector<double> g = sample_field();
  set_label(icom, npack);
  Recpk2Notices notices;
  // Packed once before the loop; each pass then decodes the same record from icom and overwrites
  // g, so nothing needs restoring.
  if (recpk2(icom, maxx, g, notices)) state.SkipWithError("record refused");
  for (auto _ : state) {
    if (recup2(g, icom)) state.SkipWithError("record refused");
    benchmark::DoNotOptimize(g.data());
  }
  state.SetItemsProcessed(state.iterations() * maxx);
}
BENCHMARK(BM_Unpack)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);

}  // namespace
