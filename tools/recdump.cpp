// Lists the records of a labelled record file: one line per record with its
// label and the smallest, largest and mean value of its field.  A file that
// ends in a cut or damaged record (a run killed while writing it) is listed
// up to its last whole record, then said to be cut, with exit status 1.
//
// recdump FILE | --help | -h

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/format.hpp"
#include "platform/units.hpp"
#include "records/records.hpp"

int main(int argc, char** argv) {
  static const char usage[] = "usage: recdump FILE\n";
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::fputs(usage, stdout);
    std::fputs("\nLists the records of a labelled record file: one line per record with its\n"
               "label (kind, step, name, level, NI, NJ, KFORM, NPACK) and the smallest,\n"
               "largest and mean value of its field.  Exit status 1 for a file that ends in\n"
               "a cut or damaged record, 2 for one that cannot be opened.\n",
               stdout);
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 2;
  }
  if (argc != 2) {
    std::fputs(usage, stderr);
    return 2;
  }
  if (const int err = peltrix::units::open(11, argv[1], peltrix::units::Form::unformatted,
                                           peltrix::units::Access::read_existing)) {
    std::fprintf(stderr, "recdump: cannot open %s: %s\n", argv[1], std::strerror(err));
    return 2;
  }
  std::vector<double> g;
  std::vector<std::int64_t> ibuf;
  std::printf("  KIND     NSTEP  NAME     LEVEL      NI      NJ   KFORM   NPACK          MIN          MAX         MEAN\n");
  std::int64_t whole = 0;
  for (;;) {
    bool ok = false, ended = false;
    const peltrix::Faulted refused = peltrix::getfldv(11, g, ibuf, ok, &ended);
    if (refused) {
      std::fflush(stdout);
      std::fprintf(stderr, "recdump: %s: record %lld cannot be read:\n%s\n", argv[1],
                   static_cast<long long>(whole + 1), refused->text().c_str());
      peltrix::units::close(11);
      return 1;
    }
    if (!ok) {
      if (ended) break;
      std::fflush(stdout);
      std::fprintf(stderr, "recdump: %s ends in a cut or damaged record, after %lld whole records\n", argv[1],
                   static_cast<long long>(whole));
      peltrix::units::close(11);
      return 1;
    }
    ++whole;
    std::int64_t n = peltrix::label_nwds(ibuf);
    double lo = INFINITY, hi = -INFINITY, sum = 0.0;
    for (std::int64_t k = 0; k < n; ++k) {
      double v = g[static_cast<std::size_t>(k)];
      if (std::isless(v, lo)) lo = v;
      if (std::isgreater(v, hi)) hi = v;
      sum += v;
    }
    std::string line = peltrix::format_lines("(' ',A4,I10,2X,A4,I10,4I8)",
                                             {peltrix::Item::word(ibuf[0]), ibuf[1], peltrix::Item::word(ibuf[2]),
                                              ibuf[3], ibuf[4], ibuf[5], ibuf[6], ibuf[7]});
    line.pop_back();
    std::printf("%s %12.5g %12.5g %12.5g\n", line.c_str(), lo, hi, n > 0 ? sum / static_cast<double>(n) : 0.0);
  }
  peltrix::units::close(11);
  return 0;
}
