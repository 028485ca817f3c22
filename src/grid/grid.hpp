#pragma once
// Grid geometry, interpolation, conservation and limits.
//
// Every array is passed as a pointer with its sizes as separate arguments and
// viewed inside with the bounds given here, first index varying fastest:
//   Gaussian arrays            (1 : 2*nzero)           [ilath in trigl]
//   extended atmosphere layout (0 : nlona, 0 : nlata+1) elona, elata, daa,
//                                                       betaa, efielda
//   atmosphere field           (1 : nlona, 1 : nlata)   fielda
//   ocean arrays               (1 : nlono, 1 : nlato)   lono, lato, dao, betao,
//                              betauv, fieldi, afield, indi, indj, indii, indjj
// Column nlona of the atmosphere grid repeats column 1 (longitude 360), column
// nlono of the ocean grid repeats column 1.
//
// Results are reproducible bit for bit: every expression is evaluated in the
// order written, comparisons on data are quiet (a value that is not a number
// satisfies none of them and never raises the invalid exception).

#include <cstdint>

#include "platform/fault.hpp"

namespace peltrix {

// Largest atmosphere grid accepted by the coordinate builder and by the
// conservation and limiting steps.
constexpr std::int64_t max_nlona = 769;
constexpr std::int64_t max_nlata = 384;

// Roots of the Legendre polynomial of degree 2*nzero in one hemisphere, north
// to equator, with their weights, cosines of latitude, colatitudes and
// weight / cos^2.  Entries 1..nzero of each array are written.
void gaussg(std::int64_t nzero, double* f, double* wt, double* sia, double* rad, double* wocs);

// Normalised Legendre polynomial of degree ir at coa (the cosine of the
// colatitude): sqrt((2 ir + 1) / 2) times the classical polynomial.
void ordleg(double& sx, double coa, std::int64_t ir);

// Mirrors the one-hemisphere arrays of gaussg into 2*ilath entries ordered
// from south to north.
void trigl(std::int64_t ilath, double* sr, double* wr, double* cr, double* radr, double* wosq);

// Longitude and latitude, in degrees, of every node of the extended layout.
// More than 384 rows are refused ("ALATLON" -13, returned, the coordinates
// untouched); so is a grid that cannot be a Gaussian grid (fewer than 2
// columns, fewer than 2 rows, or an odd row count).
Faulted alatlon(std::int64_t nlona, std::int64_t nlata, double* elona, double* elata);

// The checks of alatlon with a row limit of max_rows, refusing as it does;
// and its coordinates without the checks, for any Gaussian grid (a
// grid the checks refuse is left untouched).
[[nodiscard]] Faulted alatlon_check(std::int64_t nlona, std::int64_t nlata, std::int64_t max_rows);
void alatlon_build(std::int64_t nlona, std::int64_t nlata, double* elona, double* elata);
// One row of elona, elon (0:nlona), and one column of elata, elat
// (0:nlata+1), as alatlon_build makes them: every row and every column
// holds these values.
void alatlon_axes(std::int64_t nlona, std::int64_t nlata, double* elon, double* elat);

// Places every ocean point on the extended atmosphere grid: its cell (indi,
// indj), its nearest node (indii, indjj), and per node the ocean area daa and
// ocean weight betaa.  A point that cannot be placed keeps indices 0 (its
// indjj stays 0).  A caller without use for the cells (indi and indj both
// null) or for the nearest nodes (indii and indjj both null) is spared
// them.
void indexao(const double* elona, const double* elata, std::int64_t nlona, std::int64_t nlata,
             const double* lono, const double* lato, std::int64_t nlono, std::int64_t nlato,
             const double* dao, const double* betao, std::int64_t* indi, std::int64_t* indj,
             std::int64_t* indii, std::int64_t* indjj, double* daa, double* betaa);

// Ocean weights of the velocity points.
void betaws(std::int64_t nlono, std::int64_t nlato, const double* betao, double* betauv);

// Extends and land-fills the atmosphere field into efielda and interpolates it
// bilinearly onto the ocean grid into fieldi.  dao is not used.  A point that
// does not lie in the cell its indices name (a point the mapping left
// unplaced) gets 0.
void bvintrp(const double* fielda, std::int64_t nlona, std::int64_t nlata, const double* elona,
             const double* elata, const std::int64_t* indi, const std::int64_t* indj,
             std::int64_t nlono, std::int64_t nlato, const double* lono, const double* lato,
             const double* dao, const double* betao, const double* betaa, const double* daa,
             double* fieldi, double* efielda);

// Nearest-node values times the ocean weight.  A point whose nearest node is
// not a node of the grid (indjj outside 1..nlata: a point left unplaced) gets 0.
void tiles(const double* fielda, std::int64_t nlona, std::int64_t nlata, const std::int64_t* indii,
           const std::int64_t* indjj, std::int64_t nlono, std::int64_t nlato, const double* betao,
           double* afield);

// Conservation correction: each atmosphere node's amount, v * oa, over its
// ocean points, where oa is the node's ocean area (weight times area summed
// over its points) and v its value in efielda or, for an empty node (see
// emptynode.hpp), the record's own value in fielda.  One node per place: a
// point nearest to halo column 0 belongs to the node of column nlona - 1,
// one nearest to the repeat column nlona to the node of column 1.  Grids
// over 769 x 384 are refused ("GRIDCON" -14, returned, afield untouched).
Faulted gridcon(const double* efielda, const double* fielda, const double* fieldi, std::int64_t nlono,
             std::int64_t nlato, std::int64_t nlona, std::int64_t nlata, const double* dao, const double* betao,
             const double* daa, const double* betaa, const std::int64_t* indii, const std::int64_t* indjj,
             double* afield);

// Lower (mmtype 1), upper (2) or both (3) limits on afield, in place, giving
// the clipped amounts back within each atmosphere node (the nodes and node
// values of gridcon); points of weight 0 are left alone.  Grids over 769 x
// 384 are refused ("LIMITAO" -24, returned, afield untouched).
Faulted limitao(const double* efielda, const double* fielda, double* afield, std::int64_t nlono, std::int64_t nlato,
             std::int64_t nlona, std::int64_t nlata, const double* dao, const double* betao, const double* daa,
             const double* betaa, const std::int64_t* indii, const std::int64_t* indjj, double rmin, double rmax,
             std::int64_t mmtype);

// ------------------------------------------------ per-record quick entries
//
// The remapping engine remaps every record of a run on one geometry.  What
// depends on the geometry only is made once, after indexao, by a preparation
// routine, and each record then goes through a quick entry that gives the
// same bits as the routine above it with the same arguments (and raises the
// same floating-point exception at the same point).  The quick entries have
// no size limits: the caller checks the grids it refuses first.
//
// The bilinear method: bvprep once, after indexao, then bvintrpq for every
// record in place of bvintrp.  bvprep fills a BilinearPlan, whose arrays the
// caller provides:
//
// pbil, qbil (1:nlono, 1:nlato): the interpolation weights p and q of each
// ocean point's cell, with the expressions bvintrp evaluates per record;
// ioff (1:nlono, 1:nlato): the cell's lower-left node as an offset into the
// extended layout, i + j * (nlona + 1), or -1 for a point bvintrp gives 0
// (left unplaced, or in the repeat column nlono).  When every point of
// columns 1..nlono-1 is interpolated and p and the cell column are the same
// down each column, q and the cell row the same along each row (a regular
// grid), sep is true and only the per-column and per-row values are kept:
// pbil(i) and ioff(i) the p and the cell column of column i (i =
// 1..nlono-1), qbil(j) the q and irow(j) the cell row's offset, jj * (nlona
// + 1), of row j (irow: 1:nlato).
//
// fillok tells whether the quick path may be taken: every betaa is +0 or in
// [bvfill_tiny, 1], every daa +0 or in [bvfill_tiny, bvfill_dmax], every
// ocean weight in betao (the weights bvintrpq will be given: betauv for
// winds) of magnitude at most bvfill_fmax, and the extended layout small
// enough for the fill plan.  Then for every record whose values are all +0
// or normal numbers of magnitude below bvfill_fmax, no operation of the land
// fill or of the interpolation can overflow or be invalid, the nodes of
// weight exactly 1 keep their values, and bvintrpq sweeps only the other
// nodes, following the fill plan: fillnode(1..nfill), entries in sweep order
// (see fillplan.hpp), and fillw: for each entry of a single node, its sum of
// weight times area over its nine nodes, made by bvprep as the sweep makes
// it, followed, while fillw_room allows, by the node's own weight and the
// weight and area of each of its nine nodes whose term counts, so that the
// sweep reads them in order rather than from betaa and daa (only the area
// where unit tells that every such node has weight exactly 1.0).  Two listed
// nodes of a row that do not read each other's values may be swept
// together, their values side by side in fillw with the offsets of their
// terms.
// On that path an ocean row is interpolated as soon as the atmosphere rows
// its cells use are swept: orow(1..nlato) lists the ocean rows in that order
// and oneed(1..nlato) the atmosphere row that must be swept first.  Any
// other record takes the literal path.
//
// obinary tells whether every ocean weight is +0.0 or 1.0; opairs then
// holds them by pairs of points: for points 2k + 1 and 2k + 2 of row j, byte
// (j - 1) * ((nlono + 1) / 2) + k is 16 times the number whose bit 0 tells
// that the first weight is 1.0 and bit 1 the second.
//
// width tells how many points of a separable grid are interpolated at a
// time (2 or 4); bvprep sets it to vector_width().  The results are the
// same bits at every width.
//
// Room: pbil, qbil, ioff nlono * nlato; irow, orow, oneed nlato; fillnode
// (nlona - 1) * nlata; fillw fillw_room, at least (nlona - 1) * nlata;
// opairs nlato * ((nlono + 1) / 2).
struct BilinearPlan {
  double* pbil;
  double* qbil;
  std::int32_t* ioff;
  std::int32_t* irow;
  std::int32_t* orow;
  std::int32_t* oneed;
  std::int64_t* fillnode;
  double* fillw;
  std::uint8_t* opairs;
  std::int64_t fillw_room = 0;
  std::int64_t nfill = 0;
  bool sep = false;
  bool fillok = false;
  bool unit = false;
  bool obinary = false;
  int width = 2;
  // The points where an empty corner has a non-zero weight (emptyprep):
  // special holds three values for each of nspecial points, its offset in
  // the ocean arrays, (i - 1) + (j - 1) * nlono, its cell's offset in the
  // extended layout and the bits of its empty corners (a00, a10, a01, a11:
  // bits 0 to 3); own lists the nown nodes whose own value in the record a
  // record keeps in eown (a work array of the extended layout) before the
  // fill.  Without emptyprep, none.
  std::int32_t* special = nullptr;
  std::int32_t* own = nullptr;
  double* eown = nullptr;
  std::int64_t nspecial = 0;
  std::int64_t nown = 0;
};

constexpr double bvfill_tiny = 1e-150;
constexpr double bvfill_dmax = 1e150;
constexpr double bvfill_fmax = 1e150;

void bvprep(const double* elona, const double* elata, std::int64_t nlona, std::int64_t nlata,
            const std::int64_t* indi, const std::int64_t* indj, const double* lono, const double* lato,
            std::int64_t nlono, std::int64_t nlato, const double* betao, const double* betaa, const double* daa,
            BilinearPlan& plan);

// The plan of bvprep once its cells are made (sep, and pbil, qbil, ioff and
// irow): whether the quick path may be taken, the land fill plan, the order
// of the ocean rows and the ocean weights by pairs.  bvprep calls it; so does
// a caller that makes the cells another way.
void bvfillprep(std::int64_t nlona, std::int64_t nlata, std::int64_t nlono, std::int64_t nlato, const double* betao,
                const double* betaa, const double* daa, BilinearPlan& plan);

// The check of bvintrpq for one row of n values of a record: copied from src
// to dst (or, src null, standing in dst already), every -0.0 made +0.0 with
// plus_zero; true when some value is not +0 nor a normal number of magnitude
// below bvfill_fmax (the record then takes the literal path).
bool bvcheck(const double* src, double* dst, std::int64_t n, bool plus_zero);

// How many values at a time the processor's packed operations take where the
// value check and the interpolation of a regular grid use them: 4 with
// 256-bit operations (AVX2), 2 otherwise.  Both widths give the same
// results.
int vector_width();

// bvcheck scanning four values at a time when `width` is 4 or more (which
// needs a vector_width() of 4 or more), two at a time otherwise.
bool bvcheck_scan(const double* src, double* dst, std::int64_t n, bool plus_zero, int width);

// The empty nodes (see emptynode.hpp) of a plan whose cells and weights are
// made (bvprep, or build_plans of search.hpp): the points of special and
// the nodes of own.  With inode (conprep's node offsets, or null), the empty
// nodes some point belongs to are listed in cempty (ncempty of them) and
// their own values kept too.  work: one byte per node of the extended
// layout.
void emptyprep(std::int64_t nlona, std::int64_t nlata, std::int64_t nlono, std::int64_t nlato, const double* betaa,
               const double* daa, const std::int32_t* inode, BilinearPlan& plan, std::uint8_t* work,
               std::int32_t* cempty, std::int64_t& ncempty);

// Whether the rows of a record were checked as they were read, and how.
enum class Checked { not_yet, all_quick, some_not };

// bvintrp for one record.  fielda may be null: the record's values then
// already stand in rows 1..nlata, columns 1..nlona of efielda (read there by
// the field get), and, unless checked is not_yet, have been checked there
// with bvcheck.  With plus_zero every -0.0 of the values is taken as +0.0
// (the values of a record read whole at density 1); fineg tells whether
// fieldi holds a -0.0 (it may also be true where the only -0.0 was one that
// the rule of empty corners, applied after the rows, replaced).
void bvintrpq(const double* fielda, std::int64_t nlona, std::int64_t nlata, std::int64_t nlono,
              std::int64_t nlato, const BilinearPlan& plan, const double* betao, const double* betaa,
              const double* daa, bool plus_zero, Checked checked, double* fieldi, double* efielda, bool& fineg);

// The nodes of the ocean points for the conservation and the limiting:
// conprep once (and oaprep, emptyprep), then gridconq and limitaoq for every
// record.  inode (1:nlono, 1:nlato) holds 2 * (ii + jj * (nlona + 1)) +
// first, the offset of the point's node in the extended layout, doubled,
// plus 1 for the first point of that node in scan order (j, then i): node
// (indii, indjj), except that column 0 is taken as column nlona - 1 and
// column nlona as column 1 (one node per place); -1 for a point the routines
// pass over (node not on the grid) and for column nlono.  seen is a work
// array of one byte per node of the extended layout.  bot (for gridconq) is
// a work array of the extended layout, (0:nlona, 0:nlata+1), used only at
// the nodes some point belongs to and needing no reset between calls.
// lwork (for limitaoq) holds two values per node, the node's clipped amount
// and clip state side by side; it must be all zero before the first call
// and each call leaves it so, and so lbits, one bit per node ((nodes + 63)
// / 64 words).  ldirty is a work array of one integer per node.
void conprep(const std::int64_t* indii, const std::int64_t* indjj, std::int64_t nlono, std::int64_t nlato,
             std::int64_t nlona, std::int64_t nlata, std::int32_t* inode, std::uint8_t* seen);

// The ocean area of every node some point belongs to, into oa (the extended
// layout): the sum of betao * dao over the node's points in scan order.
void oaprep(const std::int32_t* inode, std::int64_t nlono, std::int64_t nlato, const double* betao,
            const double* dao, double* oa);

// What the conservation and the limits read per node: oa of oaprep, and the
// nempty empty nodes of emptyprep (cempty) with the record's own values in
// own (the plan's eown, as bvintrpq leaves it).  gridconq, limitaoq and
// conlimq write those own values into efielda at those nodes (after
// gridconq's scan of the signs, which sees the values of the fill): on
// return efielda holds there what the conservation took.
struct NodeValues {
  const double* oa = nullptr;
  const std::int32_t* empty = nullptr;
  std::int64_t nempty = 0;
  const double* own = nullptr;
};

void gridconq(double* efielda, const double* fieldi, std::int64_t nlono, std::int64_t nlato, std::int64_t nlona,
              std::int64_t nlata, const double* dao, const double* betao, const NodeValues& nv,
              const std::int32_t* inode, double* bot, double* afield);

void limitaoq(double* efielda, double* afield, std::int64_t nlono, std::int64_t nlato, std::int64_t nlona,
              std::int64_t nlata, const double* dao, const double* betao, const NodeValues& nv,
              const std::int32_t* inode, double rmin, double rmax, std::int64_t mmtype, double* lwork,
              std::int32_t* ldirty, std::uint64_t* lbits);

// gridconq, then limitaoq on its result, in one sweep: the same bits.  The
// caller checks the record against the limits first.
void conlimq(double* efielda, const double* fieldi, std::int64_t nlono, std::int64_t nlato, std::int64_t nlona,
             std::int64_t nlata, const double* dao, const double* betao, const NodeValues& nv,
             const std::int32_t* inode, double* bot, double* afield, double rmin, double rmax, std::int64_t mmtype,
             double* lwork, std::int32_t* ldirty, std::uint64_t* lbits);

// The outputs of the plan builders of a placement (search.hpp): the
// bilinear plan, conprep's inode (with its work array seen) and tileprep's
// itile; null: not wanted.
struct MapOutputs {
  BilinearPlan* plan = nullptr;
  std::int32_t* inode = nullptr;
  std::uint8_t* seen = nullptr;
  std::int32_t* itile = nullptr;
  bool cleared = false;  // seen holds zeros already
};

// The check of a record against the limits before the limiting: limprep
// once, then limcheck for every record.  ocean_pairs (nodes / 2 + 1 bytes)
// marks the nodes of the extended layout whose betaa is not 0.0; limcheck
// returns the first such node, in storage order, whose value of efielda
// lies beyond the limits of kind mmtype (1 lower, 2 upper, 3 both: rmin >
// v or v > rmax, strictly, so that a value equal to a limit passes and a
// NaN lies beyond none), or -1 when there is none.
void limprep(const double* betaa, std::int64_t nodes, std::uint8_t* ocean_pairs);
std::int64_t limcheck(const double* efielda, const double* betaa, const std::uint8_t* ocean_pairs,
                      std::int64_t nodes, double rmin, double rmax, std::int64_t mmtype);

// The room of the plan and work arrays above, for grids nlona x nlata and
// nlono x nlato: pbil, qbil, ioff, inode and itile take `points` values,
// irow, orow and oneed `rows`, fillnode `fillnode`, fillw `fillw` (its
// fillw_room), opairs `opairs`; bot, seen and ldirty `nodes`, lwork 2 *
// `nodes`, lbits `lbits` words and ocean_pairs `ocean_pairs` bytes; the
// plan's special `special` values, own, eown, cempty and oa `nodes`.
struct QuickSizes {
  std::int64_t points = 0, rows = 0, nodes = 0, fillnode = 0, fillw = 0, opairs = 0, lbits = 0, ocean_pairs = 0,
               special = 0;
};
QuickSizes quick_sizes(std::int64_t nlona, std::int64_t nlata, std::int64_t nlono, std::int64_t nlato);

// The tile method: tileprep once, then tilesq for every record.  itile
// (1:nlono, 1:nlato) holds the offset into fielda of the value each point
// takes, (i - 1) + (j - 1) * nlona, or -1 where tiles gives 0 (and for column
// nlono).
void tileprep(const std::int64_t* indii, const std::int64_t* indjj, std::int64_t nlono, std::int64_t nlato,
              std::int64_t nlona, std::int64_t nlata, std::int32_t* itile);

// tilesq tells whether afield holds a -0.0.
bool tilesq(const double* fielda, const std::int32_t* itile, std::int64_t nlono, std::int64_t nlato,
            const double* betao, double* afield);

}  // namespace peltrix
