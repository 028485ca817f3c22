#include <cmath>
#include <cstdint>
#include <vector>

#include "reference/emptynode.hpp"
#include "reference/reference.hpp"
#include "reference/sizecheck.hpp"
#include "platform/view.hpp"

namespace peltrix {

// Clips afield at the limits and gives the clipped amount back to the other
// ocean points of the same atmosphere node by rescaling their distance from
// the limit, so that the node's amount beyond the limit comes back to
// (v - limit) * oa: v is the node's value in efielda (for an empty node the
// record's own value, fielda there), oa its ocean area.  The nodes are those
// of the conservation (one node per place, see gridcon).  Points of weight 0
// (land) are neither clipped, nor adjusted, nor counted.  Comparisons with
// the limits are strict; a value that is not a number satisfies none of
// them.  A point whose nearest node is not a grid node (indjj outside
// 1..nlata: the mapping left it unplaced) is left as it is.
Faulted limitao(const double* efielda, const double* fielda, double* afield, std::int64_t nlono, std::int64_t nlato,
             std::int64_t nlona, std::int64_t nlata, const double* dao, const double* betao, const double* daa,
             const double* betaa, const std::int64_t* indii, const std::int64_t* indjj, double rmin, double rmax,
             std::int64_t mmtype, double* work) {
  if (Faulted f = limitao_size_check(nlona, nlata)) return f;

  // Per atmosphere node of the extended layout, reset at every call:
  //  avgb - the dao-weighted amount removed by clipping the node's ocean points;
  //  mm   - with both limits, 2 = nothing clipped, 0 = last clipped at the lower
  //         limit, 1 = last clipped at the upper limit;
  //  oa   - the node's ocean area, the sum of weight times area over its points.
  std::vector<double> own_work;
  if (work == nullptr) {
    own_work.resize(static_cast<std::size_t>(limitao_work(nlona, nlata)));
    work = own_work.data();
  }
  const std::int64_t nodes = (nlona + 1) * (nlata + 2);
  double* avgb_store = work;
  double* mm_store = work + nodes;
  double* oa_store = work + 2 * nodes;

  const View2<const double> ef{efielda, 0, nlona, 0, nlata + 1};
  const View2<const double> fa{fielda, 1, nlona, 1, nlata};
  const View2<const double> dsum{daa, 0, nlona, 0, nlata + 1};
  const View2<const double> ba{betaa, 0, nlona, 0, nlata + 1};
  const View2<double> avgb{avgb_store, 0, nlona, 0, nlata + 1};
  const View2<double> mm{mm_store, 0, nlona, 0, nlata + 1};
  const View2<double> oa{oa_store, 0, nlona, 0, nlata + 1};
  const View2<double> af{afield, 1, nlono, 1, nlato};
  const View2<const double> da{dao, 1, nlono, 1, nlato};
  const View2<const double> bo{betao, 1, nlono, 1, nlato};
  const View2<const std::int64_t> ni{indii, 1, nlono, 1, nlato};
  const View2<const std::int64_t> nj{indjj, 1, nlono, 1, nlato};

  for (std::int64_t j = 0; j <= nlata + 1; ++j) {
    for (std::int64_t i = 0; i <= nlona; ++i) {
      avgb(i, j) = 0.0;
      mm(i, j) = 2.0;
      oa(i, j) = 0.0;
    }
  }

  // Every point of the grid with its node, i fastest.
  auto each_placed = [&](auto&& visit) {
    for (std::int64_t j = 1; j <= nlato; ++j) {
      for (std::int64_t i = 1; i <= nlono - 1; ++i) {
        const std::int64_t ii = ni(i, j);
        const std::int64_t jj = nj(i, j);
        if (ii >= 0 && ii <= nlona && jj >= 1 && jj <= nlata) visit(i, j, node_column(ii, nlona), jj);
      }
    }
  };
  each_placed([&](std::int64_t i, std::int64_t j, std::int64_t ii, std::int64_t jj) {
    oa(ii, jj) = oa(ii, jj) + (bo(i, j) * da(i, j));
  });

  // One pass over the ocean points, land left out, the repeat column nlono
  // copied from column 1 after each row.
  auto each_point = [&](auto&& visit) {
    for (std::int64_t j = 1; j <= nlato; ++j) {
      for (std::int64_t i = 1; i <= nlono - 1; ++i) {
        const std::int64_t ii = ni(i, j);
        const std::int64_t jj = nj(i, j);
        if (ii >= 0 && ii <= nlona && jj >= 1 && jj <= nlata && bo(i, j) != 0.0) {
          visit(i, j, node_column(ii, nlona), jj);
        }
      }
      if (nlono >= 1) af(nlono, j) = af(1, j);
    }
  };

  // Second pass of one limit r: the distances from r of the unclipped points
  // are scaled so that the node's amount beyond r comes back to its target.
  auto give_back = [&](std::int64_t i, std::int64_t j, std::int64_t ii, std::int64_t jj, double r) {
    const double v = swept_node_empty(ba, dsum, ii, jj) ? own_value(fa, ii, jj, nlona, nlata) : ef(ii, jj);
    const double avg = (v - r) * oa(ii, jj);
    const double avga = avg - avgb(ii, jj);
    const double adjm = (avga == 0.0) ? 0.0 : (avg / avga);
    af(i, j) = (((af(i, j) - r) * adjm) + r) * bo(i, j);
  };
  auto clip = [&](std::int64_t i, std::int64_t j, std::int64_t ii, std::int64_t jj, double r) {
    avgb(ii, jj) = avgb(ii, jj) + ((af(i, j) - r) * da(i, j));
    af(i, j) = bo(i, j) * r;
  };

  if (mmtype == 1) {
    const double r = rmin;
    each_point([&](std::int64_t i, std::int64_t j, std::int64_t ii, std::int64_t jj) {
      if (std::isgreater(r, af(i, j))) clip(i, j, ii, jj, r);
    });
    each_point([&](std::int64_t i, std::int64_t j, std::int64_t ii, std::int64_t jj) {
      if (std::isgreater(af(i, j), r)) give_back(i, j, ii, jj, r);
    });
  } else if (mmtype == 2) {
    const double r = rmax;
    each_point([&](std::int64_t i, std::int64_t j, std::int64_t ii, std::int64_t jj) {
      if (std::isgreater(af(i, j), r)) clip(i, j, ii, jj, r);
    });
    each_point([&](std::int64_t i, std::int64_t j, std::int64_t ii, std::int64_t jj) {
      if (std::isgreater(r, af(i, j))) give_back(i, j, ii, jj, r);
    });
  } else if (mmtype == 3) {
    each_point([&](std::int64_t i, std::int64_t j, std::int64_t ii, std::int64_t jj) {
      if (std::isgreater(rmin, af(i, j))) {
        clip(i, j, ii, jj, rmin);
        mm(ii, jj) = 0.0;
      }
      if (std::isgreater(af(i, j), rmax)) {  // on the value as it now stands
        clip(i, j, ii, jj, rmax);
        mm(ii, jj) = 1.0;
      }
    });
    // Every point of a clipped node, clipped ones included, towards the limit
    // of the node's last clip.
    each_point([&](std::int64_t i, std::int64_t j, std::int64_t ii, std::int64_t jj) {
      const double m = mm(ii, jj);
      if (m != 2.0) {
        const double thresh = ((1.0 - m) * rmin) + (m * rmax);
        give_back(i, j, ii, jj, thresh);
      }
    });
  }
  return std::nullopt;
}

}  // namespace peltrix
