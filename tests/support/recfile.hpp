#pragma once
// Labelled record files for tests: write fields with the record library and
// read every record of a file back.

#include <cstdint>
#include <string>
#include <vector>

namespace peltrix::test {

// One labelled field.  Kind and name are four-character names (shorter ones
// count as blank-padded; names read back always have four characters).
struct Field {
  std::string kind = "GRID";
  std::int64_t nstep = 0;
  std::string name = "ST";
  std::int64_t level = 1;
  std::int64_t ni = 0;
  std::int64_t nj = 0;
  std::int64_t kform = 0;
  std::int64_t npack = 1;
  std::vector<double> values;  // ni x nj values (2 x ni x nj for "SPEC" and "FOUR")
};

// The eight label words of a field, name words in native form.
std::vector<std::int64_t> label_words(const Field& f);
// The four characters of a name word.
std::string name_of(std::int64_t word);

// Writes the fields, in order, to a new file `path` through unit `unit` (put
// with putfld2), then closes the unit.  Each field's values must number what
// its label announces (the put refuses anything else and ends the process).
// Returns the fields as written: the
// labels as they are on disk (density clamped) and the values as they read
// back.
std::vector<Field> write_fields(const std::string& path, const std::vector<Field>& fields, std::int64_t unit = 60);

// Reads every record pair of `path` through unit `unit` (labels and unpacked
// values), then closes the unit.  Records may be of any size.  Reading stops at the end of the file or at
// the first read error; `complete`, when given, tells which.
std::vector<Field> read_fields(const std::string& path, std::int64_t unit = 60, bool* complete = nullptr);

}  // namespace peltrix::test
