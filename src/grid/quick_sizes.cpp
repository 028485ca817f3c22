#include <cstdint>

#include "grid/grid.hpp"

namespace peltrix {

// The room the plan and work arrays of the per-record entries need: every
// user of those entries (the remapping engine, the tests, the benchmarks)
// sizes them here.
QuickSizes quick_sizes(std::int64_t nlona, std::int64_t nlata, std::int64_t nlono, std::int64_t nlato) {
  QuickSizes s;
  s.points = nlono * nlato;
  s.rows = nlato;
  s.nodes = (nlona + 1) * (nlata + 2);
  s.fillnode = nlona > 1 && nlata > 0 ? (nlona - 1) * nlata : 0;
  // The land fill lists the weights of its nodes while there is room for
  // them; a node without room reads them from betaa and daa, with the same
  // results.  Four values per node of the layout leave room for the
  // weights of most of them.
  s.fillw = 4 * s.nodes;
  s.opairs = nlato * ((nlono + 1) / 2);
  s.lbits = s.nodes / 64 + 1;
  s.ocean_pairs = s.nodes / 2 + 1;
  s.special = 3 * s.points;
  return s;
}

}  // namespace peltrix
