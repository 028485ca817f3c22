// The remapping routines at the largest grids: a 769 x 384 atmosphere grid and
// a 721 x 412 regular ocean grid (longitudes -0.25 to 359.75 by 0.5, the last
// repeating the first; rows of constant latitude from -78 to 89) with a smooth
// land-sea mask.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "grid/grid.hpp"
#include "reference/reference.hpp"
#include "grid/remapper.hpp"
#include "platform/view.hpp"

namespace {

using namespace peltrix;

// Holds the grids, masks and fields that the benchmarks share, together with wrappers for the
// plain routines. Data passes from map through interpolate and conserve to limit: map receives the
// index and mask arrays, interpolate receives them again with fieldi and efielda, and conserve
// takes those two fields to produce afield, which limit then clips. The constructor runs the first
// three once. Benchmarks work on the same arrays, so one that needs a particular field state has
// to make it before its timed loop.
struct Setup {
  static constexpr std::int64_t nlona = 769, nlata = 384, nlono = 721, nlato = 412;
  // An extended array has columns 0 to nlona and rows 0 to nlata + 1, a border around the plain
  // grid: 770 * 386 = 297220 values against 769 * 384 = 295296 in fielda. Mixing up the two sizes
  // or strides shifts every row after the first.
  static constexpr std::size_t ext = (nlona + 1) * (nlata + 2), atm = nlona * nlata, oc = nlono * nlato;
  // A member initialiser cannot be written with bare parentheses, and braces around ext would make
  // a vector of one element holding that number, so the vector type is spelled out.
  std::vector<double> elona = std::vector<double>(ext), elata = std::vector<double>(ext);
  std::vector<double> daa = std::vector<double>(ext), betaa = std::vector<double>(ext);
  std::vector<double> efielda = std::vector<double>(ext), fielda = std::vector<double>(atm);
  std::vector<double> lono = std::vector<double>(oc), lato = std::vector<double>(oc);
  std::vector<double> dao = std::vector<double>(oc), betao = std::vector<double>(oc);
  std::vector<double> fieldi = std::vector<double>(oc), afield = std::vector<double>(oc);
  // Two separate index pairs come out of map and are not interchangeable: indi and indj go to
  // bvintrp and bvprep, while indii and indjj go to gridcon, limitao, conprep and tileprep.
  std::vector<std::int64_t> indi = std::vector<std::int64_t>(oc), indj = std::vector<std::int64_t>(oc);
  std::vector<std::int64_t> indii = std::vector<std::int64_t>(oc), indjj = std::vector<std::int64_t>(oc);

