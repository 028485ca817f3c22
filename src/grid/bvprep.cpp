#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "kernels/fillplan.hpp"
#include "grid/grid.hpp"
#include "platform/view.hpp"

namespace peltrix {

// The interpolation weights of every ocean point depend on the geometry only:
// p and q are computed here once, with the very expressions, tests and
// operand order of the interpolation stage of bvintrp, so that the per-record
// entry bvintrpq gets the same bits from them.
void bvprep(const double* elona, const double* elata, std::int64_t nlona, std::int64_t nlata,
            const std::int64_t* indi, const std::int64_t* indj, const double* lono, const double* lato,
            std::int64_t nlono, std::int64_t nlato, const double* betao, const double* betaa, const double* daa,
            BilinearPlan& plan) {
  bool& sep = plan.sep;
  double* pbil = plan.pbil;
  double* qbil = plan.qbil;
  std::int32_t* ioff = plan.ioff;
  std::int32_t* irow = plan.irow;
  plan.fillok = false;
  sep = false;
  plan.nfill = 0;
  plan.width = vector_width();
  if (nlona < 2 || nlata < 1) return;

  const View2<const double> elon{elona, 0, nlona, 0, nlata + 1};
  const View2<const double> elat{elata, 0, nlona, 0, nlata + 1};
  const View2<const std::int64_t> ci{indi, 1, nlono, 1, nlato};
  const View2<const std::int64_t> cj{indj, 1, nlono, 1, nlato};
  const View2<const double> lon{lono, 1, nlono, 1, nlato};
  const View2<const double> lat{lato, 1, nlono, 1, nlato};
  const View2<double> pb{pbil, 1, nlono, 1, nlato};
  const View2<double> qb{qbil, 1, nlono, 1, nlato};
  const View2<std::int32_t> off{ioff, 1, nlono, 1, nlato};
  const std::int64_t ext = nlona + 1;  // row length of the extended layout
  const std::int64_t n = computed_points(nlono, plan.ncomp);

  // Point (i, j): whether bvintrp interpolates it (a repeat column nlono is
  // copied from column 1 and never interpolated), and its p, q, cell column
  // and row.
  struct Cell {
    bool placed;
    double p, q;
    std::int64_t ii, jj;
  };
  auto cell = [&](std::int64_t i, std::int64_t j) {
    const std::int64_t ii = ci(i, j);
    const std::int64_t jj = cj(i, j);
    const double x = lon(i, j);
    const double y = lat(i, j);
    const bool placed = i <= n && ii >= 0 && ii <= nlona - 1 && jj >= 0 && jj <= nlata &&
                        std::islessequal(elat(0, jj), y) && std::isless(y, elat(0, jj + 1)) &&
                        std::islessequal(elon(ii, jj), x) && std::isless(x, elon(ii + 1, jj));
    if (!placed) return Cell{false, 0.0, 0.0, 0, 0};
    const double q = (jj == 0 || jj == nlata) ? 0.0 : (y - elat(ii, jj)) / (elat(ii, jj + 1) - elat(ii, jj));
    const double p = (x - elon(ii, jj)) / (elon(ii + 1, jj) - elon(ii, jj));
    return Cell{true, p, q, ii, jj};
  };

  // A grid whose every point is interpolated, with p and the cell column the
  // same down each column and q and the cell row the same along each row (a
  // regular longitude-latitude grid), keeps them per column and per row.
  sep = n >= 1;
  for (std::int64_t i = 1; i <= n && sep; ++i) {
    const Cell c = cell(i, 1);
    sep = c.placed;
    pbil[i - 1] = c.p;
    ioff[i - 1] = static_cast<std::int32_t>(c.ii);
  }
  for (std::int64_t j = 1; j <= nlato && sep; ++j) {
    const Cell c = cell(1, j);
    sep = c.placed;
    qbil[j - 1] = c.q;
    irow[j - 1] = static_cast<std::int32_t>(c.jj * ext);
  }
  // A point whose indices and coordinates are those of its column's first
  // point (for the column) and of its row's first point (for the row), and
  // whose cell corners have the same coordinates as theirs, gives the same
  // test results and the same p and q from the same operands; only the
  // other points are worked out.
  auto same = [](double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); };
  for (std::int64_t j = 1; j <= nlato && sep; ++j) {
    const std::int64_t jj = cj(1, j);
    const double y = lat(1, j);
    for (std::int64_t i = 1; i <= n && sep; ++i) {
      const std::int64_t ii = ci(i, 1);
      const std::int64_t jj1 = cj(i, 1);
      if (ci(i, j) == ii && cj(i, j) == jj && same(lon(i, j), lon(i, 1)) && same(lat(i, j), y) &&
          same(elon(ii, jj), elon(ii, jj1)) && same(elon(ii + 1, jj), elon(ii + 1, jj1)) &&
          same(elat(ii, jj), elat(ci(1, j), jj)) && same(elat(ii, jj + 1), elat(ci(1, j), jj + 1))) {
        continue;
      }
      const Cell c = cell(i, j);
      sep = c.placed && same(c.p, pbil[i - 1]) && same(c.q, qbil[j - 1]) && c.ii == ioff[i - 1] &&
            c.jj * ext == irow[j - 1];
    }
  }

  if (!sep) {
    for (std::int64_t j = 1; j <= nlato; ++j) {
      for (std::int64_t i = 1; i <= nlono; ++i) {
        const Cell c = cell(i, j);
        pb(i, j) = c.p;
        qb(i, j) = c.q;
        off(i, j) = c.placed ? static_cast<std::int32_t>(c.ii + c.jj * ext) : -1;
      }
    }
  }

  bvfillprep(nlona, nlata, nlono, nlato, betao, betaa, daa, plan);
}

}  // namespace peltrix
