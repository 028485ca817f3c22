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
// More than 384 rows end the run ("ALATLON" -13); so does a grid that cannot
// be a Gaussian grid (fewer than 2 columns, fewer than 2 rows, or an odd row
// count).
void alatlon(std::int64_t nlona, std::int64_t nlata, double* elona, double* elata);

// Places every ocean point on the extended atmosphere grid: its cell (indi,
// indj), its nearest node (indii, indjj), and per node the ocean area daa and
// ocean weight betaa.  A point that cannot be placed keeps indices 0 (its
// indjj stays 0).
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

// Conservation correction: each atmosphere cell's amount over its ocean
// points.  Grids over 769 x 384 end the run ("GRIDCON" -14).
void gridcon(const double* efielda, const double* fieldi, std::int64_t nlono, std::int64_t nlato,
             std::int64_t nlona, std::int64_t nlata, const double* dao, const double* betao,
             const double* daa, const double* betaa, const std::int64_t* indii,
             const std::int64_t* indjj, double* afield);

// Lower (mmtype 1), upper (2) or both (3) limits on afield, in place, giving
// the clipped amounts back within each atmosphere cell.  Grids over 769 x 384
// end the run ("LIMITAO" -24).
void limitao(const double* efielda, double* afield, std::int64_t nlono, std::int64_t nlato,
             std::int64_t nlona, std::int64_t nlata, const double* dao, const double* betao,
             const double* daa, const std::int64_t* indii, const std::int64_t* indjj, double rmin,
             double rmax, std::int64_t mmtype);

}  // namespace peltrix