  Setup() {
    const double d2r = 0.017453292519943295;
    // The coordinates have to be filled first, because the atmosphere field made further down is
    // computed from them.
    alatlon(nlona, nlata, elona.data(), elata.data());
    const View2<double> lo{lono.data(), 1, nlono, 1, nlato}, la{lato.data(), 1, nlono, 1, nlato};
    const View2<double> da{dao.data(), 1, nlono, 1, nlato}, bo{betao.data(), 1, nlono, 1, nlato};
    for (std::int64_t j = 1; j <= nlato; ++j)
      for (std::int64_t i = 1; i <= nlono; ++i) {
        // The first column gives -0.25 and column 721 gives -0.25 + 0.5 * 720 = 359.75, the same
        // meridian one turn later.
        const double x = -0.25 + 0.5 * static_cast<double>(i - 1);
        // The 411 intervals between 412 rows share 167 degrees, about 0.406 each, so j = 1 gives
        // -78 and j = 412 gives 89.
        const double y = -78.0 + 167.0 * static_cast<double>(j - 1) / 411.0;
        lo(i, j) = x;
        la(i, j) = y;
        // On a regular grid the area of a cell shrinks with the cosine of its latitude, so a row
        // at 60 degrees weighs half as much as one at the equator.
        da(i, j) = std::cos(y * d2r);
        // The sum is cut at -0.2 to give exactly 1.0 or 0.0. Near the equator, longitude 29.75 has
        // a sine close to 1 and yields 1.0, while longitude 89.75 has one close to -1 and yields
        // 0.0. The factor 3 is whole, so the pattern closes where the last column repeats the
        // first.
        bo(i, j) = std::sin(3.0 * x * d2r) * std::cos(2.0 * y * d2r) + 0.25 * std::sin(5.0 * y * d2r) > -0.2 ? 1.0 : 0.0;
      }
    const View2<double> fa{fielda.data(), 1, nlona, 1, nlata};
    const View2<double> elo{elona.data(), 0, nlona, 0, nlata + 1}, ela{elata.data(), 0, nlona, 0, nlata + 1};
    // Only the interior of the extended coordinates is read, without row 0, row nlata + 1 or
    // column 0. Whatever the coordinates, the values stay between 280 - 23 = 257 and 280 + 23 =
    // 303, so the limits 200 and 330 used below lie outside the input's range, while 295 cuts into
    // it.
    for (std::int64_t j = 1; j <= nlata; ++j)
      for (std::int64_t i = 1; i <= nlona; ++i)
        fa(i, j) = 280.0 + 20.0 * std::cos(ela(i, j) * d2r) + 3.0 * std::sin(2.0 * elo(i, j) * d2r);
    // The order matters: interpolate needs the indices from map, and conserve needs the fields
    // from interpolate.
    map();
    interpolate();
    conserve();
  }
  void map() {
    indexao(elona.data(), elata.data(), nlona, nlata, lono.data(), lato.data(), nlono, nlato, dao.data(),
            betao.data(), indi.data(), indj.data(), indii.data(), indjj.data(), daa.data(), betaa.data());
  }
  void interpolate() {
    bvintrp(fielda.data(), nlona, nlata, elona.data(), elata.data(), indi.data(), indj.data(), nlono, nlato,
            lono.data(), lato.data(), dao.data(), betao.data(), betaa.data(), daa.data(), fieldi.data(),
            efielda.data());
  }
  void conserve() {
    gridcon(efielda.data(), fielda.data(), fieldi.data(), nlono, nlato, nlona, nlata, dao.data(), betao.data(),
            daa.data(), betaa.data(), indii.data(), indjj.data(), afield.data());
  }
  // Works on afield in place, so a caller that repeats it must put the unclipped field back first,
  // or later passes find nothing left to clip.
  void limit(double rmin, double rmax, std::int64_t mmtype) {
    limitao(efielda.data(), fielda.data(), afield.data(), nlono, nlato, nlona, nlata, dao.data(), betao.data(),
            daa.data(), betaa.data(), indii.data(), indjj.data(), rmin, rmax, mmtype);
  }
};

// The static is built on the first call. Every benchmark calls this ahead of its loop, so the cost
// of building stays out of the timings.
Setup& setup() {
  static Setup s;
  return s;
}

// The per-record quick entries on the same geometry, prepared once, with
// the arrays sized as the engine sizes them.
struct Quick {
  static constexpr std::size_t oc = Setup::oc;
  // Declared ahead of the vectors because members are initialised in declaration order and their
  // sizes are read from z.
  const QuickSizes z = quick_sizes(Setup::nlona, Setup::nlata, Setup::nlono, Setup::nlato);
  static std::size_t n(std::int64_t k) { return static_cast<std::size_t>(k); }
  std::vector<double> pbil = std::vector<double>(n(z.points)), qbil = std::vector<double>(n(z.points));
  std::vector<double> fillw = std::vector<double>(n(z.fillw)), bot = std::vector<double>(n(z.nodes));
  std::vector<double> lwork = std::vector<double>(2 * n(z.nodes));
  std::vector<std::int32_t> ioff = std::vector<std::int32_t>(n(z.points)), irow = std::vector<std::int32_t>(n(z.rows));
  std::vector<std::int32_t> orow = std::vector<std::int32_t>(n(z.rows)), oneed = std::vector<std::int32_t>(n(z.rows));
  std::vector<std::int64_t> fillnode = std::vector<std::int64_t>(n(z.fillnode));
  std::vector<std::int32_t> inode = std::vector<std::int32_t>(n(z.points));
  std::vector<std::int32_t> itile = std::vector<std::int32_t>(n(z.points)), ldirty = std::vector<std::int32_t>(n(z.nodes));
  std::vector<std::uint8_t> seen = std::vector<std::uint8_t>(n(z.nodes));
  std::vector<std::uint64_t> lbits = std::vector<std::uint64_t>(n(z.lbits));
  std::vector<std::uint8_t> opairs = std::vector<std::uint8_t>(n(z.opairs));
  std::vector<std::int32_t> special = std::vector<std::int32_t>(n(z.special)), own = std::vector<std::int32_t>(n(z.nodes));
  std::vector<std::int32_t> cempty = std::vector<std::int32_t>(n(z.nodes));
  std::vector<double> eown = std::vector<double>(n(z.nodes)), oa = std::vector<double>(n(z.nodes));
  // The plan holds raw pointers into the vectors above, so it must come after them, and none of
  // them may be resized afterwards. A copied Quick would still have a plan pointing into the
  // original.
  BilinearPlan plan{pbil.data(), qbil.data(),     ioff.data(),     irow.data(), orow.data(),
                    oneed.data(), fillnode.data(), fillw.data(), opairs.data(),
                    static_cast<std::int64_t>(fillw.size())};
  NodeValues values{};
  bool fineg = false;

