#pragma once
// The size checks of the conservation correction and the limiting: grids
// beyond the work arrays (769 x 384 unless a run asks for more) end the run
// with the routine's lines and code.  The routines check themselves; the
// driver checks before the remapping engine, which has no such limit.

#include <cstdint>

#include "driver/format.hpp"
#include "driver/xit.hpp"
#include "grid/grid.hpp"

namespace peltrix {

inline void gridcon_size_check(std::int64_t nlona, std::int64_t nlata, std::int64_t most_nlona = max_nlona,
                               std::int64_t most_nlata = max_nlata) {
  if (nlata > most_nlata || nlona > most_nlona) {
    wrtfmt(6, "(A,2I8,A)", {" ***ARRAY SIZE BIGGER THAN MAXIMUM ", most_nlona, most_nlata, " ***"});
    xit("GRIDCON", -14);
  }
}

inline void limitao_size_check(std::int64_t nlona, std::int64_t nlata, std::int64_t most_nlona = max_nlona,
                               std::int64_t most_nlata = max_nlata) {
  if (nlata > most_nlata || nlona > most_nlona) {
    wrtfmt(6, "(A)", {"NUMBER OF LON/LAT OVER MAXIMUM"});
    wrtfmt(6, "(A,I8,A,I8)", {"NLONA: ", nlona, "  MAXIMUM: ", most_nlona});
    wrtfmt(6, "(A,I8,A,I8)", {"NLATA: ", nlata, "  MAXIMUM: ", most_nlata});
    xit("LIMITAO", -24);
  }
}

}  // namespace peltrix
