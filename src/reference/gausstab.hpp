#pragma once
// The positive roots of the Legendre polynomials of the usual Gaussian
// grids, made once when the program is built, by gaussg itself (see
// gausstab_gen.cpp): working them out takes the cosines of every multiple
// of each root's colatitude at every Newton step, far more than a run of
// few records spends on anything else.

#include <cstdint>

namespace peltrix::gausstab {

// The row counts of the table: the usual Gaussian grids.
inline constexpr std::int64_t rows[] = {32,  48,  64,  80,  94,  96,   128,  160,  192,  256,  320,
                                        384, 400, 512, 640, 768, 800, 1024, 1280, 1536, 2048, 2560};

struct Entry {
  std::int64_t nlata;
  const double* roots;  // nlata / 2 values, as gaussg leaves them in f
};
extern const Entry entries[];
extern const std::int64_t count;

// The roots of gaussg(nlata / 2) when the table has them, else null.
const double* roots(std::int64_t nlata);

}  // namespace peltrix::gausstab
