#include "support/recfile.hpp"

#include <stdexcept>
#include <cstring>
#include <filesystem>

#include "platform/units.hpp"
#include "records/names.hpp"
#include "records/records.hpp"

namespace peltrix::test {

std::vector<std::int64_t> label_words(const Field& f) {
  return {nc4to8(f.kind), f.nstep, nc4to8(f.name), f.level, f.ni, f.nj, f.kform, f.npack};
}

std::string name_of(std::int64_t word) {
  char b[8];
  std::memcpy(b, &word, 8);
  return std::string(b, 4);
}

namespace {

Field field_of(std::span<const std::int64_t> label) {
  Field f;
  f.kind = name_of(label[0]);
  f.nstep = label[1];
  f.name = name_of(label[2]);
  f.level = label[3];
  f.ni = label[4];
  f.nj = label[5];
  f.kform = label[6];
  f.npack = label[7];
  return f;
}

void open_unit(std::int64_t unit, const std::string& path) {
  if (const int err = units::open(unit, path, units::Form::unformatted))
    throw std::runtime_error(units::cannot_open(unit, path, units::Access::read_write, err));
}

}  // namespace

std::vector<Field> write_fields(const std::string& path, const std::vector<Field>& fields, std::int64_t unit) {
  open_unit(unit, path);
  std::vector<Field> written;
  // The packer's notices are not wanted here: the fields are the caller's.
  Recpk2Notices notices;
  for (const Field& f : fields) {
    std::vector<std::int64_t> ibuf = label_words(f);
    const std::int64_t nwds = label_nwds(ibuf);
    ibuf.resize(8 + static_cast<std::size_t>(nwds > 0 ? nwds : 0) + 16);
    std::vector<double> g = f.values;
    if (Faulted f = putfld2(unit, g, ibuf, static_cast<std::int64_t>(ibuf.size()) - 8, notices)) {
      throw std::runtime_error("write_fields: " + f->text());
    }
    // The label as written: a density above 4 is 4, text is never packed,
    // a packed density is positive.
    Field w = f;
    w.kind = name_of(nc4to8(f.kind));
    w.name = name_of(nc4to8(f.name));
    std::int64_t p = f.npack;
    if (p > 4 || p < -4) p = p < 0 ? -4 : 4;
    if (w.kind == "CHAR" && (p >= 2 || p <= -2)) p = 1;
    if (p <= -2) p = -p;
    w.npack = p;
    // The values as they read back: the data words just written, unpacked.
    std::vector<std::int64_t> disk = ibuf;
    disk[7] = p;
    w.values.assign(static_cast<std::size_t>(nwds > 0 ? nwds : 0), 0.0);
    if (Faulted f = recup2(w.values, disk)) throw std::runtime_error("write_fields: " + f->text());
    written.push_back(std::move(w));
  }
  units::close(unit);
  return written;
}

std::vector<Field> read_fields(const std::string& path, std::int64_t unit, bool* complete) {
  open_unit(unit, path);
  std::vector<Field> fields;
  std::vector<std::int64_t> ibuf;
  std::vector<double> g;
  bool ok = true;
  std::int64_t at = 0;
  for (;;) {
    at = units::tell(unit);
    if (getfldv(unit, g, ibuf, ok)) ok = false;  // a refused label ends the fields read
    if (!ok) break;
    Field f = field_of(ibuf);
    const std::int64_t nwds = label_nwds(ibuf);
    f.values.assign(g.begin(), g.begin() + (nwds > 0 ? nwds : 0));
    fields.push_back(std::move(f));
  }
  if (complete != nullptr) {
    // A clean end: the search stopped with nothing at all left to read.
    std::error_code ec;
    auto size = std::filesystem::file_size(path, ec);
    *complete = !ec && at == static_cast<std::int64_t>(size);
  }
  units::close(unit);
  return fields;
}

}  // namespace peltrix::test
