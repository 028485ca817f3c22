// The per-record quick entries (bvprep/bvintrpq, conprep/gridconq/limitaoq,
// tileprep/tilesq) against the routines of src/reference they stand in
// for: the same bits (memcmp) over randomized grids and data with NaN,
// -0.0, subnormal, tiny and huge values, land, fractional and zero weights,
// zero areas, polar bands and points left unplaced, with flush-to-zero on and
// off; and the same floating-point trap on data that traps.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "kernels/fillplan.hpp"
#include "grid/grid.hpp"
#include "support/grid_fixture.hpp"
#include "support/scenarios.hpp"
#include "platform/fpenv.hpp"
#include "platform/view.hpp"
#include "support/testsupport.hpp"

namespace peltrix {
namespace {

using test::build;
using test::expect_bits;
using fpenv::FlushToZero;
using test::inf;
using test::nan;
using test::place_in_rows;
using test::Remap;
using test::Scenario;
using test::scenarios;

// ------------------------------------------------------------- scenarios ---
// The quick arrays of one geometry, of the sizes the engine gives them.
struct Quick {
  std::vector<double> pbil, qbil, fillw, bot, lwork, eown, oa;
  std::vector<std::int32_t> ioff, irow, orow, oneed, inode, itile, ldirty, special, own, cempty;
  std::vector<fillplan::Entry> fillnode;
  std::vector<std::uint8_t> seen;
  std::vector<std::uint64_t> lbits;
  std::vector<std::uint8_t> opairs;
  BilinearPlan plan{};
  bool fineg = false;

