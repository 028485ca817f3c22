// Writes record files as text, for handing the same data to another program.
//
// rec2txt FIELDS
//   every value of every record of FIELDS (an atmosphere file), one a line
//   with 17 significant digits, record after record; within a record the
//   rows from north to south (the file's last row first), each row without
//   its last column (the repeat of the first at 360 degrees).
//
// rec2txt --griddes LONS LATS
//   a grid description of the ocean grid of LONS and LATS (the first record
//   of each): "gridtype = lonlat" with the longitudes of the first row and
//   the latitudes of the first column when every row has those longitudes
//   and every column those latitudes, else "gridtype = curvilinear" with the
//   longitude and latitude of every point.

#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/units.hpp"
#include "records/records.hpp"

namespace {

// Connects unit 11 to the record file `path`, or says why it cannot.
bool open_records(const char* path) {
  const int err =
      peltrix::units::open(11, path, peltrix::units::Form::unformatted, peltrix::units::Access::read_existing);
  if (err != 0) std::fprintf(stderr, "rec2txt: cannot open %s: %s\n", path, std::strerror(err));
  return err == 0;
}

bool read_first(const char* path, std::vector<double>& g, std::int64_t& ni, std::int64_t& nj) {
  if (!open_records(path)) return false;
  std::vector<std::int64_t> ibuf;
  bool ok = false;
  const peltrix::Faulted refused = peltrix::getfldv(11, g, ibuf, ok);
  peltrix::units::close(11);
  if (refused) {
    std::fprintf(stderr, "rec2txt: %s: %s\n", path, refused->text().c_str());
    return false;
  }
  ni = ibuf[4];
  nj = ibuf[5];
  return ok && peltrix::label_nwds(ibuf) == ni * nj;
}

void values(const char* key, const std::vector<double>& v, std::size_t first, std::size_t count,
            std::size_t stride) {
  std::printf("%s =", key);
  for (std::size_t k = 0; k < count; ++k) {
    std::printf("%s%.17g", k % 6 == 0 ? "\n  " : " ", v[first + k * stride]);
  }
  std::printf("\n");
}

int griddes(const char* lons, const char* lats) {
  std::vector<double> lon, lat;
  std::int64_t ni = 0, nj = 0, mi = 0, mj = 0;
  if (!read_first(lons, lon, ni, nj) || !read_first(lats, lat, mi, mj) || ni != mi || nj != mj || ni < 1 ||
      nj < 1) {
    std::fprintf(stderr, "rec2txt: no ocean grid in %s and %s\n", lons, lats);
    return 1;
  }
  const auto nx = static_cast<std::size_t>(ni), ny = static_cast<std::size_t>(nj);
  bool regular = true;
  for (std::size_t j = 0; j < ny && regular; ++j) {
    for (std::size_t i = 0; i < nx && regular; ++i) {
      regular = lon[j * nx + i] == lon[i] && lat[j * nx + i] == lat[j * nx];
    }
  }
  std::printf("gridtype = %s\ngridsize = %zu\nxsize = %zu\nysize = %zu\n", regular ? "lonlat" : "curvilinear",
              nx * ny, nx, ny);
  std::printf("xunits = degrees_east\nyunits = degrees_north\n");
  if (regular) {
    values("xvals", lon, 0, nx, 1);
    values("yvals", lat, 0, ny, nx);
  } else {
    values("xvals", lon, 0, nx * ny, 1);
    values("yvals", lat, 0, nx * ny, 1);
  }
  return 0;
}

int fields(const char* path) {
  if (!open_records(path)) return 2;
  std::vector<double> g;
  std::vector<std::int64_t> ibuf;
  for (;;) {
    bool ok = false;
    if (const peltrix::Faulted refused = peltrix::getfldv(11, g, ibuf, ok)) {
      std::fprintf(stderr, "rec2txt: %s: %s\n", path, refused->text().c_str());
      peltrix::units::close(11);
      return 1;
    }
    if (!ok) break;
    const std::int64_t ni = ibuf[4], nj = ibuf[5];
    for (std::int64_t j = nj - 1; j >= 0; --j) {
      for (std::int64_t i = 0; i + 1 < ni; ++i) std::printf("%.17g\n", g[static_cast<std::size_t>(j * ni + i)]);
    }
  }
  peltrix::units::close(11);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--griddes") == 0) return griddes(argv[2], argv[3]);
  if (argc == 2 && argv[1][0] != '-') return fields(argv[1]);
  std::fprintf(stderr, "usage: rec2txt FIELDS | rec2txt --griddes LONS LATS\n");
  return 2;
}
