#pragma once
// A whole remapping set-up for the grid tests: an atmosphere grid with its
// extended coordinates, an ocean grid, and every array the remapping routines
// fill, sized as the routines view them.

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "grid/engine_parts.hpp"
#include "grid/grid.hpp"
#include "grid/search.hpp"
#include "platform/view.hpp"

namespace peltrix::test {

struct Remap {
  std::int64_t nlona = 0, nlata = 0, nlono = 0, nlato = 0;
  std::vector<double> elona, elata, daa, betaa, efielda;  // extended layout
  std::vector<double> fielda;                              // (1:nlona, 1:nlata)
  std::vector<double> lono, lato, dao, betao, fieldi, afield;
  std::vector<std::int64_t> indi, indj, indii, indjj;

  Remap(std::int64_t na, std::int64_t ma, std::int64_t no, std::int64_t mo)
      : nlona(na), nlata(ma), nlono(no), nlato(mo) {
    const std::size_t ext = static_cast<std::size_t>((na + 1) * (ma + 2));
    const std::size_t atm = static_cast<std::size_t>(na * ma);
    const std::size_t oc = static_cast<std::size_t>(no * mo);
    for (auto* v : {&elona, &elata, &daa, &betaa, &efielda}) v->assign(ext, 0.0);
    fielda.assign(atm, 0.0);
    for (auto* v : {&lono, &lato, &dao, &betao, &fieldi, &afield}) v->assign(oc, 0.0);
    for (auto* v : {&indi, &indj, &indii, &indjj}) v->assign(oc, 0);
  }

  // Views with the routines' bounds.
  View2<double> ext(std::vector<double>& v) { return {v.data(), 0, nlona, 0, nlata + 1}; }
  View2<double> atm() { return {fielda.data(), 1, nlona, 1, nlata}; }
  View2<double> oc(std::vector<double>& v) { return {v.data(), 1, nlono, 1, nlato}; }
  View2<std::int64_t> oci(std::vector<std::int64_t>& v) { return {v.data(), 1, nlono, 1, nlato}; }

  void coordinates() { alatlon(nlona, nlata, elona.data(), elata.data()); }

  // A regular ocean grid: longitudes lon0 + (i-1)*dlon, rows of constant
  // latitude from lat0 to lat1, unit areas scaled by cos(latitude), and the
  // ocean weight given by `mask`.
  void regular_ocean(double lon0, double dlon, double lat0, double lat1,
                     const std::function<double(double, double)>& mask) {
    auto lo = oc(lono), la = oc(lato), da = oc(dao), bo = oc(betao);
    for (std::int64_t j = 1; j <= nlato; ++j) {
      const double y = nlato == 1 ? lat0 : lat0 + (lat1 - lat0) * static_cast<double>(j - 1) / static_cast<double>(nlato - 1);
      for (std::int64_t i = 1; i <= nlono; ++i) {
        const double x = lon0 + dlon * static_cast<double>(i - 1);
        lo(i, j) = x;
        la(i, j) = y;
        da(i, j) = std::cos(y * 0.017453292519943295) + 0.01;
        bo(i, j) = mask(x, y);
      }
    }
  }

  // indexao writes every point's indices: they start as rubbish here.
  void map(const std::uint8_t* skip = nullptr) {
    for (auto* v : {&indi, &indj, &indii, &indjj}) v->assign(v->size(), -7);
    indexao(elona.data(), elata.data(), nlona, nlata, lono.data(), lato.data(), nlono, nlato, dao.data(),
            betao.data(), indi.data(), indj.data(), indii.data(), indjj.data(), daa.data(), betaa.data(), skip);
  }
  // The mapping as the engine makes it: indexao, passing over the points
  // `skip` marks (copies); then the nodes no point is nearest to take their
  // status from the points around them (adopt_corners).
  void map_as_engine(const std::uint8_t* skip = nullptr) {
    map(skip);
    std::vector<double> elat(static_cast<std::size_t>(nlata + 2));
    for (std::int64_t j = 0; j <= nlata + 1; ++j) elat[static_cast<std::size_t>(j)] = elata[static_cast<std::size_t>(j * (nlona + 1))];
    const Placement p =
        points_placement(elona.data(), elata.data(), indi.data(), indj.data(), indii.data(), indjj.data());
    const SearchGrid grid{nlona, nlata, elona.data(), elat.data(),
                          OceanGrid{nlono, nlato, lono.data(), lato.data(), dao.data(), betao.data()},
                          true, true, skip};
    adopt_corners(p, grid, daa.data(), betaa.data());
  }
  void interpolate() {
    bvintrp(fielda.data(), nlona, nlata, elona.data(), elata.data(), indi.data(), indj.data(), nlono, nlato,
            lono.data(), lato.data(), dao.data(), betao.data(), betaa.data(), daa.data(), fieldi.data(),
            efielda.data());
  }
  void conserve() {
    gridcon(efielda.data(), fielda.data(), fieldi.data(), nlono, nlato, nlona, nlata, dao.data(), betao.data(),
            daa.data(), betaa.data(), indii.data(), indjj.data(), afield.data());
  }
  void limit(double rmin, double rmax, std::int64_t mmtype) {
    limitao(efielda.data(), fielda.data(), afield.data(), nlono, nlato, nlona, nlata, dao.data(), betao.data(),
            daa.data(), betaa.data(), indii.data(), indjj.data(), rmin, rmax, mmtype);
  }
  void tile() {
    tiles(fielda.data(), nlona, nlata, indii.data(), indjj.data(), nlono, nlato, betao.data(), afield.data());
  }

  // The field as a function of longitude and latitude of the nodes.
  void field(const std::function<double(double, double)>& f) {
    auto fa = atm(), lo = ext(elona), la = ext(elata);
    for (std::int64_t j = 1; j <= nlata; ++j)
      for (std::int64_t i = 1; i <= nlona; ++i) fa(i, j) = f(lo(i, j), la(i, j));
  }
};

// The grid as the engine's stages take it (longitudes taken into the
// atmosphere's range, copies passed over, a column more where the last
// repeats nothing; see engine::lay_out), mapped: the references run on it
// give, through engine::finish, what the engine gives for `g`.
inline Remap laid_out(const Remap& g, engine::OceanLayout& l) {
  const OceanGrid ocean{g.nlono, g.nlato, g.lono.data(), g.lato.data(), g.dao.data(), g.betao.data()};
  const double dlon = 360.0 / static_cast<double>(g.nlona - 1);
  l = engine::lay_out(ocean, static_cast<double>(0 - 1) * dlon, 360.0, true);
  Remap h(g.nlona, g.nlata, l.grid.nlono, l.grid.nlato);
  h.elona = g.elona;
  h.elata = g.elata;
  h.fielda = g.fielda;
  const auto n = static_cast<std::size_t>(h.nlono * h.nlato);
  h.lono.assign(l.grid.lono, l.grid.lono + n);
  h.lato.assign(l.grid.lato, l.grid.lato + n);
  h.dao.assign(l.grid.dao, l.grid.dao + n);
  h.betao.assign(l.grid.betao, l.grid.betao + n);
  h.map_as_engine(l.skip.empty() ? nullptr : l.skip.data());
  return h;
}

// A smooth land-sea mask with continents of both signs of longitude.
inline double smooth_mask(double x, double y) {
  const double d2r = 0.017453292519943295;
  return std::sin(3.0 * x * d2r) * std::cos(2.0 * y * d2r) + 0.25 * std::sin(5.0 * y * d2r) > -0.2 ? 1.0 : 0.0;
}

}  // namespace peltrix::test
