#include "driver/peltrix.hpp"

#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <span>

#include "binding/binding.hpp"
#include "driver/card.hpp"
#include "driver/format.hpp"
#include "driver/icom.hpp"
#include "driver/oceancheck.hpp"
#include "driver/progress.hpp"
#include "driver/runoutput.hpp"
#include "driver/usage.hpp"
#include "driver/xit.hpp"
#include "grid/grid.hpp"
#include "platform/cmdline.hpp"
#include "platform/arena.hpp"
#include "platform/fpenv.hpp"
#include "platform/stdstreams.hpp"
#include "platform/units.hpp"
#include "records/names.hpp"
#include "records/records.hpp"

namespace peltrix {
namespace {

// Every field and grid array of the run, taken from one arena as their
// sizes become known, zero when taken (but for the extended field, which
// each record makes whole): the ocean grid first, then the field of the
// first atmosphere record, then what the method needs for that geometry;
// arrays of one method are not taken for another.  The arrays only the
// making of the geometry uses are given back once it is made, and their
// memory serves the arrays only the records use.
struct Arrays {
  Arena arena{arena_bytes};
  std::span<double> lono, lato, dao, betao, betauv;
  // At full capacity: every record is read into it before its size is known.
  std::span<double> fielda;
  std::span<double> elona, elata, daa, betaa, efielda, fieldi, afield;
  std::span<std::int64_t> indi, indj, indii, indjj;
  // Made once from the geometry for the per-record quick entries: the
  // bilinear weights and cell offsets of every ocean point and the land fill
  // plan; the nearest-node offsets of the conservation and limiting and
  // their work arrays; the tile offsets.
  std::span<double> pbil, qbil;
  std::span<std::int32_t> ioff, irow, orow, oneed, fillnode;
  // Ocean weights by pairs of points: nlato rows of (nlono + 1) / 2 bytes.
  std::span<std::uint8_t> opairs;
  std::span<std::int32_t> inode, itile, ldirty;
  std::span<std::uint8_t> seen;
  std::span<double> bot, lwork;
  std::span<std::uint64_t> lbits;
  // Nodes of the extended layout with ocean weight, by pairs, for the limits.
  std::span<std::uint8_t> ocean_pairs;
  // The land fill's values: room for every node, and for the weights of
  // many (only the used part is ever touched).
  std::span<double> fillw;
  std::size_t setup_only = 0;

  // Bytes the arena must have room for: every array at its largest (below
  // 256 bytes per point of the largest grid), each rounded up to 64 bytes.
  static constexpr std::size_t arena_bytes = std::size_t{maxx} * 256 + 64 * 64;

  // For the geometry of the first record: what is made once and used for
  // every record, then, above `setup_only`, what only the making needs.
  void take_geometry(std::int64_t nlono, std::int64_t nlato, std::int64_t nlona, std::int64_t nlata,
                     std::int64_t nwrdsa, bool tiled, bool conserve, bool limited) {
    const std::int64_t nocean = nlono * nlato;
    for (auto* array : {&daa, &betaa}) *array = arena.take<double>(nwrdsa);
    if (tiled) {
      itile = arena.take<std::int32_t>(nocean);
    } else {
      pbil = arena.take<double>(nocean);
      qbil = arena.take<double>(nocean);
      ioff = arena.take<std::int32_t>(nocean);
      for (auto* array : {&irow, &orow, &oneed}) *array = arena.take<std::int32_t>(nlato);
      fillnode = arena.take<std::int32_t>((nlona - 1) * nlata);
      opairs = arena.take<std::uint8_t>(nlato * ((nlono + 1) / 2));
      if (conserve || limited) inode = arena.take<std::int32_t>(nocean);
      if (limited) ocean_pairs = arena.take<std::uint8_t>(nwrdsa / 2 + 1);
      fillw = arena.take<double>(4 * maxx);
    }
    setup_only = arena.mark();
    for (auto* array : {&elona, &elata}) *array = arena.take<double>(nwrdsa);
    // The cells for the bilinear method, the nearest nodes for the tiles and
    // the conservation and limits.
    if (!tiled) {
      for (auto* array : {&indi, &indj}) *array = arena.take<std::int64_t>(nocean);
    }
    if (tiled || conserve || limited) {
      for (auto* array : {&indii, &indjj}) *array = arena.take<std::int64_t>(nocean);
    }
    if (!tiled && (conserve || limited)) seen = arena.take<std::uint8_t>(nwrdsa);
  }

