#include <cmath>
#include <cstdint>

#include "grid/grid.hpp"
#include "grid/sizecheck.hpp"
#include "platform/view.hpp"

namespace peltrix {
namespace {

// Per atmosphere node of the largest extended layout (columns 0..769, rows
// 0..385): the ocean-area integral of the interpolated field over the ocean
// points nearest to it.  Points nearest to halo column 0 or to the repeat
// column nlona accumulate in slots of their own.  Rebuilt at every call.
double bot_store[(max_nlona + 1) * (max_nlata + 2)];

}  // namespace

// Corrects the interpolated field so that each atmosphere cell's amount,
// betaa * efielda * daa, is carried by its ocean points: a field of one sign
// (a value that is not a number counts as negative) is scaled cell by cell,
// a field of both signs shifted cell by cell.  Divisions are guarded by exact
// zero tests.  A point whose nearest node is not a grid node (indjj outside
// 1..nlata: the mapping left it unplaced) adds nothing and gets 0.
void gridcon(const double* efielda, const double* fieldi, std::int64_t nlono, std::int64_t nlato,
             std::int64_t nlona, std::int64_t nlata, const double* dao, const double* betao,
             const double* daa, const double* betaa, const std::int64_t* indii,
             const std::int64_t* indjj, double* afield) {
  gridcon_size_check(nlona, nlata);

  const View2<const double> ef{efielda, 0, nlona, 0, nlata + 1};
  const View2<const double> dsum{daa, 0, nlona, 0, nlata + 1};
  const View2<const double> ba{betaa, 0, nlona, 0, nlata + 1};
  const View2<double> bot{bot_store, 0, nlona, 0, nlata + 1};
  const View2<const double> fi{fieldi, 1, nlono, 1, nlato};
  const View2<const double> da{dao, 1, nlono, 1, nlato};
  const View2<const double> bo{betao, 1, nlono, 1, nlato};
  const View2<const std::int64_t> ni{indii, 1, nlono, 1, nlato};
  const View2<const std::int64_t> nj{indjj, 1, nlono, 1, nlato};
  const View2<double> af{afield, 1, nlono, 1, nlato};

  auto on_grid = [nlona, nlata](std::int64_t ii, std::int64_t jj) {
    return ii >= 0 && ii <= nlona && jj >= 1 && jj <= nlata;
  };

  // Reset every slot, then scan the interior of the field for its signs.
  for (std::int64_t j = 0; j <= nlata + 1; ++j) {
    for (std::int64_t i = 0; i <= nlona; ++i) bot(i, j) = 0.0;
  }
  bool ip = false;
  bool im = false;
  for (std::int64_t j = 1; j <= nlata; ++j) {
    for (std::int64_t i = 1; i <= nlona; ++i) {
      if (std::isgreaterequal(ef(i, j), 0.0)) {
        ip = true;
      } else {
        im = true;
      }
    }
  }

  // Ocean integral per atmosphere node; the repeat column nlono is left out.
  for (std::int64_t j = 1; j <= nlato; ++j) {
    for (std::int64_t i = 1; i <= nlono - 1; ++i) {
      const std::int64_t ii = ni(i, j);
      const std::int64_t jj = nj(i, j);
      if (!on_grid(ii, jj)) continue;
      bot(ii, jj) = bot(ii, jj) + ((bo(i, j) * fi(i, j)) * da(i, j));
    }
  }

  if (ip && im) {
    // Shift: every ocean point of a cell gets the same correction per unit of
    // the cell's ocean area.
    for (std::int64_t j = 1; j <= nlato; ++j) {
      for (std::int64_t i = 1; i <= nlono - 1; ++i) {
        const std::int64_t ii = ni(i, j);
        const std::int64_t jj = nj(i, j);
        if (!on_grid(ii, jj)) {
          af(i, j) = 0.0;
        } else if (dsum(ii, jj) == 0.0) {
          af(i, j) = bo(i, j) * fi(i, j);
        } else {
          const double t = (((ba(ii, jj) * ef(ii, jj)) * dsum(ii, jj)) - bot(ii, jj)) / dsum(ii, jj);
          af(i, j) = (t + fi(i, j)) * bo(i, j);
        }
      }
      if (nlono >= 1) af(nlono, j) = af(1, j);
    }
  } else {
    // Scale: the cell's amount over the ocean integral.
    for (std::int64_t j = 1; j <= nlato; ++j) {
      for (std::int64_t i = 1; i <= nlono - 1; ++i) {
        const std::int64_t ii = ni(i, j);
        const std::int64_t jj = nj(i, j);
        if (!on_grid(ii, jj) || bot(ii, jj) == 0.0) {
          af(i, j) = 0.0;
        } else {
          af(i, j) = ((((ba(ii, jj) * ef(ii, jj)) * dsum(ii, jj)) / bot(ii, jj)) * fi(i, j)) * bo(i, j);
        }
      }
      if (nlono >= 1) af(nlono, j) = af(1, j);
    }
  }
}

}  // namespace peltrix
