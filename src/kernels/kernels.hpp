#pragma once
// The per-record kernels of the remapping engine: each gives the same bits
// as the routine of src/reference it stands for (and raises the same
// floating-point exception at the same point), reading what the plan
// builders of src/grid made once per geometry.

#include <cstdint>

#include "reference/reference.hpp"

namespace peltrix {

// ------------------------------------------------ per-record quick entries
//
// The remapping engine remaps every record of a run on one geometry.  What
// depends on the geometry only is made once, after indexao, by a preparation
// routine, and each record then goes through a quick entry that gives the
// same bits as its routine of reference.hpp with the same arguments (and raises the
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
  // The points of each row the interpolation makes: 1 .. ncomp, where
  // ncomp is nlono - 1 (column nlono repeats column 1 and copies it; -1
  // stands for that) or nlono (column nlono is a column of its own).
  std::int64_t ncomp = -1;
};

constexpr double bvfill_tiny = 1e-150;
constexpr double bvfill_dmax = 1e150;
constexpr double bvfill_fmax = 1e150;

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
// needs a vector_width() of 4 or more), two at a time when it is 2 or 3, one
// at a time otherwise.  Every width gives the same results.
bool bvcheck_scan(const double* src, double* dst, std::int64_t n, bool plus_zero, int width);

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
  // The points of each row the correction and the limiting make, as in
  // BilinearPlan::ncomp.
  std::int64_t ncomp = -1;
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

// tilesq tells whether afield holds a -0.0.
// ncomp as in BilinearPlan.
bool tilesq(const double* fielda, const std::int32_t* itile, std::int64_t nlono, std::int64_t nlato,
            const double* betao, double* afield, std::int64_t ncomp = -1);

// The points of each row a kernel makes: ncomp, or nlono - 1 for -1.
inline std::int64_t computed_points(std::int64_t nlono, std::int64_t ncomp) { return ncomp < 0 ? nlono - 1 : ncomp; }

}  // namespace peltrix
