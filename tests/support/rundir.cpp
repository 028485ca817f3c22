/*
 * Prepares run directories and reads back what runs leave there. The constructor writes grid
 * records, card and any atmosphere records before a run can start; write_fields closes its unit
 * each time, so the next file can reuse it. The other helpers compare or shorten the resulting
 * files.
 */
#include "support/rundir.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace peltrix::test {

Field atmosphere(std::int64_t nstep, double base, const std::string& name, std::int64_t npack) {
  Field f{"GRID", nstep, name, 1, nlona, nlata, 0, npack, {}};
  for (std::int64_t j = 0; j < nlata; ++j) {
    // The last column repeats the first: i = 8 gives 8 % 8 = 0, so row j = 2 starts and ends at
    // base + 20.
    for (std::int64_t i = 0; i < nlona; ++i) f.values.push_back(base + static_cast<double>(i % (nlona - 1) + 10 * j));
  }
  return f;
}

Field ocean(const std::string& name, double (*value)(std::int64_t i, std::int64_t j)) {
  Field f{"GRID", 0, name, 1, nlono, nlato, 0, 1, {}};
  for (std::int64_t j = 0; j < nlato; ++j) {
    for (std::int64_t i = 0; i < nlono; ++i) f.values.push_back(value(i, j));
  }
  return f;
}

RunDir::RunDir(const std::vector<Field>& records) {
  write_fields(dir.file("lono"), {ocean("LON", [](std::int64_t i, std::int64_t) { return -5.0 + 30.0 * static_cast<double>(i); })});
  write_fields(dir.file("lato"), {ocean("LAT", [](std::int64_t, std::int64_t j) { return -60.0 + 30.0 * static_cast<double>(j); })});
  write_fields(dir.file("dao"), {ocean("AREA", [](std::int64_t, std::int64_t) { return 1.0; })});
  write_fields(dir.file("betao"), {ocean("BETA", [](std::int64_t, std::int64_t) { return 1.0; })});
  write_file(dir.file("card"), "               BILIN\n");
  // Without records no atm file exists, not even an empty one.
  if (!records.empty()) write_fields(dir.file("atm"), records);
}

std::map<std::string, std::string> RunDir::files() const {
  std::map<std::string, std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    // is_regular_file follows links, so linked files need the second test to be left out.
    if (entry.is_regular_file() && !entry.is_symlink()) found[entry.path().filename().string()] = read_file(entry.path().string());
  }
  return found;
}

std::string output_of(const std::vector<Field>& records) {
  RunDir reference(records);
  const RunResult r = reference.run_to("out");
  // ADD_FAILURE does not return, and ASSERT macros cannot be used in a function returning a value.
  if (r.status != 0) ADD_FAILURE() << "the reference run failed: " << r.out << r.err;
  return read_file(reference.file("out"));
}

std::string last_line(const std::string& text) {
  std::vector<std::string> lines = lines_of(text);
  return lines.empty() ? std::string() : lines.back();
}

// substr stops at the end, so a larger size keeps every byte.
void cut(const std::string& path, std::size_t size) { write_file(path, read_file(path).substr(0, size)); }

}  // namespace peltrix::test
