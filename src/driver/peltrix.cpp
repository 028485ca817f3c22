#include "driver/peltrix.hpp"

#include <array>

#include "binding/binding.hpp"
#include "driver/card.hpp"
#include "driver/xit.hpp"
#include "platform/cmdline.hpp"
#include "platform/fpenv.hpp"
#include "platform/units.hpp"

namespace peltrix {

int peltrix(int argc, char** argv) {
  fpenv::set_fp_environment();
  cmdline::set(argc, argv);

  // Start-up: bind the units, rewind the record files, read the card.
  std::int64_t nf = 8;
  const std::array<std::int64_t, 8> unit_list = {1, 2, 3, 4, 7, 8, 5, 6};
  jclpnt(nf, unit_list);
  for (std::int64_t u : {1, 2, 3, 4, 7, 8}) units::rewind(u);

  Card card;
  rdcard(card);
  chkcard(card);
  cardlim(card);

  xit("PELTRIX", 0);
}

}  // namespace peltrix
