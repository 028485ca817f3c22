#pragma once
// The size checks of the conservation correction and the limiting, shared by
// their literal and per-record entries: grids beyond the work arrays end the
// run with the routine's lines and code.

#include <cstdint>

#include "driver/format.hpp"
#include "driver/xit.hpp"
#include "grid/grid.hpp"

namespace peltrix {

inline void gridcon_size_check(std::int64_t nlona, std::int64_t nlata) {
  if (nlata > max_nlata || nlona > max_nlona) {
    wrtfmt(6, "(A,2I8,A)", {" ***ARRAY SIZE BIGGER THAN MAXIMUM ", max_nlona, max_nlata, " ***"});
    xit("GRIDCON", -14);
  }
}

inline void limitao_size_check(std::int64_t nlona, std::int64_t nlata) {
  if (nlata > max_nlata || nlona > max_nlona) {
    wrtfmt(6, "(A)", {"NUMBER OF LON/LAT OVER MAXIMUM"});
    wrtfmt(6, "(A,I8,A,I8)", {"NLONA: ", nlona, "  MAXIMUM: ", max_nlona});
    wrtfmt(6, "(A,I8,A,I8)", {"NLATA: ", nlata, "  MAXIMUM: ", max_nlata});
    xit("LIMITAO", -24);
  }
}

}  // namespace peltrix