  // Prepares everything that depends on the geometry alone. The inode array passes from conprep to
  // oaprep and emptyprep, so conprep has to run before both; tileprep fills itile for tilesq
  // alone.
  explicit Quick(Setup& s) {
    bvprep(s.elona.data(), s.elata.data(), s.nlona, s.nlata, s.indi.data(), s.indj.data(), s.lono.data(),
           s.lato.data(), s.nlono, s.nlato, s.betao.data(), s.betaa.data(), s.daa.data(), plan);
    conprep(s.indii.data(), s.indjj.data(), s.nlono, s.nlato, s.nlona, s.nlata, inode.data(), seen.data());
    oaprep(inode.data(), s.nlono, s.nlato, s.betao.data(), s.dao.data(), oa.data());
    // These three pointers are not part of the plan's initialiser and must be attached before the
    // plan is handed to emptyprep.
    plan.special = special.data();
    plan.own = own.data();
    plan.eown = eown.data();
    std::int64_t ncempty = 0;
    emptyprep(s.nlona, s.nlata, s.nlono, s.nlato, s.betaa.data(), s.daa.data(), inode.data(), plan, seen.data(),
              cempty.data(), ncempty);
    // Built only after emptyprep, since ncempty is copied here by value and would otherwise still
    // be 0. The eown array is shared between values and the plan.
    values = NodeValues{oa.data(), cempty.data(), ncempty, eown.data()};
    tileprep(s.indii.data(), s.indjj.data(), s.nlono, s.nlato, s.nlona, s.nlata, itile.data());
  }
  // fielda null: the values stand in their rows of efielda, as a run reads
  // records stored whole.
  void interpolate(Setup& s, const double* fielda) {
    bvintrpq(fielda, s.nlona, s.nlata, s.nlono, s.nlato, plan, s.betao.data(), s.betaa.data(), s.daa.data(), false,
             Checked::not_yet, s.fieldi.data(), s.efielda.data(), fineg);
  }
  void correct(Setup& s) {
    gridconq(s.efielda.data(), s.fieldi.data(), s.nlono, s.nlato, s.nlona, s.nlata, s.dao.data(), s.betao.data(),
             values, inode.data(), bot.data(), s.afield.data());
  }
  void limit(Setup& s, double rmin, double rmax) {
    limitaoq(s.efielda.data(), s.afield.data(), s.nlono, s.nlato, s.nlona, s.nlata, s.dao.data(), s.betao.data(),
             values, inode.data(), rmin, rmax, 3, lwork.data(), ldirty.data(), lbits.data());
  }
  void place_in_rows(Setup& s) {
    for (std::int64_t j = 1; j <= Setup::nlata; ++j) {
      // Row j starts at (j - 1) * 769 in the plain field and at j * 770 + 1 in the extended one,
      // where the added 1 steps over column 0. Row 1 thus goes from 0 to 771, and row 384 from
      // 294527 to 295681.
      const double* from = s.fielda.data() + (j - 1) * Setup::nlona;
      std::copy_n(from, Setup::nlona, s.efielda.data() + j * (Setup::nlona + 1) + 1);
    }
  }
};

Quick& quick() {
  // Calling setup() here guarantees that the indices and masks exist before the preparation reads
  // them.
  static Quick q(setup());
  return q;
}

void BM_bvintrpq(benchmark::State& state) {
  Setup& s = setup();
  Quick& q = quick();
  for (auto _ : state) {
    q.interpolate(s, s.fielda.data());
    benchmark::DoNotOptimize(s.fieldi.data());
  }
  // Counts all 721 * 412 = 297052 ocean grid points whatever their mask, so rates can be compared
  // between benchmarks.
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(Setup::oc));
}
BENCHMARK(BM_bvintrpq)->Unit(benchmark::kMillisecond);

