#include <cmath>
#include <cstdint>

#include "reference/emptynode.hpp"
#include "reference/fillnode.hpp"
#include "reference/reference.hpp"
#include "platform/view.hpp"

namespace peltrix {

// Masked bilinear interpolation in four stages:
//  1. extension: the field copied onto the extended layout, halo filled;
//  2. land fill: one in-place sweep, south to north and west to east, giving
//     each node the ocean-area-weighted mean of its nine neighbours, blended
//     with its own value by its ocean weight;
//  3. halo rows refreshed from the swept field;
//  4. each ocean point takes the bilinear value of its cell's four corners
//     times its ocean weight; in the polar bands only along the nearest
//     Gaussian row.  An empty corner (see emptynode.hpp) of non-zero weight
//     gives way to the mean of the other corners, or, where every corner of
//     non-zero weight is empty, to the record's own values.
// dao is part of the interface and not used.
void bvintrp(const double* fielda, std::int64_t nlona, std::int64_t nlata, const double* elona,
             const double* elata, const std::int64_t* indi, const std::int64_t* indj,
             std::int64_t nlono, std::int64_t nlato, const double* lono, const double* lato,
             const double* /*dao*/, const double* betao, const double* betaa, const double* daa,
             double* fieldi, double* efielda) {
  // The coordinate builder refuses such grids.
  if (nlona < 2 || nlata < 1) return;

  const View2<const double> fa{fielda, 1, nlona, 1, nlata};
  const View2<double> ef{efielda, 0, nlona, 0, nlata + 1};
  const View2<const double> ba{betaa, 0, nlona, 0, nlata + 1};
  const View2<const double> dsum{daa, 0, nlona, 0, nlata + 1};
  const View2<const double> elon{elona, 0, nlona, 0, nlata + 1};
  const View2<const double> elat{elata, 0, nlona, 0, nlata + 1};
  const View2<const std::int64_t> ci{indi, 1, nlono, 1, nlato};
  const View2<const std::int64_t> cj{indj, 1, nlono, 1, nlato};
  const View2<const double> lon{lono, 1, nlono, 1, nlato};
  const View2<const double> lat{lato, 1, nlono, 1, nlato};
  const View2<const double> bo{betao, 1, nlono, 1, nlato};
  const View2<double> fi{fieldi, 1, nlono, 1, nlato};

  // 1. Extension.
  for (std::int64_t j = 1; j <= nlata; ++j) {
    for (std::int64_t i = 1; i <= nlona; ++i) ef(i, j) = fa(i, j);
    ef(0, j) = fa(nlona - 1, j);
  }
  for (std::int64_t i = 1; i <= nlona; ++i) {
    ef(i, 0) = fa(i, 1);
    ef(i, nlata + 1) = fa(i, nlata);
  }
  ef(0, 0) = fa(nlona - 1, 1);
  ef(0, nlata + 1) = fa(nlona - 1, nlata);

  // 2. Land fill, in place: nodes already visited contribute their new values.
  for (std::int64_t j = 1; j <= nlata; ++j) {
    const double* bs = &ba(0, j - 1);
    const double* b0 = &ba(0, j);
    const double* bn = &ba(0, j + 1);
    const double* ds = &dsum(0, j - 1);
    const double* d0 = &dsum(0, j);
    const double* dn = &dsum(0, j + 1);
    const double* es = &ef(0, j - 1);
    double* e0 = &ef(0, j);
    const double* en = &ef(0, j + 1);
    const double* brow[3] = {bs, b0, bn};
    const double* drow[3] = {ds, d0, dn};
    const double* erow[3] = {es, e0, en};
    for (std::int64_t i = 1; i <= nlona - 1; ++i) fill_node(brow, drow, erow, e0, b0, i);
    e0[0] = e0[nlona - 1];
    e0[nlona] = e0[1];
  }

  // 3. Halo rows from the swept field.
  for (std::int64_t i = 0; i <= nlona; ++i) {
    ef(i, 0) = ef(i, 1);
    ef(i, nlata + 1) = ef(i, nlata);
  }

  // 4. Interpolation.  A point is interpolated only when it lies in the cell
  // its indices name, by the very tests the mapping placed it with; a point
  // the mapping left unplaced (indices 0, or only its band set) gets 0, so
  // nothing is read outside the grid and no extrapolation is made.
  for (std::int64_t j = 1; j <= nlato; ++j) {
    for (std::int64_t i = 1; i <= nlono - 1; ++i) {
      const std::int64_t ii = ci(i, j);
      const std::int64_t jj = cj(i, j);
      const double x = lon(i, j);
      const double y = lat(i, j);
      const bool placed = ii >= 0 && ii <= nlona - 1 && jj >= 0 && jj <= nlata &&
                          std::islessequal(elat(0, jj), y) && std::isless(y, elat(0, jj + 1)) &&
                          std::islessequal(elon(ii, jj), x) && std::isless(x, elon(ii + 1, jj));
      if (!placed) {
        fi(i, j) = 0.0;
        continue;
      }
      const double q =
          (jj == 0 || jj == nlata) ? 0.0 : (y - elat(ii, jj)) / (elat(ii, jj + 1) - elat(ii, jj));
      const double p = (x - elon(ii, jj)) / (elon(ii + 1, jj) - elon(ii, jj));
      const std::int64_t kc[4] = {ii, ii + 1, ii, ii + 1};
      const std::int64_t kr[4] = {jj, jj, jj + 1, jj + 1};
      double a[4];
      double own[4];
      unsigned empty = 0;
      for (unsigned c = 0; c < 4; ++c) {
        a[c] = ef(kc[c], kr[c]);
        own[c] = 0.0;
        if (node_empty(ba, dsum, kc[c], kr[c], nlona, nlata)) {
          empty |= 1u << c;
          own[c] = own_value(fa, kc[c], kr[c], nlona, nlata);
        }
      }
      fi(i, j) = corner_value(p, q, a, empty, own) * bo(i, j);
    }
    if (nlono >= 1) fi(nlono, j) = fi(1, j);
  }
}

}  // namespace peltrix