  // fill_room: room for the land fill's values, in values per sweep position
  // (at 1 few nodes have their weights listed); 0 for the engine's room.
  explicit Quick(const Remap& g, std::size_t fill_room = 0) {
    const QuickSizes z = quick_sizes(g.nlona, g.nlata, g.nlono, g.nlato);
    auto n = [](std::int64_t k) { return static_cast<std::size_t>(k); };
    pbil.assign(n(z.points), -1.0);
    qbil.assign(n(z.points), -1.0);
    ioff.assign(n(z.points), -7);
    irow.assign(n(z.rows), -7);
    orow.assign(n(z.rows), -7);
    oneed.assign(n(z.rows), -7);
    opairs.assign(n(z.opairs), 0x55);
    inode.assign(n(z.points), -7);
    itile.assign(n(z.points), -7);
    fillnode.assign(n(z.fillnode), -7);
    fillw.assign(fill_room > 0 ? fill_room * n(z.fillnode) : n(z.fillw), -1.0);
    seen.assign(n(z.nodes), 9);
    // Work arrays start with rubbish where nothing may rely on them.
    bot.assign(n(z.nodes), 1.0e30);
    lwork.assign(2 * n(z.nodes), 0.0);  // zero before the first call
    ldirty.assign(n(z.nodes), -7);
    lbits.assign(n(z.lbits), 0);
    special.assign(n(z.special), -7);
    own.assign(n(z.nodes), -7);
    cempty.assign(n(z.nodes), -7);
    eown.assign(n(z.nodes), -9.0);
    oa.assign(n(z.nodes), -9.0);
    plan = BilinearPlan{pbil.data(), qbil.data(), ioff.data(),     irow.data(), orow.data(),
                        oneed.data(), fillnode.data(), fillw.data(), opairs.data(),
                        static_cast<std::int64_t>(fillw.size())};
    plan.special = special.data();
    plan.own = own.data();
    plan.eown = eown.data();
  }
  // The plan of the interpolation, the nodes of the conservation, the empty
  // nodes.
  void prepare(const Remap& g) {
    bvprep(g.elona.data(), g.elata.data(), g.nlona, g.nlata, g.indi.data(), g.indj.data(), g.lono.data(),
           g.lato.data(), g.nlono, g.nlato, g.betao.data(), g.betaa.data(), g.daa.data(), plan);
    conprep(g.indii.data(), g.indjj.data(), g.nlono, g.nlato, g.nlona, g.nlata, inode.data(), seen.data());
    oaprep(inode.data(), g.nlono, g.nlato, g.betao.data(), g.dao.data(), oa.data());
    std::int64_t ncempty = 0;
    emptyprep(g.nlona, g.nlata, g.nlono, g.nlato, g.betaa.data(), g.daa.data(), inode.data(), plan, seen.data(),
              cempty.data(), ncempty);
    values = NodeValues{oa.data(), cempty.data(), ncempty, eown.data()};
  }
  NodeValues values{};
  // fielda null: the values stand in their rows of efielda.
  void interpolate(Remap& g, const double* fielda, bool plus_zero) {
    bvintrpq(fielda, g.nlona, g.nlata, g.nlono, g.nlato, plan, g.betao.data(), g.betaa.data(), g.daa.data(),
             plus_zero, Checked::not_yet, g.fieldi.data(), g.efielda.data(), fineg);
  }
};

using test::bits;

class QuickPaths : public testing::TestWithParam<bool> {};

TEST_P(QuickPaths, GiveTheBitsOfTheReferenceAndOfTheRoutinesTheyStandIn) {
  const FlushToZero ftz(GetParam());
  std::mt19937_64 rng(20240611);
  int quick_runs = 0, unit_plans = 0, weighted_plans = 0, empty_corners = 0, empty_nodes = 0;
  for (const Scenario& s : scenarios) {
    for (int trial = 0; trial < 4; ++trial) {
      SCOPED_TRACE(testing::Message() << s.nlona << "x" << s.nlata << " -> " << s.nlono << "x" << s.nlato
                                      << " mask " << s.mask << " values " << s.values << " trial " << trial);
      Remap g(s.nlona, s.nlata, s.nlono, s.nlato);
      build(g, s, rng);
      Quick q(g, trial % 2 == 0 ? 4 : 1);  // weights of all nodes, or of few, listed in the plan

      // Interpolation.
      q.prepare(g);
      if (s.mask == 0) {
        EXPECT_TRUE(q.plan.fillok);
      }
      if (s.mask == 2) {
        EXPECT_FALSE(q.plan.fillok);
      }
      EXPECT_EQ(q.plan.sep, s.regular);
      if (q.plan.fillok && (s.values == 0 || s.values == 2 || s.values == 4)) ++quick_runs;
      if (q.plan.fillok) ++(q.plan.unit ? unit_plans : weighted_plans);
      if (q.plan.nspecial > 0) ++empty_corners;
      if (q.values.nempty > 0) ++empty_nodes;

      std::vector<double> fi_ref(g.fieldi.size()), ef_ref(g.efielda.size());
      peltrix::bvintrp(g.fielda.data(), g.nlona, g.nlata, g.elona.data(), g.elata.data(), g.indi.data(), g.indj.data(),
                   g.nlono, g.nlato, g.lono.data(), g.lato.data(), g.dao.data(), g.betao.data(), g.betaa.data(), g.daa.data(),
                   fi_ref.data(), ef_ref.data());
      g.interpolate();
      expect_bits(fi_ref, g.fieldi, "bvintrp fieldi");
      expect_bits(ef_ref, g.efielda, "bvintrp efielda");
      // A second record on the same geometry, and a third one whose values
      // were read straight into their rows of efielda; at every width of
      // lanes: plain, 128-bit and, where the processor has them, 256-bit.
      const int cpu_width = q.plan.width;
      for (int again = 0; again < 9; ++again) {
        q.plan.width = std::min(cpu_width, 1 << (again / 3));
        std::fill(g.fieldi.begin(), g.fieldi.end(), -9.0);
        std::fill(g.efielda.begin(), g.efielda.end(), -9.0);
        if (again % 3 == 2) place_in_rows(g, g.fielda);
        q.interpolate(g, again % 3 == 2 ? nullptr : g.fielda.data(), false);
        expect_bits(fi_ref, g.fieldi, "bvintrpq fieldi");
        expect_bits(ef_ref, g.efielda, "bvintrpq efielda");
        bool negative_zero = false;
        for (double x : fi_ref) negative_zero = negative_zero || bits(x) == bits(-0.0);
        // Exact but where the rule of empty corners made points again.
        if (q.plan.nspecial == 0 || negative_zero) {
          EXPECT_EQ(q.fineg, negative_zero);
        }
      }
      q.plan.width = cpu_width;
      {
        // A field whose -0.0 are to be taken as +0.0 gives what the field
        // with +0.0 in their place gives.
        std::vector<double> plus = g.fielda;
        for (double& x : plus) x = bits(x) == bits(-0.0) ? 0.0 : x;
        std::vector<double> fi_plus(g.fieldi.size()), ef_plus(g.efielda.size());
        peltrix::bvintrp(plus.data(), g.nlona, g.nlata, g.elona.data(), g.elata.data(), g.indi.data(), g.indj.data(),
                     g.nlono, g.nlato, g.lono.data(), g.lato.data(), g.dao.data(), g.betao.data(), g.betaa.data(), g.daa.data(),
                     fi_plus.data(), ef_plus.data());
        for (bool in_rows : {false, true}) {
          std::fill(g.efielda.begin(), g.efielda.end(), -9.0);
          if (in_rows) place_in_rows(g, g.fielda);
          q.interpolate(g, in_rows ? nullptr : g.fielda.data(), true);
          expect_bits(fi_plus, g.fieldi, in_rows ? "bvintrpq fieldi, in rows, -0 taken as +0"
                                                 : "bvintrpq fieldi, -0 taken as +0");
          expect_bits(ef_plus, g.efielda, in_rows ? "bvintrpq efielda, in rows, -0 taken as +0"
                                                  : "bvintrpq efielda, -0 taken as +0");
        }
        // Leave the arrays as the reference made them for what follows.
        g.fieldi = fi_ref;
        g.efielda = ef_ref;
      }

      // Conservation, then limits of every kind on its result; the own values
      // of the empty nodes as the interpolation of the record keeps them.
      q.interpolate(g, g.fielda.data(), false);
      g.fieldi = fi_ref;
      g.efielda = ef_ref;
      std::vector<double> af_ref(g.afield.size());
      (void)peltrix::gridcon(ef_ref.data(), g.fielda.data(), fi_ref.data(), g.nlono, g.nlato, g.nlona, g.nlata, g.dao.data(),
                   g.betao.data(), g.daa.data(), g.betaa.data(), g.indii.data(), g.indjj.data(), af_ref.data());
      g.conserve();
      expect_bits(af_ref, g.afield, "gridcon");
      {
        std::vector<double> work(static_cast<std::size_t>(gridcon_work(g.nlona, g.nlata)), nan);
        std::vector<double> af(g.afield.size(), -9.0);
        (void)peltrix::gridcon(ef_ref.data(), g.fielda.data(), fi_ref.data(), g.nlono, g.nlato, g.nlona, g.nlata,
                               g.dao.data(), g.betao.data(), g.daa.data(), g.betaa.data(), g.indii.data(),
                               g.indjj.data(), af.data(), work.data());
        expect_bits(af_ref, af, "gridcon with the caller's work room");
      }
      for (int again = 0; again < 2; ++again) {
        std::fill(g.afield.begin(), g.afield.end(), -9.0);
        std::vector<double> ef = ef_ref;
        gridconq(ef.data(), g.fieldi.data(), g.nlono, g.nlato, g.nlona, g.nlata, g.dao.data(), g.betao.data(),
                 q.values, q.inode.data(), q.bot.data(), g.afield.data());
        expect_bits(af_ref, g.afield, "gridconq");
      }
      std::uniform_real_distribution<double> u(200.0, 330.0);
      for (std::int64_t mmtype = 0; mmtype <= 4; ++mmtype) {
        const double rmin = s.values == 4 ? -5.0 : u(rng), rmax = s.values == 4 ? 3.0 : u(rng);
        std::vector<double> lim_ref = af_ref, lim_old = af_ref, lim_quick = af_ref;
        (void)peltrix::limitao(ef_ref.data(), g.fielda.data(), lim_ref.data(), g.nlono, g.nlato, g.nlona, g.nlata,
                     g.dao.data(), g.betao.data(), g.daa.data(), g.betaa.data(), g.indii.data(), g.indjj.data(), rmin,
                     rmax, mmtype);
        // With work room of the caller's that holds anything: the same bits.
        std::vector<double> work(static_cast<std::size_t>(limitao_work(g.nlona, g.nlata)), nan);
        (void)limitao(ef_ref.data(), g.fielda.data(), lim_old.data(), g.nlono, g.nlato, g.nlona, g.nlata,
                      g.dao.data(), g.betao.data(), g.daa.data(), g.betaa.data(), g.indii.data(), g.indjj.data(), rmin,
                      rmax, mmtype, work.data());
        for (int again = 0; again < 2; ++again) {
          lim_quick = af_ref;
          std::vector<double> ef = ef_ref;
          limitaoq(ef.data(), lim_quick.data(), g.nlono, g.nlato, g.nlona, g.nlata, g.dao.data(), g.betao.data(),
                   q.values, q.inode.data(), rmin, rmax, mmtype, q.lwork.data(), q.ldirty.data(), q.lbits.data());
          expect_bits(lim_ref, lim_quick, "limitaoq");
        }
        // The two in one sweep, from the interpolated values.
        for (int again = 0; again < 2; ++again) {
          std::fill(lim_quick.begin(), lim_quick.end(), -9.0);
          std::vector<double> ef = ef_ref;
          conlimq(ef.data(), fi_ref.data(), g.nlono, g.nlato, g.nlona, g.nlata, g.dao.data(), g.betao.data(),
                  q.values, q.inode.data(), q.bot.data(), lim_quick.data(), rmin, rmax, mmtype, q.lwork.data(),
                  q.ldirty.data(), q.lbits.data());
          expect_bits(lim_ref, lim_quick, "conlimq");
        }
        expect_bits(lim_ref, lim_old, "limitao with the caller's work room");
      }

      // Tiles.
      tileprep(g.indii.data(), g.indjj.data(), g.nlono, g.nlato, g.nlona, g.nlata, q.itile.data());
      std::vector<double> tile_ref(g.afield.size());
      peltrix::tiles(g.fielda.data(), g.nlona, g.nlata, g.indii.data(), g.indjj.data(), g.nlono, g.nlato,
                 g.betao.data(), tile_ref.data());
      g.tile();
      expect_bits(tile_ref, g.afield, "tiles");
      std::fill(g.afield.begin(), g.afield.end(), -9.0);
      const bool negative = tilesq(g.fielda.data(), q.itile.data(), g.nlono, g.nlato, g.betao.data(), g.afield.data());
      expect_bits(tile_ref, g.afield, "tilesq");
      bool ref_negative = false;
      for (double x : tile_ref) ref_negative = ref_negative || bits(x) == bits(-0.0);
      EXPECT_EQ(negative, ref_negative);
    }
  }
  EXPECT_GT(quick_runs, 10);  // the quick land fill was taken
  // with plans of both layouts
  EXPECT_GT(unit_plans, 5);
  EXPECT_GT(weighted_plans, 5);
  // with empty corners of non-zero weight, and empty nodes in the
  // conservation
  EXPECT_GT(empty_corners, 10);
  EXPECT_GT(empty_nodes, 10);
}

INSTANTIATE_TEST_SUITE_P(FlushToZero, QuickPaths, testing::Bool());

// The land fill plan holds the nodes of weight other than 1, in sweep order,
// with the neighbours whose terms count, and nodes of weight +0 without such
// neighbours gathered in runs.
// The land fill plan of a 9 x 4 atmosphere (extended rows of 10 nodes) of
// weight 1 and area 2 but where `land` sets them, under an ocean of weight 1.
template <class Land>
void prepare_plan(Remap& g, Quick& q, Land land) {
  g.coordinates();
  auto ba = g.ext(g.betaa), ds = g.ext(g.daa);
  for (std::int64_t j = 0; j <= 5; ++j)
    for (std::int64_t i = 0; i <= 9; ++i) {
      ba(i, j) = 1.0;
      ds(i, j) = 2.0;
    }
  land(ba, ds);
  g.regular_ocean(0.0, 60.0, -30.0, 30.0, [](double, double) { return 1.0; });
  q.prepare(g);
}

// A listed node with the nodes of its nine that have both weight and area,
// in summing order (bit 0 south-west .. bit 8 north-east).
fillplan::Entry listed_node(fillplan::Entry o, fillplan::Entry terms) {
  return o | fillplan::listed | (terms << fillplan::field_shift);
}

TEST(QuickPlan, ListsTheNodesToSweep) {
  Remap g(9, 4, 7, 5);
  Quick q(g);
  prepare_plan(g, q, [](View2<double>& ba, View2<double>& ds) {
    for (std::int64_t j = 3; j <= 5; ++j)
      for (std::int64_t i = 0; i <= 9; ++i) ba(i, j) = 0.0;  // rows 3 to 5 land
    ba(3, 1) = 0.0;
    ba(4, 1) = 0.0;
    ba(6, 2) = 0.5;
    ds(5, 2) = 0.0;
  });
  ASSERT_TRUE(q.plan.fillok);
  const std::int32_t ext = 10;
  auto node = listed_node;
  std::vector<fillplan::Entry> plan = {node(3 + 1 * ext, 0b111001111), node(4 + 1 * ext, 0b011100111),
                                    node(6 + 2 * ext, 0b000110111)};
  // Row 3 sees row 2 only, where (5, 2) has no area.
  const std::int32_t row3[] = {0b111, 0b111, 0b111, 0b011, 0b101, 0b110, 0b111, 0b111};
  for (std::int32_t i = 1; i <= 8; ++i) plan.push_back(node(i + 3 * ext, row3[i - 1]));
  plan.push_back((1 + 4 * ext) | fillplan::run | (fillplan::Entry{7} << fillplan::field_shift));  // nodes 1 to 8 of row 4
  ASSERT_EQ(q.plan.nfill, static_cast<std::int64_t>(plan.size()));
  EXPECT_EQ(std::vector<fillplan::Entry>(q.fillnode.begin(), q.fillnode.begin() + q.plan.nfill), plan);
  // Node (3, 1): nine neighbours of weight 1 and area 2 but itself and (4, 1).
  // Then its own weight, and weight and area of the seven that count.
  EXPECT_EQ(std::vector<double>(q.fillw.begin(), q.fillw.begin() + 16),
            std::vector<double>({14.0, 0.0, 1.0, 2.0, 1.0, 2.0, 1.0, 2.0, 1.0, 2.0, 1.0, 2.0, 1.0, 2.0, 1.0, 2.0}));
  EXPECT_EQ(fillplan::run_length(plan.back()), 8);
}

// Row 2 of the small plan grid with nodes 2, 7 and 8 of weight +0 and node
// 5 of weight `five`: nodes 2 and 5 (A and B, only nodes of weight 1 between
// them, not neighbours) are swept together, one entry marked paired, then
// the other; the neighbours 7 and 8 are not paired.
namespace row_of_four {
constexpr std::int32_t ext = 10;
constexpr std::int32_t a = 2 + 2 * ext, b = 5 + 2 * ext;
constexpr std::int32_t nine[9] = {-ext - 1, -ext, -ext + 1, -1, 0, 1, ext - 1, ext, ext + 1};

void prepare(Remap& g, Quick& q, double five, std::int32_t b_terms) {
  prepare_plan(g, q, [five](View2<double>& ba, View2<double>&) {
    ba(2, 2) = 0.0;
    ba(5, 2) = five;
    ba(7, 2) = 0.0;
    ba(8, 2) = 0.0;
  });
  ASSERT_TRUE(q.plan.fillok);
  auto node = listed_node;
  const std::vector<fillplan::Entry> plan = {node(a, 0b111101111) | fillplan::paired, node(b, b_terms),
                                          node(7 + 2 * ext, 0b111001111), node(8 + 2 * ext, 0b111100111)};
  ASSERT_EQ(q.plan.nfill, static_cast<std::int64_t>(plan.size()));
  EXPECT_EQ(std::vector<fillplan::Entry>(q.fillnode.begin(), q.fillnode.begin() + q.plan.nfill), plan);
}
}  // namespace row_of_four

// The values of a pair side by side, the one with fewer terms padded with
// terms of weight and area +0 at its own node.
TEST(QuickPlan, PairsNodesApartInARow) {
  using namespace row_of_four;
  Remap g(9, 4, 7, 5);
  Quick q(g);
  ASSERT_NO_FATAL_FAILURE(prepare(g, q, 0.25, 0b111111111));
  EXPECT_FALSE(q.plan.unit);
  // Sums of weight times area, own weights, then nine terms of five values.
  EXPECT_EQ(std::vector<double>(q.fillw.begin(), q.fillw.begin() + 4), std::vector<double>({16.0, 16.5, 0.0, 0.25}));
  const std::int32_t a_terms[9] = {0, 1, 2, 3, 5, 6, 7, 8, -1};  // -1: padding
  for (int t = 0; t < 9; ++t) {
    const double* v = q.fillw.data() + 4 + fillplan::pair_term_values(false) * t;
    const bool pad = a_terms[t] < 0;
    SCOPED_TRACE(t);
    EXPECT_EQ(v[0], pad ? 0.0 : 1.0);
    EXPECT_EQ(v[1], t == 4 ? 0.25 : 1.0);
    EXPECT_EQ(v[2], pad ? 0.0 : 2.0);
    EXPECT_EQ(v[3], 2.0);
    const fillplan::PairOffsets at = fillplan::pair_offsets(v[4]);
    EXPECT_EQ(at.a, pad ? a : a + nine[a_terms[t]]);
    EXPECT_EQ(at.b, b + nine[t]);
  }
}

// With every weight +0 or 1.0 the plan leaves the weights of the terms out:
// a pair has its sums and own weights, then the areas and offsets of each
// term; a single node its sum, its own weight and the areas.
TEST(QuickPlan, UnitWeightsAreLeftOut) {
  using namespace row_of_four;
  Remap g(9, 4, 7, 5);
  Quick q(g);
  ASSERT_NO_FATAL_FAILURE(prepare(g, q, 0.0, 0b111101111));
  EXPECT_TRUE(q.plan.unit);
  EXPECT_EQ(std::vector<double>(q.fillw.begin(), q.fillw.begin() + 4), std::vector<double>({16.0, 16.0, 0.0, 0.0}));
  const std::int32_t terms[8] = {0, 1, 2, 3, 5, 6, 7, 8};
  for (int t = 0; t < 8; ++t) {
    const double* v = q.fillw.data() + 4 + fillplan::pair_term_values(true) * t;
    SCOPED_TRACE(t);
    EXPECT_EQ(v[0], 2.0);
    EXPECT_EQ(v[1], 2.0);
    const fillplan::PairOffsets at = fillplan::pair_offsets(v[2]);
    EXPECT_EQ(at.a, a + nine[terms[t]]);
    EXPECT_EQ(at.b, b + nine[terms[t]]);
  }
  // Node (7, 2): its sum, its weight, the areas of its seven terms.
  const double* single = q.fillw.data() + 4 + fillplan::pair_term_values(true) * 8;
  EXPECT_EQ(std::vector<double>(single, single + 9), std::vector<double>({14.0, 0.0, 2.0, 2.0, 2.0, 2.0, 2.0, 2.0, 2.0}));
}

// Under flush-to-zero a running sum of the sweep can be -0 (a tiny negative
// sum flushed); the term of a western neighbour of weight 0 is then a zero
// whose sign, that of the neighbour's new value, decides the sign of the
// node's new value.  Node (2, 1) here: row 0 gives 3.3e-308 + (-0) +
// (-4.4e-308), flushed to -0; its western neighbour (1, 1), of weight 0, gets
// the positive mean 3.3e-308, so its term is +0 and the sum becomes +0; all
// the later terms are -0, and the node ends +0 (-0 had the neighbour's sign
// been taken from any negative value).
TEST(QuickSweep, KeepsTheSignOfAZeroSum) {
  if (!fpenv::flush_supported()) GTEST_SKIP() << "this processor cannot flush results to zero alone";
  const FlushToZero ftz(true);
  Remap g(5, 2, 7, 3);
  g.coordinates();
  g.regular_ocean(0.0, 60.0, -30.0, 30.0, [](double, double) { return 1.0; });
  g.map();
  auto ba = g.ext(g.betaa), ds = g.ext(g.daa), fa = g.atm();
  for (std::int64_t j = 0; j <= 3; ++j)
    for (std::int64_t i = 0; i <= 5; ++i) {
      ba(i, j) = 0.0;
      ds(i, j) = 1.0;
    }
  ba(1, 0) = 1.0;
  ba(3, 0) = 1.0;
  const double row1[] = {3.3e-308, -1.0, -4.4e-308, 5.0, 5.0};
  for (std::int64_t i = 1; i <= 5; ++i) {
    fa(i, 1) = row1[i - 1];
    fa(i, 2) = -1.0;
  }
  Quick q(g);
  q.prepare(g);
  ASSERT_TRUE(q.plan.fillok);
  std::vector<double> fi_ref(g.fieldi.size()), ef_ref(g.efielda.size());
  peltrix::bvintrp(g.fielda.data(), g.nlona, g.nlata, g.elona.data(), g.elata.data(), g.indi.data(), g.indj.data(),
               g.nlono, g.nlato, g.lono.data(), g.lato.data(), g.dao.data(), g.betao.data(), g.betaa.data(), g.daa.data(),
               fi_ref.data(), ef_ref.data());
  EXPECT_EQ(bits(g.ext(ef_ref)(2, 1)), bits(0.0));
  q.interpolate(g, g.fielda.data(), false);
  expect_bits(ef_ref, g.efielda, "bvintrpq efielda");
  expect_bits(fi_ref, g.fieldi, "bvintrpq fieldi");
}

// A node none of whose nine nodes has both weight and area keeps its blend
// with a mean of 0: a fractional weight scales its value.
TEST(QuickSweep, NodeWithoutWeightedNeighbours) {
  Remap g(9, 4, 7, 5);
  g.coordinates();
  g.regular_ocean(0.0, 60.0, -30.0, 30.0, [](double, double) { return 1.0; });
  g.map();
  auto ba = g.ext(g.betaa), ds = g.ext(g.daa), fa = g.atm();
  for (std::int64_t j = 0; j <= 5; ++j)
    for (std::int64_t i = 0; i <= 9; ++i) {
      ba(i, j) = (i == 8 && j == 4) ? 1.0 : 0.0;
      ds(i, j) = 3.0;
    }
  ba(4, 2) = 0.5;
  ds(4, 2) = 0.0;
  g.field([](double x, double y) { return 100.0 + x + 0.5 * y; });
  Quick q(g);
  q.prepare(g);
  ASSERT_TRUE(q.plan.fillok);
  std::vector<double> fi_ref(g.fieldi.size()), ef_ref(g.efielda.size());
  peltrix::bvintrp(g.fielda.data(), g.nlona, g.nlata, g.elona.data(), g.elata.data(), g.indi.data(), g.indj.data(),
               g.nlono, g.nlato, g.lono.data(), g.lato.data(), g.dao.data(), g.betao.data(), g.betaa.data(), g.daa.data(),
               fi_ref.data(), ef_ref.data());
  EXPECT_EQ(g.ext(ef_ref)(4, 2), 0.5 * fa(4, 2));
  q.interpolate(g, g.fielda.data(), false);
  expect_bits(ef_ref, g.efielda, "bvintrpq efielda");
  expect_bits(fi_ref, g.fieldi, "bvintrpq fieldi");
}

// A regular grid is interpolated several points at a time.  On a negative
// field under an ocean of weight 1 but for one point of weight +0, that
// point alone becomes -0.0, which the record must tell wherever in a row,
// and so in whichever lane, it lies.  The ocean is a little coarser than the
// atmosphere: most neighbouring points lie in cells side by side, and now
// and then a cell is skipped.
TEST(QuickInterpolation, TellsAMinusZeroWhereverItLies) {
  for (std::int64_t dry = 0; dry <= 30; ++dry) {
    SCOPED_TRACE(testing::Message() << "point of weight +0 in column " << dry << " (0: none)");
    Remap g(33, 16, 31, 9);
    g.coordinates();
    const double dry_lon = -6.0 + 12.0 * static_cast<double>(dry - 1);
    g.regular_ocean(-6.0, 12.0, -80.0, 80.0, [&](double x, double y) { return x == dry_lon && y == 20.0 ? 0.0 : 1.0; });
    g.map();
    g.field([](double, double) { return -1.0; });
    Quick q(g);
    q.prepare(g);
    ASSERT_TRUE(q.plan.fillok);
    ASSERT_TRUE(q.plan.sep);
    std::vector<double> fi_ref(g.fieldi.size()), ef_ref(g.efielda.size());
    peltrix::bvintrp(g.fielda.data(), g.nlona, g.nlata, g.elona.data(), g.elata.data(), g.indi.data(), g.indj.data(),
                 g.nlono, g.nlato, g.lono.data(), g.lato.data(), g.dao.data(), g.betao.data(), g.betaa.data(), g.daa.data(),
                 fi_ref.data(), ef_ref.data());
    const std::int64_t minus_zeros =
        std::count_if(fi_ref.begin(), fi_ref.end(), [](double x) { return bits(x) == bits(-0.0); });
    EXPECT_EQ(minus_zeros, dry == 0 ? 0 : dry == 1 ? 2 : 1);  // the last column repeats the first
    const int cpu_width = q.plan.width;
    for (const int width : {1, 2, 4}) {
      if (width > cpu_width) continue;
      SCOPED_TRACE(testing::Message() << width << " points at a time");
      q.plan.width = width;
      std::fill(g.fieldi.begin(), g.fieldi.end(), -9.0);
      q.interpolate(g, g.fielda.data(), false);
      expect_bits(fi_ref, g.fieldi, "bvintrpq fieldi");
      EXPECT_EQ(q.fineg, dry != 0);
    }
  }
}

// Rows of land longer than one run can hold are split into several runs.
TEST(QuickSweep, LongRowsOfLand) {
  Remap g(1301, 2, 7, 5);
  g.coordinates();
  g.regular_ocean(0.0, 60.0, -30.0, 30.0, [](double, double) { return 1.0; });
  g.map();
  auto ba = g.ext(g.betaa), ds = g.ext(g.daa);
  for (std::int64_t j = 0; j <= 3; ++j)
    for (std::int64_t i = 0; i <= 1301; ++i) {
      ba(i, j) = 0.0;
      ds(i, j) = 1.0;
    }
  ba(1200, 2) = 1.0;
  g.field([](double x, double y) { return 100.0 - x + 0.5 * y; });
  Quick q(g);
  q.prepare(g);
  ASSERT_TRUE(q.plan.fillok);
  std::int64_t runs = 0;
  for (std::int64_t k = 0; k < q.plan.nfill; ++k) {
    runs += (q.fillnode[static_cast<std::size_t>(k)] & fillplan::run) != 0;
  }
  // Rows 1 and 2 each: nodes 1..1024 and 1025..1198, then 1202..1300 past
  // the neighbours of node (1200, 2).
  EXPECT_EQ(runs, 6);
  std::vector<double> fi_ref(g.fieldi.size()), ef_ref(g.efielda.size());
  peltrix::bvintrp(g.fielda.data(), g.nlona, g.nlata, g.elona.data(), g.elata.data(), g.indi.data(), g.indj.data(),
               g.nlono, g.nlato, g.lono.data(), g.lato.data(), g.dao.data(), g.betao.data(), g.betaa.data(), g.daa.data(),
               fi_ref.data(), ef_ref.data());
  q.interpolate(g, g.fielda.data(), false);
  expect_bits(ef_ref, g.efielda, "bvintrpq efielda");
  expect_bits(fi_ref, g.fieldi, "bvintrpq fieldi");
}

// ----------------------------------------------------------------- traps ---

// Data that traps ends the reference and the quick path alike.
enum class Bad { infinity, signalling, overflow };

void remap_trapping(Bad bad, bool quick) {
  fpenv::set_fp_environment();
  Remap g(17, 8, 40, 20);
  g.coordinates();
  g.regular_ocean(-5.0, 9.0, -80.0, 85.0, test::smooth_mask);
  g.map();
  g.field([](double x, double y) { return 280.0 + 0.1 * x - 0.2 * y; });
  auto fa = g.atm();
  switch (bad) {
    case Bad::infinity:
      fa(5, 4) = inf;
      break;
    case Bad::signalling: {
      const std::uint64_t snan = 0x7ff0000000000001u;
      std::memcpy(&fa(6, 3), &snan, 8);
      break;
    }
    case Bad::overflow:
      for (double& v : g.fielda) v = 1.7e308;
      break;
  }
  if (quick) {
    Quick q(g);
    q.prepare(g);
    q.interpolate(g, g.fielda.data(), false);
  } else {
    peltrix::bvintrp(g.fielda.data(), g.nlona, g.nlata, g.elona.data(), g.elata.data(), g.indi.data(), g.indj.data(),
                 g.nlono, g.nlato, g.lono.data(), g.lato.data(), g.dao.data(), g.betao.data(), g.betaa.data(), g.daa.data(),
                 g.fieldi.data(), g.efielda.data());
  }
  std::_Exit(0);
}

TEST(QuickTraps, DataThatTrapsTrapsAlike) {
  if (!fpenv::traps_supported()) GTEST_SKIP() << "this processor does not trap floating-point exceptions";
  const struct {
    Bad bad;
    const char* message;
  } cases[] = {{Bad::infinity, "invalid floating-point operation"},
               {Bad::signalling, "invalid floating-point operation"},
               {Bad::overflow, "floating-point overflow"}};
  for (const auto& c : cases) {
    for (bool quick : {false, true}) {
      EXPECT_EXIT(remap_trapping(c.bad, quick), testing::ExitedWithCode(fpenv::fp_trap_status), c.message)
          << static_cast<int>(c.bad) << (quick ? " quick" : " reference");
    }
  }
}

}  // namespace
}  // namespace peltrix