// As a run calls it for records read straight into the extended field; the
// argument: how many points at most at a time (the processor may take
// fewer).
void BM_bvintrpq_rows(benchmark::State& state) {
  Setup& s = setup();
  Quick& q = quick();
  const int width = q.plan.width;
  // The argument can only lower the width: where the plan has 2, the run with argument 4 also
  // works with 2.
  q.plan.width = std::min<int>(width, static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    // With a null fielda the input is taken from efielda, which the call also receives as its
    // working field, so the rows are laid down again before each pass, outside the timing.
    q.place_in_rows(s);
    state.ResumeTiming();
    q.interpolate(s, nullptr);
    benchmark::DoNotOptimize(s.fieldi.data());
  }
  // The plan is shared, so a lowered width left in place would slow the benchmarks that run later.
  q.plan.width = width;
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(Setup::oc));
}
BENCHMARK(BM_bvintrpq_rows)->Arg(4)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_gridconq(benchmark::State& state) {
  Setup& s = setup();
  Quick& q = quick();
  // Fills fieldi and efielda again, since another benchmark may have left other contents in the
  // shared arrays.
  s.interpolate();
  for (auto _ : state) {
    q.correct(s);
    benchmark::DoNotOptimize(s.afield.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(Setup::oc));
}
BENCHMARK(BM_gridconq)->Unit(benchmark::kMillisecond);

// Both limits as in BM_limitao, on a fresh copy of the corrected field.
void BM_limitaoq(benchmark::State& state) {
  Setup& s = setup();
  Quick& q = quick();
  s.interpolate();
  s.conserve();
  // Taken after interpolate and conserve have rebuilt afield, which other benchmarks overwrite.
  const std::vector<double> corrected = s.afield;
  for (auto _ : state) {
    state.PauseTiming();
    s.afield = corrected;
    state.ResumeTiming();
    q.limit(s, 265.0, 295.0);
    benchmark::DoNotOptimize(s.afield.data());
  }
  // Leaves the unclipped field behind instead of the result of the last pass.
  s.afield = corrected;
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(Setup::oc));
}
BENCHMARK(BM_limitaoq)->Unit(benchmark::kMillisecond);

