#include <algorithm>
#include <cmath>
#include <cstdint>

#include "reference/colsearch.hpp"
#include "reference/reference.hpp"
#include "reference/nodehalo.hpp"
#include "platform/view.hpp"

namespace peltrix {

// For every ocean point, the extended-grid cell that contains it and the
// cell's nearest corner; per atmosphere node, the summed area (daa) and the
// last ocean weight (betaa) of the points nearest to it.  Distances are in
// degrees, latitude and longitude separately; halfway goes to the lower index;
// the nearest row is always a row of the grid, 1..nlata.
//
// Every point is placed on its own: the band search starts from the band of
// the previous point of the row and goes north from there; a point south of
// that band is searched again among all bands (by bisection, which finds the
// one band that holds it).  A point whose latitude is not a number is placed
// nowhere; a point whose longitude lies in no column keeps only its band.
// Unplaced points have indices 0 and add nothing to daa or betaa; so do the
// points `skip` marks (one byte per point, or null), which the caller
// places otherwise.
void indexao(const double* elona, const double* elata, std::int64_t nlona, std::int64_t nlata,
             const double* lono, const double* lato, std::int64_t nlono, std::int64_t nlato,
             const double* dao, const double* betao, std::int64_t* indi, std::int64_t* indj,
             std::int64_t* indii, std::int64_t* indjj, double* daa, double* betaa, const std::uint8_t* skip) {
  // The coordinate builder refuses such grids; nothing here would be placed.
  if (nlona < 2 || nlata < 1) return;

  const View2<const double> elon{elona, 0, nlona, 0, nlata + 1};
  const View2<const double> elat{elata, 0, nlona, 0, nlata + 1};
  const View2<const double> lon{lono, 1, nlono, 1, nlato};
  const View2<const double> lat{lato, 1, nlono, 1, nlato};
  const View2<const double> da{dao, 1, nlono, 1, nlato};
  const View2<const double> bo{betao, 1, nlono, 1, nlato};
  const View2<std::int64_t> ci{indi, 1, nlono, 1, nlato};
  const View2<std::int64_t> cj{indj, 1, nlono, 1, nlato};
  const View2<std::int64_t> ni{indii, 1, nlono, 1, nlato};
  const View2<std::int64_t> nj{indjj, 1, nlono, 1, nlato};
  const View2<double> dsum{daa, 0, nlona, 0, nlata + 1};
  const View2<double> ba{betaa, 0, nlona, 0, nlata + 1};

  // Start from a clean mapping, so that every node that no point is nearest
  // to has weight 0.  (Every point's indices are written below, 0 where it
  // is left unplaced.)
  for (std::int64_t j = 0; j <= nlata + 1; ++j) {
    for (std::int64_t i = 0; i <= nlona; ++i) {
      dsum(i, j) = 0.0;
      ba(i, j) = 0.0;
    }
  }

  const bool ascending = colsearch::rows_ascending(elon, nlona, nlata);
  const bool cells = indi != nullptr && indj != nullptr;
  const bool nodes = indii != nullptr && indjj != nullptr;

  // The band of latitude y below band `from`: the one band 0..nlata with
  // elat(0, b) <= y < elat(0, b + 1) (the bands' edges increase).
  const auto band_below = [&](double y, std::int64_t from) {
    std::int64_t lo = 0, hi = from;  // elat(0, lo) <= y < elat(0, hi)
    while (hi - lo > 1) {
      const std::int64_t mid = lo + (hi - lo) / 2;
      if (std::islessequal(elat(0, mid), y)) {
        lo = mid;
      } else {
        hi = mid;
      }
    }
    return lo;
  };

  for (std::int64_t j = 1; j <= nlato; ++j) {
    std::int64_t jj = 0;  // carried from point to point along the row
    std::int64_t hint = 0;
    for (std::int64_t i = 1; i <= nlono; ++i) {
      const double x = lon(i, j);
      const double y = lat(i, j);
      const auto unplaced = [&] {
        if (cells) {
          ci(i, j) = 0;
          cj(i, j) = 0;
        }
        if (nodes) {
          ni(i, j) = 0;
          nj(i, j) = 0;
        }
      };
      if (skip != nullptr && skip[(i - 1) + (j - 1) * nlono] != 0) {
        unplaced();
        continue;
      }

      // Band search: elata(0, jj) <= y < elata(0, jj+1).  A latitude of no
      // band (not a number) places nothing.
      if (!(std::islessequal(elat(0, 0), y) && std::isless(y, elat(0, nlata + 1)))) {
        unplaced();
        continue;
      }
      if (std::isless(y, elat(0, jj))) jj = band_below(y, jj);
      while (!std::isless(y, elat(0, jj + 1))) ++jj;

      if (cells) cj(i, j) = jj;
      const double dlatm = y - elat(0, jj);
      const double dlatp = elat(0, jj + 1) - y;

      const double* erow = &elon(0, jj);
      const std::int64_t ii =
          ascending ? colsearch::bisect(erow, nlona, x, hint) : colsearch::scan(erow, nlona, x);
      if (ii < 0) {
        if (cells) ci(i, j) = 0;
        if (nodes) {
          ni(i, j) = 0;
          nj(i, j) = 0;
        }
        continue;
      }
      hint = ii;

      if (cells) ci(i, j) = ii;
      const double dlonm = x - erow[ii];
      const double dlonp = erow[ii + 1] - x;

      // The nearest row is a row of the grid.  With the halo rows 100 degrees
      // beyond the outermost rows that holds by itself on every grid of 4
      // rows or more; on a grid of 2 rows (outermost rows at +-35.26
      // degrees) a point poleward of +-85.26 degrees is nearer the halo row,
      // and takes the outermost row instead.
      const std::int64_t kj = std::clamp<std::int64_t>(std::isgreater(dlatm, dlatp) ? jj + 1 : jj, 1, nlata);
      const std::int64_t ki = std::isgreater(dlonm, dlonp) ? ii + 1 : ii;
      if (nodes) {
        nj(i, j) = kj;
        ni(i, j) = ki;
      }

      dsum(ki, kj) = dsum(ki, kj) + da(i, j);
      ba(ki, kj) = bo(i, j);  // the last point wins
    }
  }

  node_halo(dsum, ba, nlona, nlata);
}

}  // namespace peltrix
