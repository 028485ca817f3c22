#include "records/machtyp.hpp"
#include "records/names.hpp"

namespace peltrix {
namespace {

// Set up on the first call: the order in which the bytes of the two
// four-character slots (the name, then four blanks) enter the word.
struct Nc4to8State {
  bool first = true;
  std::int64_t guard = 0;
  int iordr[4] = {1, 2, 3, 4};
  int kstrt = 1, kfnsh = 1, kincr = 1;
};

Nc4to8State nc4to8_state;

}  // namespace

std::int64_t nc4to8(std::string_view cho4) {
  Nc4to8State& s = nc4to8_state;
  if (s.first || s.guard != -99) {
    std::int64_t scratch = 0;
    machtyp.machine = me32o64(scratch);
    machtyp.intsize = inteflt(scratch);
    int kuppr = machtyp.machine == 1 && machtyp.intsize == 1 ? 2 : 1;
    if (lendian()) {
      s.iordr[0] = 4, s.iordr[1] = 3, s.iordr[2] = 2, s.iordr[3] = 1;
      s.kstrt = kuppr, s.kfnsh = 1, s.kincr = -1;
    } else {
      s.iordr[0] = 1, s.iordr[1] = 2, s.iordr[2] = 3, s.iordr[3] = 4;
      s.kstrt = 1, s.kfnsh = kuppr, s.kincr = 1;
    }
    s.guard = -99;
    s.first = false;
  }
  char slot[2][4] = {{' ', ' ', ' ', ' '}, {' ', ' ', ' ', ' '}};
  for (std::size_t i = 0; i < 4 && i < cho4.size(); ++i) slot[0][i] = cho4[i];
  std::uint64_t word = 0;
  for (int k = s.kstrt; s.kincr > 0 ? k <= s.kfnsh : k >= s.kfnsh; k += s.kincr) {
    for (int i = 0; i < 4; ++i) {
      word = (word << 8) + static_cast<unsigned char>(slot[k - 1][s.iordr[i] - 1]);
    }
  }
  return static_cast<std::int64_t>(word);
}

}  // namespace peltrix