  // Once the geometry is made: what only the records use, in the room of
  // what only the making used (already in memory).
  void take_records(std::int64_t nocean, std::int64_t nwrdsa, bool tiled, bool conserve, bool limited) {
    arena.release(setup_only);
    for (auto* array : {&elona, &elata}) *array = {};
    for (auto* array : {&indi, &indj, &indii, &indjj}) *array = {};
    seen = {};
    if (tiled) {
      afield = arena.take<double>(nocean);
      return;
    }
    // Every value of the extended field is made for each record before it
    // is used.  The interpolated field stays cleared: on a grid of one
    // column its repeat column is copied from itself.
    efielda = arena.take_for_overwrite<double>(nwrdsa);
    fieldi = arena.take<double>(nocean);
    if (conserve || limited) {
      afield = arena.take<double>(nocean);
      bot = arena.take<double>(nwrdsa);
    }
    if (limited) {
      lwork = arena.take<double>(2 * nwrdsa);
      ldirty = arena.take<std::int32_t>(nwrdsa);
      lbits = arena.take<std::uint64_t>(nwrdsa / 64 + 1);
    }
  }

  BilinearPlan plan() {
    return BilinearPlan{pbil.data(), qbil.data(),     ioff.data(),     irow.data(), orow.data(),
                        oneed.data(), fillnode.data(), fillw.data(), opairs.data(),
                        static_cast<std::int64_t>(fillw.size())};
  }
};

[[noreturn]] void fail(std::int64_t code) { xit("PELTRIX", code); }

// Reads the first "GRID" record of an ocean unit; `missing` is the code when
// there is none.  The record is read into room for the largest grid, which
// the caller cuts to the grid's size once it has checked the dimensions.
std::span<double> get_ocean(std::int64_t unit, Arena& arena, std::span<std::int64_t> ibuf, std::int64_t missing) {
  bool ok = false;
  const std::span<double> target = arena.take<double>(maxx);
  getfldq(unit, target, nc4to8("GRID"), -1, -1, -1, ibuf, maxx, ok);
  if (!ok) fail(missing);
  return target;
}

// The arrays hold at most maxx points; the ocean grid needs at least one.
void check_ocean_size(std::int64_t nlono, std::int64_t nlato) {
  if (nlono < 1 || nlato < 1 || nlono > maxx / nlato) {
    wrtfmt(6, "(A,I8,A,I8,A,I8,A)",
           {"OCEAN GRID SIZE NOT SUPPORTED: NLONO=", nlono, " NLATO=", nlato, "  (1 TO", maxx, " POINTS)"});
    fail(-28);
  }
}

// The atmosphere grid must have a repeat column and a spacing (nlona >= 2), an
// even number of Gaussian rows, and an extended layout that fits the arrays.
void check_atmosphere_size(std::int64_t nlona, std::int64_t nlata) {
  if (nlona < 2) {
    wrtfmt(6, "(A,I8)", {"ATMOSPHERE GRID NEEDS AT LEAST 2 LONGITUDES, NLONA=", nlona});
    fail(-28);
  }
  if (nlata < 2 || nlata % 2 != 0) {
    wrtfmt(6, "(A,I8)", {"ATMOSPHERE GRID NEEDS AN EVEN NUMBER OF LATITUDES, NLATA=", nlata});
    fail(-28);
  }
  if (nlona + 1 > maxx / (nlata + 2)) {
    wrtfmt(6, "(A,I8,A,I8,A,I8)",
           {"ATMOSPHERE GRID TOO LARGE: NLONA=", nlona, " NLATA=", nlata, "  (NLONA+1)*(NLATA+2) OVER", maxx});
    fail(-28);
  }
}

// Which nodes of the extended layout have ocean weight, two nodes to a byte:
// 16 times the number whose bit 0 tells that the first node's betaa is not
// 0.0 and bit 1 the second's (an offset into ocean_masks).
void mark_ocean_nodes(const double* betaa, std::int64_t nwrdsa, std::uint8_t* ocean) {
  for (std::int64_t l = 0; l + 1 < nwrdsa; l += 2) {
    const unsigned two = (betaa[l] != 0.0 ? 1u : 0u) | (betaa[l + 1] != 0.0 ? 2u : 0u);
    ocean[l / 2] = static_cast<std::uint8_t>(two << 4);
  }
}
alignas(16) constexpr std::uint64_t ocean_masks[4][2] = {{0, 0}, {~std::uint64_t{0}, 0}, {0, ~std::uint64_t{0}},
                                                         {~std::uint64_t{0}, ~std::uint64_t{0}}};

// Whether some ocean-weighted node lies beyond the limits, by a scan without
// branches on the data (land and sea alternate irregularly), two nodes at a
// time.  The packed ordered comparisons would raise the invalid exception on
// a NaN, so a value that is not a number is first replaced by a limit (the
// quiet "ordered" comparison tells it) and its result discarded: a NaN lies
// beyond no limit.  Limits that are not numbers take the node by node scan.
bool beyond_limits(const Card& card, const double* efielda, const double* betaa, const std::uint8_t* ocean_pairs,
                   std::int64_t nwrdsa) {
  const bool low = card.mmtype == 1 || card.mmtype == 3;
  const bool high = card.mmtype == 2 || card.mmtype == 3;
  std::int64_t l = 0;
  unsigned any = 0;
  if (!std::isnan(card.rmin) && !std::isnan(card.rmax)) {
    const __m128d rmin = _mm_set1_pd(card.rmin);
    const __m128d rmax = _mm_set1_pd(card.rmax);
    const __m128d zero = _mm_setzero_pd();
    const __m128d lows = low ? _mm_castsi128_pd(_mm_set1_epi32(-1)) : zero;
    const __m128d highs = high ? _mm_castsi128_pd(_mm_set1_epi32(-1)) : zero;
    __m128d found = zero;
    for (; l + 1 < nwrdsa; l += 2) {
      const __m128d v = _mm_loadu_pd(efielda + l);
      const __m128d number = _mm_cmpord_pd(v, v);
      const __m128d w = _mm_or_pd(_mm_and_pd(number, v), _mm_andnot_pd(number, rmin));
      const __m128d out = _mm_or_pd(_mm_and_pd(lows, _mm_cmplt_pd(w, rmin)), _mm_and_pd(highs, _mm_cmpgt_pd(w, rmax)));
      const char* masks = reinterpret_cast<const char*>(ocean_masks);
      const __m128d ocean = _mm_load_pd(reinterpret_cast<const double*>(masks + ocean_pairs[l / 2]));
      found = _mm_or_pd(found, _mm_and_pd(_mm_and_pd(out, number), ocean));
    }
    any = static_cast<unsigned>(_mm_movemask_pd(found));
  }
  for (; l < nwrdsa; ++l) {
    const double v = efielda[l];
    const bool out = (low && std::isgreater(card.rmin, v)) || (high && std::isgreater(v, card.rmax));
    any |= (betaa[l] != 0.0 && out) ? 1u : 0u;
  }
  return any != 0;
}

// Every ocean-weighted node of the extended field must respect the limits.
void check_limits(const Card& card, const double* efielda, const double* betaa, const std::uint8_t* ocean_pairs,
                  std::int64_t nwrdsa) {
  if (!beyond_limits(card, efielda, betaa, ocean_pairs, nwrdsa)) return;
  for (std::int64_t l = 0; l < nwrdsa; ++l) {
    if (betaa[l] == 0.0) continue;
    const double v = efielda[l];
    if (card.mmtype == 1 && std::isgreater(card.rmin, v)) {
      wrtfmt(6, "(2A)", {" INPUT FIELD LOWER THAN MIN"});
      wrtfmt(6, "(A,E12.5,A,E12.5)", {" MIN=", card.rmin, "  ATMOS FIELD=", v});
      fail(-24);
    }
    if (card.mmtype == 2 && std::isgreater(v, card.rmax)) {
      wrtfmt(6, "(2A)", {" INPUT FIELD GREATER THAN MAX"});
      wrtfmt(6, "(A,E12.5,A,E12.5)", {" MAX=", card.rmax, "  ATMOS FIELD=", v});
      fail(-25);
    }
    if (card.mmtype == 3 && (std::isgreater(card.rmin, v) || std::isgreater(v, card.rmax))) {
      wrtfmt(6, "(2A)", {" INPUT FIELD GREATER THAN MIN/MAX"});
      wrtfmt(6, "(A,E12.5,A,E12.5)", {" MIN=", card.rmin, " MAX=", card.rmax, "  ATMOS FIELD=", v});
      fail(-26);
    }
  }
}

// The bilinear method's check of a record's values, made on groups of rows
// as they are read, while they are in the cache.
struct RowCheck {
  const bool* plus_zero = nullptr;
  std::int64_t row = 0, stride = 0;
  bool bad = false;

