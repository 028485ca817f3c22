// The remapping engine on the files of a run: the making of its geometry
// (the one-time set-up of a run) and the remapping of one record, for the
// method of a card, without the reading and writing of files.
//
//   PELTRIX_BENCH_DIR=DIR PELTRIX_BENCH_METHOD=tile|bilin|con engine_bench
//
// DIR holds atm.ccc, lono.ccc, lato.ccc, dao.ccc and betao.ccc as
// tools/mksample writes them; "con" is the conservation with the limits 200
// and 330.  bench/scale.sh runs it beside whole runs of the program.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "grid/remapper.hpp"
#include "grid/rowinput.hpp"
#include "platform/units.hpp"
#include "records/records.hpp"

namespace {

using namespace peltrix;

struct Inputs {
  std::int64_t nlona = 0, nlata = 0, nlono = 0, nlato = 0;
  std::vector<double> field, lono, lato, dao, betao;
  Method method;

  Inputs() {
    const char* dir = std::getenv("PELTRIX_BENCH_DIR");
    if (dir == nullptr) throw std::runtime_error("set PELTRIX_BENCH_DIR to a directory of mksample files");
    std::vector<std::int64_t> ibuf;
    auto first = [&](const std::string& name, std::vector<double>& values) {
      units::open(11, std::string(dir) + "/" + name, units::Form::unformatted, units::Access::read_existing);
      bool ok = false;
      if (Faulted f = getfldv(11, values, ibuf, ok)) throw std::runtime_error(name + ": " + f->text());
      units::close(11);
      if (!ok) throw std::runtime_error("no record in " + name);
      values.resize(static_cast<std::size_t>(ibuf[4] * ibuf[5]));
    };
    first("atm.ccc", field);
    nlona = ibuf[4];
    nlata = ibuf[5];
    first("lono.ccc", lono);
    nlono = ibuf[4];
    nlato = ibuf[5];
    first("lato.ccc", lato);
    first("dao.ccc", dao);
    first("betao.ccc", betao);
    const char* m = std::getenv("PELTRIX_BENCH_METHOD");
    const std::string which = m != nullptr ? m : "bilin";
    method.tiled = which == "tile";
    if (which == "con") {
      method.conserve = true;
      method.mmtype = 3;
      method.rmin = 200.0;
      method.rmax = 330.0;
    }
  }
  OceanGrid ocean() const { return {nlono, nlato, lono.data(), lato.data(), dao.data(), betao.data()}; }
};

Inputs& inputs() {
  static Inputs in;
  return in;
}

void BM_geometry(benchmark::State& state) {
  Inputs& in = inputs();
  for (auto _ : state) {
    Remapper engine(in.nlona, in.nlata, in.ocean(), in.method);
    benchmark::DoNotOptimize(&engine);
  }
}
BENCHMARK(BM_geometry)->Unit(benchmark::kMillisecond)->MinTime(0.5);

void BM_record(benchmark::State& state) {
  Inputs& in = inputs();
  Remapper engine(in.nlona, in.nlata, in.ocean(), in.method);
  RowInput input(engine.workspace());
  std::vector<double> out(in.lono.size());
  for (auto _ : state) benchmark::DoNotOptimize(input.remap(in.field, out, true));
}
BENCHMARK(BM_record)->Unit(benchmark::kMillisecond)->MinTime(0.5);

}  // namespace
