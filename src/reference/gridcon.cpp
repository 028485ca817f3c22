#include <cmath>
#include <cstdint>
#include <vector>

#include "reference/emptynode.hpp"
#include "reference/reference.hpp"
#include "reference/sizecheck.hpp"
#include "platform/view.hpp"

namespace peltrix {

// Corrects the interpolated field so that each atmosphere node's amount,
// v * oa, is carried by its ocean points: v is the node's value in efielda
// (for an empty node the record's own value, fielda there), oa the node's
// ocean area.  One node per place: a point nearest to halo column 0 belongs
// to the node of column nlona - 1, one nearest to the repeat column to the
// node of column 1.  A field of one sign (a value that is not a number
// counts as negative) is scaled node by node, a field of both signs
// shifted node by node.  Divisions are guarded by exact zero tests.  A
// point whose nearest node is not a grid node (indjj outside 1..nlata: the
// mapping left it unplaced) adds nothing and gets 0.
Faulted gridcon(const double* efielda, const double* fielda, const double* fieldi, std::int64_t nlono,
             std::int64_t nlato, std::int64_t nlona, std::int64_t nlata, const double* dao, const double* betao,
             const double* daa, const double* betaa, const std::int64_t* indii, const std::int64_t* indjj,
             double* afield, double* work) {
  if (Faulted f = gridcon_size_check(nlona, nlata)) return f;

  // Per atmosphere node of the extended layout, rebuilt at every call: the
  // ocean-area integral of the interpolated field over the ocean points of
  // the node (bot) and the node's ocean area, the sum of weight times area
  // over those points (oa).
  std::vector<double> own_work;
  if (work == nullptr) {
    own_work.resize(static_cast<std::size_t>(gridcon_work(nlona, nlata)));
    work = own_work.data();
  }
  const std::int64_t nodes = (nlona + 1) * (nlata + 2);
  double* bot_store = work;
  double* oa_store = work + nodes;

  const View2<const double> ef{efielda, 0, nlona, 0, nlata + 1};
  const View2<const double> fa{fielda, 1, nlona, 1, nlata};
  const View2<const double> dsum{daa, 0, nlona, 0, nlata + 1};
  const View2<const double> ba{betaa, 0, nlona, 0, nlata + 1};
  const View2<double> bot{bot_store, 0, nlona, 0, nlata + 1};
  const View2<double> oa{oa_store, 0, nlona, 0, nlata + 1};
  const View2<const double> fi{fieldi, 1, nlono, 1, nlato};
  const View2<const double> da{dao, 1, nlono, 1, nlato};
  const View2<const double> bo{betao, 1, nlono, 1, nlato};
  const View2<const std::int64_t> ni{indii, 1, nlono, 1, nlato};
  const View2<const std::int64_t> nj{indjj, 1, nlono, 1, nlato};
  const View2<double> af{afield, 1, nlono, 1, nlato};

  auto on_grid = [nlona, nlata](std::int64_t ii, std::int64_t jj) {
    return ii >= 0 && ii <= nlona && jj >= 1 && jj <= nlata;
  };
  // The node's value: efielda, or the record's own value at an empty node.
  auto value = [&](std::int64_t ii, std::int64_t jj) {
    return swept_node_empty(ba, dsum, ii, jj) ? own_value(fa, ii, jj, nlona, nlata) : ef(ii, jj);
  };

  // Reset every slot, then scan the interior of the field for its signs.
  for (std::int64_t j = 0; j <= nlata + 1; ++j) {
    for (std::int64_t i = 0; i <= nlona; ++i) {
      bot(i, j) = 0.0;
      oa(i, j) = 0.0;
    }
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

  // Ocean integral and ocean area per node; the repeat column nlono is left
  // out.
  for (std::int64_t j = 1; j <= nlato; ++j) {
    for (std::int64_t i = 1; i <= nlono - 1; ++i) {
      const std::int64_t jj = nj(i, j);
      if (!on_grid(ni(i, j), jj)) continue;
      const std::int64_t ii = node_column(ni(i, j), nlona);
      bot(ii, jj) = bot(ii, jj) + ((bo(i, j) * fi(i, j)) * da(i, j));
      oa(ii, jj) = oa(ii, jj) + (bo(i, j) * da(i, j));
    }
  }

  if (ip && im) {
    // Shift: every ocean point of a node gets the same correction per unit
    // of the node's ocean area.
    for (std::int64_t j = 1; j <= nlato; ++j) {
      for (std::int64_t i = 1; i <= nlono - 1; ++i) {
        const std::int64_t jj = nj(i, j);
        if (!on_grid(ni(i, j), jj)) {
          af(i, j) = 0.0;
          continue;
        }
        const std::int64_t ii = node_column(ni(i, j), nlona);
        if (oa(ii, jj) == 0.0) {
          af(i, j) = bo(i, j) * fi(i, j);
        } else {
          const double t = ((value(ii, jj) * oa(ii, jj)) - bot(ii, jj)) / oa(ii, jj);
          af(i, j) = (t + fi(i, j)) * bo(i, j);
        }
      }
      if (nlono >= 1) af(nlono, j) = af(1, j);
    }
  } else {
    // Scale: the node's amount over its ocean integral.
    for (std::int64_t j = 1; j <= nlato; ++j) {
      for (std::int64_t i = 1; i <= nlono - 1; ++i) {
        const std::int64_t jj = nj(i, j);
        const std::int64_t ii = node_column(ni(i, j), nlona);
        if (!on_grid(ni(i, j), jj) || bot(ii, jj) == 0.0) {
          af(i, j) = 0.0;
        } else {
          af(i, j) = (((value(ii, jj) * oa(ii, jj)) / bot(ii, jj)) * fi(i, j)) * bo(i, j);
        }
      }
      if (nlono >= 1) af(nlono, j) = af(1, j);
    }
  }
  return std::nullopt;
}

}  // namespace peltrix