  static void call(void* context, void* first_row, std::int64_t nrows) {
    RowCheck& c = *static_cast<RowCheck*>(context);
    double* values = static_cast<double*>(first_row);
    for (std::int64_t r = 0; r < nrows; ++r) {
      c.bad = bvcheck(nullptr, values + r * c.stride, c.row, *c.plus_zero) || c.bad;
    }
  }
};

// Bytes of the rows read and checked at a time.
constexpr std::int64_t check_group_bytes = 256 * 1024;

}  // namespace

int peltrix(int argc, char** argv) {
  open_standard_streams();
  answer_help_or_version(argc, argv);
  fpenv::set_fp_environment();
  cmdline::set(argc, argv);

  // Start-up: bind the command line to units, rewind the record files, read
  // and check the control card.
  std::int64_t nf = 8;
  const std::array<std::int64_t, 8> unit_list = {1, 2, 3, 4, 7, 8, 5, 6};
  jclpnt(nf, unit_list, std::array<std::int64_t, 1>{8});
  for (std::int64_t u : {1, 2, 3, 4, 7, 8}) units::rewind(u);

  Card card;
  rdcard(card);
  release_card_deck();
  chkcard(card);
  cardlim(card);
  begin_output(8);
  const bool winds = card.const_ == wind;

  Arrays a;
  const std::span<std::int64_t> ibuf(icom);
  auto label = [&](int k) { return ibuf[static_cast<std::size_t>(k - 1)]; };

  // The ocean grid: longitudes, latitudes, areas and weights, all one size.
  a.lono = get_ocean(2, a.arena, ibuf, -9);
  if (winds && label(3) != nc4to8("LONH")) {
    wrtfmt(6, "(A)", {"WRONG LONGITUDES TYPE, NEED THE U,V LONH"});
    fail(-10);
  }
  const std::int64_t nlono = label(5), nlato = label(6);
  check_ocean_size(nlono, nlato);
  const auto nocean = static_cast<std::size_t>(nlono * nlato);
  a.lono = a.arena.keep(a.lono, nocean);
  a.lato = get_ocean(3, a.arena, ibuf, -11);
  if (winds && label(3) != nc4to8("LATH")) {
    wrtfmt(6, "(A)", {"WRONG LATITUDES TYPE, NEED THE U,V LATH"});
    fail(-12);
  }
  if (label(5) != nlono || label(6) != nlato) fail(-13);
  a.lato = a.arena.keep(a.lato, nocean);
  a.dao = get_ocean(4, a.arena, ibuf, -14);
  if (label(5) != nlono || label(6) != nlato) fail(-15);
  a.dao = a.arena.keep(a.dao, nocean);
  a.betao = get_ocean(7, a.arena, ibuf, -16);
  if (label(5) != nlono || label(6) != nlato) fail(-17);
  a.betao = a.arena.keep(a.betao, nocean);
  warn_nonfinite_ocean(nlono, nlato, a.lono, a.lato, a.dao, a.betao);

  // The record loop: one output record per input record, each written before
  // the next is read.
  const std::int64_t grid = nc4to8("GRID"), labl = nc4to8("LABL"), chr = nc4to8("CHAR");
  const bool tiled = card.type == tile;
  const bool conserve = !tiled && card.const_ == con;
  const bool limited = card.mmtype >= 1 && card.mmtype <= 3;
  std::int64_t nr = 0, nlona = 0, nlata = 0, nwrdsa = 0, ibuf3 = 0;
  if (winds) a.betauv = a.arena.take<double>(nocean);
  a.fielda = a.arena.take<double>(maxx);
  BilinearPlan plan{};
  bool fineg = false, plus_zero = false;
  // Once the geometry is known, the bilinear method has the values of a
  // record stored whole read straight into their rows of the extended field,
  // and checked there as they arrive.
  FieldRows rows;
  RowCheck check;
  units::RowsArrived arrived{};
  Progress progress(1);
  for (;;) {
    bool ok = false;
    // The bilinear method takes the -0.0 of a record read whole as +0.0 while
    // it extends the field; the tile method reads the field as it is.
    bool ended = false;
    check.bad = false;
    getfldq(1, a.fielda, -1, -1, -1, -1, ibuf, maxx, ok, tiled ? nullptr : &plus_zero, &ended,
            rows.nrows > 0 ? &rows : nullptr);
    if (!ok) {
      if (nr == 0) fail(-18);
      // A record cut short or damaged is not the end of the input: the run
      // says so rather than ending as if every record had been remapped.
      if (!ended) {
        wrtfmt(6, "(A,I8)", {"*** INPUT RECORD CANNOT BE READ, RECORD NUMBER: ", nr + 1});
        fail(-29);
      }
      fail(0);
    }
    if (label(1) != grid) {
      if (label(1) == labl || label(1) == chr) {
        wrtfmt(6, "(A)", {" *** SUPERLABELS OR CHAR ARE NOT ALLOWED ***"});
        fail(-19);
      }
      wrtfmt(6, "(A)", {" *** FIELD LABEL IS NOT GRID ***"});
      fail(-20);
    }

    if (nr == 0) {
      // Geometry, once, from the first record.
      ibuf3 = label(3);
      nlona = label(5);
      nlata = label(6);
      check_atmosphere_size(nlona, nlata);
      nwrdsa = (nlona + 1) * (nlata + 2);
      a.take_geometry(nlono, nlato, nlona, nlata, nwrdsa, tiled, conserve, limited);
      if (!tiled) plan = a.plan();
      alatlon(nlona, nlata, a.elona.data(), a.elata.data());
      const double first_lono = a.lono.data()[0], last_lono = a.lono.data()[nlono * nlato - 1];
      if (std::isgreater(a.elona.data()[0], first_lono) || std::isgreater(last_lono, a.elona.data()[nwrdsa - 1])) {
        wrtfmt(6, "(A)", {"OCEAN LONGITUDES OUTSIDE ATMOSPHERE RANGE"});
        wrtfmt(6, "(A,E12.5,A,E12.5)", {"LONO(1): ", first_lono, "   LONO(NWRDSO): ", last_lono});
        fail(-21);
      }
      wrtfmt(6, "(A,2I5)", {"ATMOSPHERE GRID DIMENSION: ", nlona, nlata});
      wrtfmt(6, "(A,2I5)", {"     OCEAN GRID DIMENSION: ", nlono, nlato});
      if (winds) betaws(nlono, nlato, a.betao.data(), a.betauv.data());
      indexao(a.elona.data(), a.elata.data(), nlona, nlata, a.lono.data(), a.lato.data(), nlono, nlato,
              a.dao.data(), a.betao.data(), a.indi.data(), a.indj.data(), a.indii.data(), a.indjj.data(),
              a.daa.data(), a.betaa.data());
      if (tiled) {
        tileprep(a.indii.data(), a.indjj.data(), nlono, nlato, nlona, nlata, a.itile.data());
      } else {
        if (limited) mark_ocean_nodes(a.betaa.data(), nwrdsa, a.ocean_pairs.data());
        if (conserve || limited) {
          conprep(a.indii.data(), a.indjj.data(), nlono, nlato, nlona, nlata, a.inode.data(), a.seen.data());
        }
        bvprep(a.elona.data(), a.elata.data(), nlona, nlata, a.indi.data(), a.indj.data(), a.lono.data(),
               a.lato.data(), nlono, nlato, winds ? a.betauv.data() : a.betao.data(), a.betaa.data(), a.daa.data(),
               plan);
      }
      a.take_records(static_cast<std::int64_t>(nocean), nwrdsa, tiled, conserve, limited);
      if (!tiled) {
        check = RowCheck{&plus_zero, nlona, nlona + 1};
        const std::int64_t group = std::max<std::int64_t>(1, check_group_bytes / (8 * nlona));
        arrived = units::RowsArrived{group, &RowCheck::call, &check};
        rows = FieldRows{a.efielda.data() + (nlona + 1) + 1, nlona, nlona + 1, nlata, &arrived};
      }
      nr = 1;
    } else {
      if (label(3) != ibuf3) {
        wrtfmt(6, "(A)", {"*** FIELD IS NOT THE SAME ***"});
        fail(-22);
      }
      if (label(5) != nlona || label(6) != nlata) {
        wrtfmt(6, "(A)", {"* DIMENSION OF FIELD HAS CHANGED * "});
        wrtfmt(6, "(A,I8)", {"* RECORD NUMBER: ", nr + 1});
        fail(-23);
      }
      nr = nr + 1;
    }

    // Remap by the card's method.
    if (tiled) {
      tilesq(a.fielda.data(), a.itile.data(), nlono, nlato, a.betao.data(), a.afield.data());
    } else {
      bvintrpq(rows.used ? nullptr : a.fielda.data(), nlona, nlata, nlono, nlato, plan,
               winds ? a.betauv.data() : a.betao.data(), a.betaa.data(), a.daa.data(), plus_zero,
               !rows.used ? Checked::not_yet : check.bad ? Checked::some_not : Checked::all_quick, a.fieldi.data(),
               a.efielda.data(), fineg);
      const bool both = conserve && limited;
      if (both && !beyond_limits(card, a.efielda.data(), a.betaa.data(), a.ocean_pairs.data(), nwrdsa)) {
        // Within the limits: the correction and the limiting in one sweep.
        conlimq(a.efielda.data(), a.fieldi.data(), nlono, nlato, nlona, nlata, a.dao.data(), a.betao.data(),
                a.daa.data(), a.betaa.data(), a.inode.data(), a.bot.data(), a.afield.data(), card.rmin, card.rmax,
                card.mmtype, a.lwork.data(), a.ldirty.data(), a.lbits.data());
      } else {
        // One after the other: a record beyond the limits ends the run only
        // after the correction has been worked out (and could have trapped).
        if (conserve) {
          gridconq(a.efielda.data(), a.fieldi.data(), nlono, nlato, nlona, nlata, a.dao.data(), a.betao.data(),
                   a.daa.data(), a.betaa.data(), a.inode.data(), a.bot.data(), a.afield.data());
        }
        if (limited) {
          check_limits(card, a.efielda.data(), a.betaa.data(), a.ocean_pairs.data(), nwrdsa);
          limitaoq(a.efielda.data(), a.afield.data(), nlono, nlato, nlona, nlata, a.dao.data(), a.betao.data(),
                   a.daa.data(), a.inode.data(), card.rmin, card.rmax, card.mmtype, a.lwork.data(),
                   a.ldirty.data(), a.lbits.data());
        }
      }
    }

    // The record keeps its label but for the ocean grid's dimensions.
    ibuf[4] = nlono;
    ibuf[5] = nlato;
    const std::span<double>& out = tiled || conserve ? a.afield : a.fieldi;
    putfldq(8, out, ibuf, maxx, &out == &a.fieldi && !fineg);
    progress.record_done(nr);
  }
}

}  // namespace peltrix
