#pragma once
// Randomized remapping scenarios for the grid tests, and reference
// implementations of the methods written here straight from their
// description, loop for loop, with this system's choices where the
// description leaves them open: a point not lying in the cell its indices
// name gets 0 from the interpolation; a point whose nearest node is not a
// grid node gets 0 from the tiles and the conservation and is passed over by
// the limiting.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "grid/grid.hpp"
#include "grid_fixture.hpp"
#include "platform/fpenv.hpp"
#include "platform/view.hpp"
#include "support/testsupport.hpp"

namespace peltrix::test {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// Written from the method descriptions, loop for loop, with this system's
// choices where the description leaves them open: a point not lying in the
// cell its indices name gets 0 from the interpolation; a point whose nearest
// node is not a grid node gets 0 from the tiles and the conservation and is
// passed over by the limiting.
namespace ref {

// Whether node (i, j) of the extended layout is empty: the node of the sweep
// whose value it holds has weight 0 and no node of its nine has both weight
// and area.
inline bool empty_node(const View2<const double>& ba, const View2<const double>& dsum, std::int64_t i, std::int64_t j,
                       std::int64_t nlona, std::int64_t nlata) {
  if (i == 0) i = nlona - 1;
  if (i == nlona) i = 1;
  if (j == 0) j = 1;
  if (j == nlata + 1) j = nlata;
  double suma = 0.0;
  for (std::int64_t jj = j - 1; jj <= j + 1; ++jj)
    for (std::int64_t ii = i - 1; ii <= i + 1; ++ii) suma = suma + ba(ii, jj) * dsum(ii, jj);
  return ba(i, j) == 0.0 && suma == 0.0;
}

// The record's value at node (i, j) of the extended layout, as the
// extension places it.
inline double own(const View2<const double>& fa, std::int64_t i, std::int64_t j, std::int64_t nlona,
                  std::int64_t nlata) {
  return fa(i == 0 ? nlona - 1 : i, std::clamp<std::int64_t>(j, 1, nlata));
}

inline void bvintrp(const double* fielda, std::int64_t nlona, std::int64_t nlata, const double* elona,
             const double* elata, const std::int64_t* indi, const std::int64_t* indj, std::int64_t nlono,
             std::int64_t nlato, const double* lono, const double* lato, const double* betao, const double* betaa,
             const double* daa, double* fieldi, double* efielda) {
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

  // Extension.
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

  // Land fill sweep.
  for (std::int64_t j = 1; j <= nlata; ++j) {
    for (std::int64_t i = 1; i <= nlona - 1; ++i) {
      double suma = 0.0;
      double sumf = 0.0;
      for (std::int64_t jj = j - 1; jj <= j + 1; ++jj) {
        for (std::int64_t ii = i - 1; ii <= i + 1; ++ii) {
          suma = suma + ba(ii, jj) * dsum(ii, jj);
          sumf = sumf + (ba(ii, jj) * ef(ii, jj)) * dsum(ii, jj);
        }
      }
      const double xf = suma == 0.0 ? 0.0 : sumf / suma;
      ef(i, j) = (1.0 - ba(i, j)) * xf + ba(i, j) * ef(i, j);
    }
    ef(0, j) = ef(nlona - 1, j);
    ef(nlona, j) = ef(1, j);
  }

  // Halo refresh.
  for (std::int64_t i = 0; i <= nlona; ++i) {
    ef(i, 0) = ef(i, 1);
    ef(i, nlata + 1) = ef(i, nlata);
  }

  // Interpolation.
  for (std::int64_t j = 1; j <= nlato; ++j) {
    for (std::int64_t i = 1; i <= nlono - 1; ++i) {
      const std::int64_t ii = ci(i, j);
      const std::int64_t jj = cj(i, j);
      const double x = lon(i, j), y = lat(i, j);
      if (!(ii >= 0 && ii <= nlona - 1 && jj >= 0 && jj <= nlata && std::islessequal(elat(0, jj), y) &&
            std::isless(y, elat(0, jj + 1)) && std::islessequal(elon(ii, jj), x) &&
            std::isless(x, elon(ii + 1, jj)))) {
        fi(i, j) = 0.0;
        continue;
      }
      double q = 0.0;
      if (!(jj == 0 || jj == nlata)) q = (y - elat(ii, jj)) / (elat(ii, jj + 1) - elat(ii, jj));
      const double p = (x - elon(ii, jj)) / (elon(ii + 1, jj) - elon(ii, jj));
      const std::int64_t ci4[4] = {ii, ii + 1, ii, ii + 1}, cj4[4] = {jj, jj, jj + 1, jj + 1};
      const double w[4] = {(1.0 - p) * (1.0 - q), p * (1.0 - q), q * (1.0 - p), p * q};
      double a[4];
      bool e[4];
      bool empty_weighted = false, full_weighted = false;
      for (int c = 0; c < 4; ++c) {
        a[c] = ef(ci4[c], cj4[c]);
        e[c] = empty_node(ba, dsum, ci4[c], cj4[c], nlona, nlata);
        if (w[c] != 0.0) (e[c] ? empty_weighted : full_weighted) = true;
      }
      double inter;
      if (empty_weighted && full_weighted) {
        // The weighted mean of the corners that are not empty.
        double num = 0.0, den = 0.0;
        bool first = true;
        for (int c = 0; c < 4; ++c) {
          if (e[c]) continue;
          num = first ? w[c] * a[c] : num + w[c] * a[c];
          den = first ? w[c] : den + w[c];
          first = false;
        }
        inter = num / den;
      } else {
        // Empty corners of non-zero weight only: the record's own values there.
        if (empty_weighted)
          for (int c = 0; c < 4; ++c)
            if (e[c]) a[c] = own(fa, ci4[c], cj4[c], nlona, nlata);
        inter = w[0] * a[0] + w[1] * a[1] + w[2] * a[2] + w[3] * a[3];
      }
      fi(i, j) = inter * bo(i, j);
    }
    fi(nlono, j) = fi(1, j);
  }
}

inline bool on_grid(std::int64_t ii, std::int64_t jj, std::int64_t nlona, std::int64_t nlata) {
  return ii >= 0 && ii <= nlona && jj >= 1 && jj <= nlata;
}

// The node of a point: its nearest node, halo column 0 taken as column
// nlona - 1 and the repeat column as column 1.
inline std::int64_t node_of(std::int64_t ii, std::int64_t nlona) { return ii == 0 ? nlona - 1 : ii == nlona ? 1 : ii; }

// Each node's ocean area, the sum of betao * dao over its points.
inline std::vector<double> ocean_areas(const double* dao, const double* betao, const std::int64_t* indii,
                                       const std::int64_t* indjj, std::int64_t nlono, std::int64_t nlato,
                                       std::int64_t nlona, std::int64_t nlata) {
  std::vector<double> store(static_cast<std::size_t>((nlona + 1) * (nlata + 2)), 0.0);
  const View2<double> oa{store.data(), 0, nlona, 0, nlata + 1};
  const View2<const double> da{dao, 1, nlono, 1, nlato};
  const View2<const double> bo{betao, 1, nlono, 1, nlato};
  const View2<const std::int64_t> ni{indii, 1, nlono, 1, nlato};
  const View2<const std::int64_t> nj{indjj, 1, nlono, 1, nlato};
  for (std::int64_t j = 1; j <= nlato; ++j)
    for (std::int64_t i = 1; i <= nlono - 1; ++i)
      if (on_grid(ni(i, j), nj(i, j), nlona, nlata)) oa(node_of(ni(i, j), nlona), nj(i, j)) += bo(i, j) * da(i, j);
  return store;
}

inline void gridcon(const double* efielda, const double* fielda, const double* fieldi, std::int64_t nlono,
                    std::int64_t nlato, std::int64_t nlona, std::int64_t nlata, const double* dao, const double* betao,
                    const double* daa, const double* betaa, const std::int64_t* indii, const std::int64_t* indjj,
                    double* afield) {
  const View2<const double> ef{efielda, 0, nlona, 0, nlata + 1};
  const View2<const double> fa{fielda, 1, nlona, 1, nlata};
  const View2<const double> dsum{daa, 0, nlona, 0, nlata + 1};
  const View2<const double> ba{betaa, 0, nlona, 0, nlata + 1};
  const View2<const double> fi{fieldi, 1, nlono, 1, nlato};
  const View2<const double> da{dao, 1, nlono, 1, nlato};
  const View2<const double> bo{betao, 1, nlono, 1, nlato};
  const View2<const std::int64_t> ni{indii, 1, nlono, 1, nlato};
  const View2<const std::int64_t> nj{indjj, 1, nlono, 1, nlato};
  const View2<double> af{afield, 1, nlono, 1, nlato};
  std::vector<double> store(static_cast<std::size_t>((nlona + 1) * (nlata + 2)), 0.0);
  const View2<double> bot{store.data(), 0, nlona, 0, nlata + 1};
  std::vector<double> oa_store = ocean_areas(dao, betao, indii, indjj, nlono, nlato, nlona, nlata);
  const View2<double> oa{oa_store.data(), 0, nlona, 0, nlata + 1};
  auto v = [&](std::int64_t ii, std::int64_t jj) {
    return empty_node(ba, dsum, ii, jj, nlona, nlata) ? fa(ii, jj) : ef(ii, jj);
  };

  bool ip = false, im = false;
  for (std::int64_t j = 1; j <= nlata; ++j)
    for (std::int64_t i = 1; i <= nlona; ++i) (std::isgreaterequal(ef(i, j), 0.0) ? ip : im) = true;
  for (std::int64_t j = 1; j <= nlato; ++j)
    for (std::int64_t i = 1; i <= nlono - 1; ++i)
      if (on_grid(ni(i, j), nj(i, j), nlona, nlata))
        bot(node_of(ni(i, j), nlona), nj(i, j)) += (bo(i, j) * fi(i, j)) * da(i, j);
  for (std::int64_t j = 1; j <= nlato; ++j) {
    for (std::int64_t i = 1; i <= nlono - 1; ++i) {
      if (!on_grid(ni(i, j), nj(i, j), nlona, nlata)) {
        af(i, j) = 0.0;
        continue;
      }
      const std::int64_t ii = node_of(ni(i, j), nlona), jj = nj(i, j);
      if (ip && im) {
        af(i, j) = oa(ii, jj) == 0.0 ? bo(i, j) * fi(i, j)
                                     : ((v(ii, jj) * oa(ii, jj) - bot(ii, jj)) / oa(ii, jj) + fi(i, j)) * bo(i, j);
      } else {
        af(i, j) = bot(ii, jj) == 0.0 ? 0.0 : ((v(ii, jj) * oa(ii, jj)) / bot(ii, jj) * fi(i, j)) * bo(i, j);
      }
    }
    af(nlono, j) = af(1, j);
  }
}

inline void limitao(const double* efielda, const double* fielda, double* afield, std::int64_t nlono,
                    std::int64_t nlato, std::int64_t nlona, std::int64_t nlata, const double* dao, const double* betao,
                    const double* daa, const double* betaa, const std::int64_t* indii, const std::int64_t* indjj,
                    double rmin, double rmax, std::int64_t mmtype) {
  const View2<const double> ef{efielda, 0, nlona, 0, nlata + 1};
  const View2<const double> fa{fielda, 1, nlona, 1, nlata};
  const View2<const double> dsum{daa, 0, nlona, 0, nlata + 1};
  const View2<const double> ba{betaa, 0, nlona, 0, nlata + 1};
  const View2<double> af{afield, 1, nlono, 1, nlato};
  const View2<const double> da{dao, 1, nlono, 1, nlato};
  const View2<const double> bo{betao, 1, nlono, 1, nlato};
  const View2<const std::int64_t> ni{indii, 1, nlono, 1, nlato};
  const View2<const std::int64_t> nj{indjj, 1, nlono, 1, nlato};
  const std::size_t nodes = static_cast<std::size_t>((nlona + 1) * (nlata + 2));
  std::vector<double> avgb_store(nodes, 0.0), mm_store(nodes, 2.0);
  const View2<double> avgb{avgb_store.data(), 0, nlona, 0, nlata + 1};
  const View2<double> mm{mm_store.data(), 0, nlona, 0, nlata + 1};
  std::vector<double> oa_store = ocean_areas(dao, betao, indii, indjj, nlono, nlato, nlona, nlata);
  const View2<double> oa{oa_store.data(), 0, nlona, 0, nlata + 1};
  if (mmtype < 1 || mmtype > 3) return;

  // Ocean points only (weight not 0), with their nodes.
  auto pass = [&](auto&& visit) {
    for (std::int64_t j = 1; j <= nlato; ++j) {
      for (std::int64_t i = 1; i <= nlono - 1; ++i)
        if (on_grid(ni(i, j), nj(i, j), nlona, nlata) && bo(i, j) != 0.0)
          visit(af(i, j), da(i, j), bo(i, j), node_of(ni(i, j), nlona), nj(i, j));
      af(nlono, j) = af(1, j);
    }
  };
  auto adjust = [&](double& a, double b, std::int64_t ii, std::int64_t jj, double r) {
    const double v = empty_node(ba, dsum, ii, jj, nlona, nlata) ? fa(ii, jj) : ef(ii, jj);
    const double avg = (v - r) * oa(ii, jj);
    const double avga = avg - avgb(ii, jj);
    const double adjm = avga == 0.0 ? 0.0 : avg / avga;
    a = ((a - r) * adjm + r) * b;
  };
  if (mmtype == 1 || mmtype == 2) {
    const double r = mmtype == 1 ? rmin : rmax;
    auto beyond = [&](double a) { return mmtype == 1 ? std::isgreater(r, a) : std::isgreater(a, r); };
    auto inside = [&](double a) { return mmtype == 1 ? std::isgreater(a, r) : std::isgreater(r, a); };
    pass([&](double& a, double d, double b, std::int64_t ii, std::int64_t jj) {
      if (beyond(a)) {
        avgb(ii, jj) += (a - r) * d;
        a = b * r;
      }
    });
    pass([&](double& a, double, double b, std::int64_t ii, std::int64_t jj) {
      if (inside(a)) adjust(a, b, ii, jj, r);
    });
  } else {
    pass([&](double& a, double d, double b, std::int64_t ii, std::int64_t jj) {
      if (std::isgreater(rmin, a)) {
        avgb(ii, jj) += (a - rmin) * d;
        a = b * rmin;
        mm(ii, jj) = 0.0;
      }
      if (std::isgreater(a, rmax)) {
        avgb(ii, jj) += (a - rmax) * d;
        a = b * rmax;
        mm(ii, jj) = 1.0;
      }
    });
    pass([&](double& a, double, double b, std::int64_t ii, std::int64_t jj) {
      if (mm(ii, jj) != 2.0) adjust(a, b, ii, jj, (1.0 - mm(ii, jj)) * rmin + mm(ii, jj) * rmax);
    });
  }
}

inline void tiles(const double* fielda, std::int64_t nlona, std::int64_t nlata, const std::int64_t* indii,
           const std::int64_t* indjj, std::int64_t nlono, std::int64_t nlato, const double* betao, double* afield) {
  const View2<const double> fa{fielda, 1, nlona, 1, nlata};
  const View2<const std::int64_t> ni{indii, 1, nlono, 1, nlato};
  const View2<const std::int64_t> nj{indjj, 1, nlono, 1, nlato};
  const View2<const double> bo{betao, 1, nlono, 1, nlato};
  const View2<double> af{afield, 1, nlono, 1, nlato};
  for (std::int64_t j = 1; j <= nlato; ++j) {
    for (std::int64_t i = 1; i <= nlono - 1; ++i) {
      const std::int64_t ii = ni(i, j), jj = nj(i, j);
      af(i, j) = !on_grid(ii, jj, nlona, nlata) ? 0.0 : bo(i, j) * (ii == 0 ? fa(nlona - 1, jj) : fa(ii, jj));
    }
    af(nlono, j) = af(1, j);
  }
}

}  // namespace ref

// Bit-for-bit equality of two arrays, naming the first difference.
inline void expect_bits(const std::vector<double>& want, const std::vector<double>& got, const char* what) {
  ASSERT_EQ(want.size(), got.size()) << what;
  if (std::memcmp(want.data(), got.data(), want.size() * 8) == 0) return;
  for (std::size_t k = 0; k < want.size(); ++k) {
    if (bits(want[k]) != bits(got[k])) {
      ADD_FAILURE() << what << " differs at " << k << ": " << want[k] << " (" << std::hex << bits(want[k])
                    << ") against " << got[k] << " (" << bits(got[k]) << ")";
      return;
    }
  }
}

using fpenv::FlushToZero;

// The values of fielda in their rows of efielda, as the field get of a run
// reads them there.
inline void place_in_rows(Remap& g, const std::vector<double>& fielda) {
  auto ef = g.ext(g.efielda);
  const View2<const double> fa{fielda.data(), 1, g.nlona, 1, g.nlata};
  for (std::int64_t j = 1; j <= g.nlata; ++j)
    for (std::int64_t i = 1; i <= g.nlona; ++i) ef(i, j) = fa(i, j);
}

struct Scenario {
  std::int64_t nlona, nlata, nlono, nlato;
  int mask;    // 0: land and sea 0/1; 1: with fractions; 2: with NaN and values above 1
  int values;  // 0: smooth; 1: with -0, NaN, subnormals; 2: tiny values of both signs; 3: huge; 4: both
               // signs; 5: with subnormals; 6: both signs and -0
  bool direct_weights;  // betaa and daa drawn directly instead of from the mapping
  bool regular = false;  // a regular grid, every point placed: interpolated per column and row
};

// Builds a randomized geometry and field for scenario `s`.
inline void build(Remap& g, const Scenario& s, std::mt19937_64& rng) {
  std::uniform_real_distribution<double> u(0.0, 1.0);
  g.coordinates();
  const double dlon = 360.0 / static_cast<double>(s.nlono - 1);
  const double x0 = -0.5 * dlon - (u(rng) < 0.5 ? 0.3 * dlon : 0.0);
  auto lo = g.oc(g.lono), la = g.oc(g.lato), da = g.oc(g.dao), bo = g.oc(g.betao);
  for (std::int64_t j = 1; j <= s.nlato; ++j) {
    // Rows from pole to pole, some exactly on +-90; a little jitter along
    // each row keeps latitudes ascending or (rarely) makes them drop.
    const double y = -90.0 + 180.0 * static_cast<double>(j - 1) / static_cast<double>(s.nlato - 1);
    for (std::int64_t i = 1; i <= s.nlono; ++i) {
      lo(i, j) = x0 + dlon * static_cast<double>(i - 1);
      la(i, j) = y;
      if (!s.regular) {
        lo(i, j) += u(rng) < 0.3 ? 0.2 * dlon * u(rng) : 0.0;
        la(i, j) += j > 1 && j < s.nlato ? 0.05 * static_cast<double>(i) * u(rng) : 0.0;
        if (u(rng) < 0.02) lo(i, j) = 360.0;  // left unplaced
      }
      da(i, j) = u(rng) < 0.05 ? 0.0 : 1.0e10 * (0.1 + u(rng));
      const double r = u(rng);
      bo(i, j) = r < 0.35 ? 0.0 : 1.0;
      if (s.mask >= 1 && r < 0.1) bo(i, j) = 0.5;
      if (s.mask >= 1 && r > 0.95) bo(i, j) = u(rng);
      if (s.mask == 2 && r < 0.01) bo(i, j) = nan;
      if (s.mask == 2 && r > 0.99) bo(i, j) = 1.5;
    }
  }
  if (s.mask == 2) {
    bo(2, 2) = nan;
    bo(3, 2) = 1.5;
  }
  if (s.nlato > 3 && s.nlono > 1 && !s.regular) la(s.nlono / 2, 3) = la(1, 3) - 5.0;  // the rest of row 3 stays unplaced
  lo(s.nlono, s.nlato) = 360.0 - 1e-9;
  g.map();
  if (s.direct_weights) {
    auto ba = g.ext(g.betaa), ds = g.ext(g.daa);
    for (std::int64_t j = 0; j <= s.nlata + 1; ++j)
      for (std::int64_t i = 0; i <= s.nlona; ++i) {
        const double r = u(rng);
        ba(i, j) = r < 0.4 ? 0.0 : r < 0.45 ? 0.5 : 1.0;
        ds(i, j) = u(rng) < 0.1 ? 0.0 : (u(rng) < 0.5 ? 1.0 : 2.5);
      }
  }

  auto fa = g.atm();
  for (std::int64_t j = 1; j <= s.nlata; ++j) {
    for (std::int64_t i = 1; i <= s.nlona; ++i) {
      const double r = u(rng);
      double v = 250.0 + 40.0 * u(rng);
      switch (s.values) {
        case 1:
          if (r < 0.05) v = -0.0;
          else if (r < 0.08) v = 0.0;
          else if (r < 0.1) v = nan;
          else if (r < 0.12) v = 3.0e-310;
          break;
        case 2: {
          const double tiny[] = {3.3e-308, -4.4e-308, 2.3e-308, -2.3e-308, 0.0, 1.0, -1.0};
          v = tiny[static_cast<std::size_t>(r * 7.0) % 7];
          break;
        }
        case 3:
          if (r < 0.05) v = 1.0e200;
          break;
        case 4:
          v = 40.0 * (u(rng) - 0.6);
          break;
        case 5:
          if (r < 0.1) v = r < 0.05 ? 3.0e-310 : -1.0e-315;
          break;
        case 6:
          v = r < 0.1 ? -0.0 : 40.0 * (u(rng) - 0.6);
          break;
        default:
          break;
      }
      fa(i, j) = v;
    }
  }
}

inline const Scenario scenarios[] = {
    {17, 8, 40, 20, 0, 0, false}, {33, 16, 91, 45, 0, 0, false}, {9, 4, 25, 12, 1, 0, false},
    {17, 8, 40, 20, 0, 1, false}, {33, 16, 73, 30, 2, 1, false}, {17, 8, 40, 20, 0, 2, true},
    {33, 16, 60, 40, 1, 2, true}, {17, 8, 40, 20, 0, 3, false}, {17, 8, 40, 20, 0, 4, false},
    {33, 16, 91, 45, 1, 4, true}, {9, 4, 7, 5, 2, 4, false},    {65, 32, 120, 70, 0, 4, false},
    {17, 8, 40, 20, 0, 5, false},
    {17, 8, 40, 20, 0, 0, false, true}, {33, 16, 91, 45, 1, 4, true, true}, {17, 8, 40, 20, 0, 2, true, true},
    {9, 4, 25, 12, 2, 1, false, true}, {17, 8, 40, 20, 0, 6, false}, {33, 16, 60, 40, 0, 6, false, true},
    // Regular ocean grids about as coarse as the atmosphere: most runs of four
    // points lie in four cells side by side, now and then a cell is skipped.
    {65, 32, 61, 30, 0, 4, false, true}, {65, 32, 61, 30, 1, 6, false, true}, {65, 32, 55, 20, 0, 0, true, true},
};

}  // namespace peltrix::test
