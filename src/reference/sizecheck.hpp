#pragma once
// The size checks of the conservation correction and the limiting: grids
// beyond the work arrays (769 x 384 unless a run asks for more) are refused
// with the routine's lines and code.  The routines check themselves; the
// driver checks before the remapping engine, which has no such limit.

#include <cstdint>

#include "reference/reference.hpp"
#include "platform/fault.hpp"

namespace peltrix {

[[nodiscard]] inline Faulted gridcon_size_check(std::int64_t nlona, std::int64_t nlata,
                                                std::int64_t most_nlona = max_nlona,
                                                std::int64_t most_nlata = max_nlata) {
  if (nlata > most_nlata || nlona > most_nlona) {
    return closing_fault("GRIDCON", -14)
        .line("(A,2I8,A)", {" ***ARRAY SIZE BIGGER THAN MAXIMUM ", most_nlona, most_nlata, " ***"});
  }
  return std::nullopt;
}

[[nodiscard]] inline Faulted limitao_size_check(std::int64_t nlona, std::int64_t nlata,
                                                std::int64_t most_nlona = max_nlona,
                                                std::int64_t most_nlata = max_nlata) {
  if (nlata > most_nlata || nlona > most_nlona) {
    return closing_fault("LIMITAO", -24)
        .line("(A)", {"NUMBER OF LON/LAT OVER MAXIMUM"})
        .line("(A,I8,A,I8)", {"NLONA: ", nlona, "  MAXIMUM: ", most_nlona})
        .line("(A,I8,A,I8)", {"NLATA: ", nlata, "  MAXIMUM: ", most_nlata});
  }
  return std::nullopt;
}

}  // namespace peltrix
