// Writes the table of Gaussian roots that the coordinate builder takes
// instead of working them out at every run: the positive roots of the
// Legendre polynomials of the usual Gaussian grids' row counts, as gaussg
// makes them, in hexadecimal so that every bit is kept.
//
// gausstab_gen OUTPUT.cpp

#include <cstdint>
#include <cstdio>
#include <vector>

#include "reference/gausstab.hpp"
#include "reference/reference.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: gausstab_gen OUTPUT.cpp\n");
    return 2;
  }
  std::FILE* out = std::fopen(argv[1], "w");
  if (out == nullptr) return 2;
  std::fprintf(out,
               "// Made by gausstab_gen from gaussg; do not edit.\n"
               "#include <cstdint>\n\n#include \"reference/gausstab.hpp\"\n\nnamespace peltrix::gausstab {\nnamespace {\n");
  std::vector<std::int64_t> made;
  for (const std::int64_t nlata : peltrix::gausstab::rows) {
    const std::int64_t nzero = nlata / 2;
    std::vector<double> w(static_cast<std::size_t>(5 * nlata));
    double* x = w.data();
    peltrix::gaussg(nzero, x, x + nlata, x + 2 * nlata, x + 3 * nlata, x + 4 * nlata);
    std::fprintf(out, "constexpr double roots%lld[] = {\n", static_cast<long long>(nlata));
    for (std::int64_t i = 0; i < nzero; ++i) std::fprintf(out, "    %a,\n", x[i]);
    std::fprintf(out, "};\n");
    made.push_back(nlata);
  }
  std::fprintf(out, "}  // namespace\n\nconst Entry entries[] = {\n");
  for (const std::int64_t nlata : made) {
    std::fprintf(out, "    {%lld, roots%lld},\n", static_cast<long long>(nlata), static_cast<long long>(nlata));
  }
  std::fprintf(out, "};\nconst std::int64_t count = %zu;\n\n}  // namespace peltrix::gausstab\n", made.size());
  return std::fclose(out) == 0 ? 0 : 2;
}