// The correction and both limits of the benchmark card (GT 200 LT 330),
// one after the other and in one sweep.
void BM_gridconq_limitaoq(benchmark::State& state) {
  Setup& s = setup();
  Quick& q = quick();
  s.interpolate();
  for (auto _ : state) {
    // Writes afield anew on each pass, so no saved copy has to be put back before the limits.
    q.correct(s);
    q.limit(s, 200.0, 330.0);
    benchmark::DoNotOptimize(s.afield.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(Setup::oc));
}
BENCHMARK(BM_gridconq_limitaoq)->Unit(benchmark::kMillisecond);

void BM_conlimq(benchmark::State& state) {
  Setup& s = setup();
  Quick& q = quick();
  s.interpolate();
  for (auto _ : state) {
    // Takes the bot array of correct as well as the lwork, ldirty and lbits arrays of limit, and
    // uses the same limits as BM_gridconq_limitaoq, so the two timings compare directly.
    conlimq(s.efielda.data(), s.fieldi.data(), s.nlono, s.nlato, s.nlona, s.nlata, s.dao.data(), s.betao.data(),
            q.values, q.inode.data(), q.bot.data(), s.afield.data(), 200.0, 330.0, 3, q.lwork.data(),
            q.ldirty.data(), q.lbits.data());
    benchmark::DoNotOptimize(s.afield.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(Setup::oc));
}
BENCHMARK(BM_conlimq)->Unit(benchmark::kMillisecond);

void BM_tilesq(benchmark::State& state) {
  Setup& s = setup();
  Quick& q = quick();
  for (auto _ : state) {
    // Reads the plain atmosphere field through itile, so it needs no interpolation beforehand. The
    // result lands in afield and replaces any corrected field there.
    benchmark::DoNotOptimize(tilesq(s.fielda.data(), q.itile.data(), s.nlono, s.nlato, s.betao.data(), s.afield.data()));
    benchmark::DoNotOptimize(s.afield.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(Setup::oc));
}
BENCHMARK(BM_tilesq)->Unit(benchmark::kMillisecond);

// The whole engine per record, as the program's record loop calls it: one
// record of the bilinear method with the correction and both limits, and
// the making of its geometry.
void BM_engine_record(benchmark::State& state) {
  Setup& s = setup();
  const OceanGrid ocean{s.nlono, s.nlato, s.lono.data(), s.lato.data(), s.dao.data(), s.betao.data()};
  Method m;
  m.conserve = true;
  m.mmtype = 3;
  m.rmin = 200.0;
  m.rmax = 330.0;
  // Made outside the loop, so that only remap is timed; BM_engine_geometry measures the making.
  Remapper engine(s.nlona, s.nlata, ocean, m);
  for (auto _ : state) {
    benchmark::DoNotOptimize(engine.remap(s.fielda, s.afield));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(Setup::oc));
}
BENCHMARK(BM_engine_record)->Unit(benchmark::kMillisecond);

void BM_engine_geometry(benchmark::State& state) {
  Setup& s = setup();
  const OceanGrid ocean{s.nlono, s.nlato, s.lono.data(), s.lato.data(), s.dao.data(), s.betao.data()};
  for (auto _ : state) {
    // The engine is created and destroyed within each pass, so the time includes releasing its
    // memory as well as the preparation.
    Remapper engine(s.nlona, s.nlata, ocean, Method{});
    benchmark::DoNotOptimize(&engine);
  }
}
BENCHMARK(BM_engine_geometry)->Unit(benchmark::kMillisecond);

void BM_indexao(benchmark::State& state) {
  Setup& s = setup();
  for (auto _ : state) {
    s.map();
    benchmark::DoNotOptimize(s.daa.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(Setup::oc));
}
BENCHMARK(BM_indexao)->Unit(benchmark::kMillisecond);

void BM_bvintrp(benchmark::State& state) {
  Setup& s = setup();
  for (auto _ : state) {
    s.interpolate();
    benchmark::DoNotOptimize(s.fieldi.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(Setup::oc));
}
BENCHMARK(BM_bvintrp)->Unit(benchmark::kMillisecond);

void BM_gridcon(benchmark::State& state) {
  Setup& s = setup();
  for (auto _ : state) {
    // Repeats the correction on the fieldi and efielda left by an earlier interpolate; the
    // constructor has run one at least.
    s.conserve();
    benchmark::DoNotOptimize(s.afield.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(Setup::oc));
}
BENCHMARK(BM_gridcon)->Unit(benchmark::kMillisecond);

// Both limits, set inside the field's range so that cells are clipped on
// both sides; each iteration limits a fresh copy of the corrected field.
void BM_limitao(benchmark::State& state) {
  Setup& s = setup();
  const std::vector<double> corrected = s.afield;
  for (auto _ : state) {
    state.PauseTiming();
    s.afield = corrected;
    state.ResumeTiming();
    s.limit(265.0, 295.0, 3);
    benchmark::DoNotOptimize(s.afield.data());
  }
  s.afield = corrected;
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(Setup::oc));
}
BENCHMARK(BM_limitao)->Unit(benchmark::kMillisecond);

}  // namespace
