#pragma once
// Grid geometry, interpolation, conservation and limits.
//
// These routines are written as their method is described, loop for loop,
// and are the oracle the fast kernels (src/kernels), the tests, the
// benchmarks and the Python package's check compare with.  They keep no
// state between calls and may run on several threads at once.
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
             std::int64_t* indii, std::int64_t* indjj, double* daa, double* betaa,
             const std::uint8_t* skip = nullptr);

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
// work, when given, holds gridcon_work(nlona, nlata) values the call may
// overwrite; without it the call takes that room itself.
Faulted gridcon(const double* efielda, const double* fielda, const double* fieldi, std::int64_t nlono,
             std::int64_t nlato, std::int64_t nlona, std::int64_t nlata, const double* dao, const double* betao,
             const double* daa, const double* betaa, const std::int64_t* indii, const std::int64_t* indjj,
             double* afield, double* work = nullptr);
constexpr std::int64_t gridcon_work(std::int64_t nlona, std::int64_t nlata) { return 2 * (nlona + 1) * (nlata + 2); }

// Lower (mmtype 1), upper (2) or both (3) limits on afield, in place, giving
// the clipped amounts back within each atmosphere node (the nodes and node
// values of gridcon); points of weight 0 are left alone.  Grids over 769 x
// 384 are refused ("LIMITAO" -24, returned, afield untouched).  work, when
// given, holds limitao_work(nlona, nlata) values the call may overwrite;
// without it the call takes that room itself.
Faulted limitao(const double* efielda, const double* fielda, double* afield, std::int64_t nlono, std::int64_t nlato,
             std::int64_t nlona, std::int64_t nlata, const double* dao, const double* betao, const double* daa,
             const double* betaa, const std::int64_t* indii, const std::int64_t* indjj, double rmin, double rmax,
             std::int64_t mmtype, double* work = nullptr);
constexpr std::int64_t limitao_work(std::int64_t nlona, std::int64_t nlata) { return 3 * (nlona + 1) * (nlata + 2); }
}  // namespace peltrix
