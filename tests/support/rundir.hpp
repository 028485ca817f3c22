#pragma once
// A directory holding a valid run of the built program, for the end-to-end
// tests: a 13 x 5 all-ocean grid (longitudes -5 + 30 i, latitudes -60..60,
// areas and weights 1), a bilinear card, and the atmosphere records given on
// the 9 x 4 Gaussian grid.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "support/recfile.hpp"
#include "support/testsupport.hpp"

namespace peltrix::test {

constexpr std::int64_t nlona = 9, nlata = 4, nlono = 13, nlato = 5;

// Size in bytes of one atmosphere record pair at density 1.
constexpr std::size_t pair_bytes = (8 + 64) + (8 + 8 * nlona * nlata);

// One atmosphere record of the 9 x 4 grid.
Field atmosphere(std::int64_t nstep, double base, const std::string& name = "ST", std::int64_t npack = 1);

// An ocean record of the 13 x 5 grid, value(i, j) from 0.
Field ocean(const std::string& name, double (*value)(std::int64_t i, std::int64_t j));

struct RunDir {
  TempDir dir;

  explicit RunDir(const std::vector<Field>& records = {});

  std::string file(const std::string& name) const { return dir.file(name); }
  // The usual arguments with `output` as the output, and `listing` as the
  // listing when given.
  static std::vector<std::string> args_to(const std::string& output, const std::string& listing = "") {
    std::vector<std::string> args = {"atm", "lono", "lato", "dao", "betao", output, "card"};
    if (!listing.empty()) args.push_back(listing);
    return args;
  }

  RunResult run(const std::vector<std::string>& args) const { return test::run(peltrix_binary(), args, dir.path()); }
  RunResult run(const std::vector<std::string>& args, const RunOptions& options, bool* hung = nullptr) const {
    return test::run(peltrix_binary(), args, dir.path(), options, hung);
  }
  RunResult run_to(const std::string& output) const { return run(args_to(output)); }

  // Every regular file of the directory (not below it) and its bytes.
  std::map<std::string, std::string> files() const;
};

// The output file a run of `records`, with nothing amiss, writes.
std::string output_of(const std::vector<Field>& records);

std::string last_line(const std::string& text);

// Cuts a file to its first `size` bytes.
void cut(const std::string& path, std::size_t size);

}  // namespace peltrix::test
