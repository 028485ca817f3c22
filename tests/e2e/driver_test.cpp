// Whole runs of the built program on small grids: every method's values
// against values computed here, the output labels, every code of the record
// loop with its lines, and the output kept after a later fault.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "driver/format.hpp"
#include "support/recfile.hpp"
#include "support/testsupport.hpp"

namespace peltrix {
namespace {

using test::card;
using test::closing;
using test::Field;
using test::lines_of;
using test::read_fields;
using test::RunResult;
using test::TempDir;
using test::write_fields;

// Each grid's last column is its first one again, 360 degrees on: atmosphere columns 1 and 9 stand
// at 0 and 360, ocean columns 1 and 13 at -5 and 355. Tests that treat the ends of a row
// separately rely on this.
constexpr long nlona = 9, nlata = 4;  // 45-degree columns, Gaussian rows near +-19.9 and +-59.4
constexpr long nlono = 13, nlato = 5;  // longitudes -5 + 30 i, latitudes -60 .. 60 by 30

// The callback gets 1-based column and row numbers. Values are stored with the column running
// fastest, so point (i, j) is at index (i - 1) + (j - 1) * ni, the formula the tests use to read
// results back.
Field grid_field(const std::string& name, long ni, long nj, std::function<double(long, long)> value,
                 long npack = 1, long nstep = 0, long level = 1) {
  Field f;
  f.name = name;
  f.ni = ni;
  f.nj = nj;
  f.npack = npack;
  f.nstep = nstep;
  f.level = level;
  for (long j = 1; j <= nj; ++j)
    for (long i = 1; i <= ni; ++i) f.values.push_back(value(i, j));
  return f;
}

double ocean_lon(long i) { return -5.0 + 30.0 * static_cast<double>(i - 1); }
double ocean_lat(long j) { return -60.0 + 30.0 * static_cast<double>(j - 1); }
double atmos_lon(long i) { return 45.0 * static_cast<double>(i - 1); }

// A run directory with an all-ocean grid and a card; tests change what they need.
struct Scenario {
  // All areas and weights start at 1, so an expected result is the plain interpolated value until
  // a test lowers a weight.
  Scenario() {
    lono = grid_field("LON", nlono, nlato, [](long i, long) { return ocean_lon(i); });
    lato = grid_field("LAT", nlono, nlato, [](long, long j) { return ocean_lat(j); });
    dao = grid_field("DAO", nlono, nlato, [](long, long) { return 1.0; });
    betao = grid_field("BETA", nlono, nlato, [](long, long) { return 1.0; });
  }

  // A field whose kind is "NONE" stands for a file with no record at all.
  RunResult run(const std::string& card_text, const std::vector<Field>& atm) {
    auto put = [&](const char* name, const Field& f) {
      write_fields(dir.file(name), f.kind == "NONE" ? std::vector<Field>{} : std::vector<Field>{f});
    };
    // The input files are written anew from the fields at each call, so a test may change a member
    // and run the same Scenario again.
    put("lono", lono);
    put("lato", lato);
    put("dao", dao);
    put("betao", betao);
    // The atmosphere goes out as given, in order and possibly empty, which is how tests build runs
    // of several records or none.
    write_fields(dir.file("atm"), atm);
    test::write_file(dir.file("card"), card_text);
    // The program takes its files by position, with the output before the card. The names are
    // relative because the run starts inside the scenario's directory.
    return test::run(test::peltrix_binary(), {"atm", "lono", "lato", "dao", "betao", "out", "card"}, dir.path());
  }

  // Pass a flag to learn whether the file ended on a whole record; tests that look only at values
  // leave it out.
  std::vector<Field> output(bool* complete = nullptr) { return read_fields(dir.file("out"), 60, complete); }

  TempDir dir;
  Field lono, lato, dao, betao;
};

// The listing between the two echo lines and the closing line.
std::vector<std::string> messages(const RunResult& r) {
  std::vector<std::string> lines = lines_of(r.out);
  // With fewer than three lines the two iterators below would cross. Exactly three lines give an
  // empty range, meaning a run that printed no message.
  if (lines.size() < 3) return {};
  return {lines.begin() + 2, lines.end() - 1};
}

// The sizes are printed five wide. The capacity test also uses this string as a marker and puts
// its own grid's numbers in its place.
const std::string atm_size = "ATMOSPHERE GRID DIMENSION:     9    4";
const std::string ocean_size = "     OCEAN GRID DIMENSION:    13    5";

// Nearest atmosphere column and row of each ocean column and row (ties go
// west and south; the repeat column 13 is a copy of column 1).
const long nearest_col[14] = {0, 1, 2, 2, 3, 4, 4, 5, 6, 6, 7, 8, 8, 1};
// Entry 0 is filler so that 1-based loops can index directly. Ocean row 3, at latitude 0, is
// equally far from the rows at -19.9 and +19.9 and takes the southern one, row 2. Among the
// columns, longitude 25 is 25 degrees from 0 but 20 from 45, so it takes column 2.
const long nearest_row[6] = {0, 1, 2, 2, 3, 4};

TEST(Runs, TileTakesTheNearestNodeTimesTheOceanWeight) {
  Scenario s;
  // The value identifies its node: column 4 of row 2 gives 2040. The column part stays at or below
  // 90, so no two nodes share a value and a wrong neighbour cannot pass unnoticed.
  auto f = [](long i, long j) { return 10.0 * static_cast<double>(i) + 1000.0 * static_cast<double>(j); };
  s.betao.values[2 + 2 * nlono] = 0.0;  // one land point, column 3 of row 3
  std::vector<Field> atm;
  // The records hold the same values but steps 6, 12, 18 and levels 100, 200, 300, so only the
  // labels can show a record lost or out of order.
  for (long k = 1; k <= 3; ++k) atm.push_back(grid_field("ST", nlona, nlata, f, 1, 6 * k, 100 * k));
  RunResult r = s.run(card(" TILE"), atm);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // Three records still give one pair of size lines: the sizes are listed once for the run, not
  // per record.
  EXPECT_EQ(messages(r), (std::vector<std::string>{atm_size, ocean_size}));
  EXPECT_EQ(lines_of(r.out).back(), closing("PELTRIX", 0));
  bool complete = false;
  std::vector<Field> out = s.output(&complete);
  EXPECT_TRUE(complete);
  ASSERT_EQ(out.size(), 3u);
  for (long k = 1; k <= 3; ++k) {
    const Field& o = out[static_cast<std::size_t>(k - 1)];
    EXPECT_EQ(o.nstep, 6 * k);
    EXPECT_EQ(o.level, 100 * k);
    for (long j = 1; j <= nlato; ++j) {
      for (long i = 1; i <= nlono; ++i) {
        double expect = f(nearest_col[i], nearest_row[j]);
        if (i == 3 && j == 3) expect = 0.0;
        // Exact equality is right here because the method copies a node's value and multiplies it
        // by a weight of 0 or 1, with no rounding.
        EXPECT_EQ(o.values[static_cast<std::size_t>((i - 1) + (j - 1) * nlono)], expect) << i << "," << j;
      }
    }
  }
}

TEST(Runs, BilinearReproducesAFieldLinearInLongitude) {
  Scenario s;
  // The field does not depend on latitude, so only the longitude weights matter. At longitude 25,
  // between nodes of 100 and 104.5, the result is 100 + 25/45 * 4.5 = 102.5. The field is not
  // periodic (column 9 holds 136, column 1 holds 100), hence the end columns are left out of the
  // comparison below.
  auto f = [](long i, long) { return 100.0 + atmos_lon(i) / 10.0; };
  for (const char* cnst : {"", " WIND"}) {
    // Winds are accepted only with the LONH and LATH names. The plain case has to run first, since
    // the names are not set back afterwards.
    if (cnst[0] != '\0') {
      s.lono.name = "LONH";
      s.lato.name = "LATH";
    }
    RunResult r = s.run(card("BILIN", cnst), {grid_field("ST", nlona, nlata, f)});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::vector<Field> out = s.output();
    ASSERT_EQ(out.size(), 1u);
    const std::vector<double>& v = out[0].values;
    for (long j = 1; j <= nlato; ++j) {
      // Between longitudes 0 and 315 the interpolation is exact to rounding.
      for (long i = 2; i <= 11; ++i)
        EXPECT_NEAR(v[static_cast<std::size_t>((i - 1) + (j - 1) * nlono)], 100.0 + ocean_lon(i) / 10.0, 1e-12)
            << cnst << " " << i << "," << j;
      // The repeat column must match column 1 exactly, not just closely, whatever the
      // interpolation gives there.
      EXPECT_EQ(v[static_cast<std::size_t>(12 + (j - 1) * nlono)], v[static_cast<std::size_t>((j - 1) * nlono)]);
    }
  }
}

TEST(Runs, ConstantFieldStaysConstantThroughEveryBilinearOption) {
  Scenario s;
  auto f = [](long, long) { return 280.0; };
  // The limits 100 and 300 enclose 280, so the third card turns the check on without tripping it.
  const std::vector<std::string> cards = {card("BILIN"), card("BILIN", "  CON"),
                                          card("BILIN", "  CON", "GT", "100", "LT", "300")};
  // Kept in the order of the cards: entries 1 and 2 are the conservative runs without and with
  // limits.
  std::vector<std::vector<double>> results;
  for (const std::string& c : cards) {
    RunResult r = s.run(c, {grid_field("ST", nlona, nlata, f)});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::vector<Field> out = s.output();
    ASSERT_EQ(out.size(), 1u);
    for (double v : out[0].values) EXPECT_NEAR(v, 280.0, 1e-10) << c;
    results.push_back(out[0].values);
  }
  // Limits that nothing crosses leave the conservative field bit for bit.
  EXPECT_EQ(std::memcmp(results[1].data(), results[2].data(), results[1].size() * sizeof(double)), 0);
}

// An ocean grid of one column repeats nothing: its points are interpolated
// like any other, each record from its own values (whatever the records
// before held), within the record's range.
TEST(Runs, BilinearOnAnOceanOfOneColumnInterpolatesIt) {
  Scenario s;
  for (Field* f : {&s.lono, &s.lato, &s.dao, &s.betao}) {
    // The copy keeps the name and the rest of the label; only the column count and the values
    // change. The values taken are the first of each row, so every point lies at longitude -5.
    Field column = *f;
    column.ni = 1;
    column.values.clear();
    for (long j = 1; j <= nlato; ++j) column.values.push_back(f->values[static_cast<std::size_t>((j - 1) * nlono)]);
    *f = column;
  }
  std::vector<Field> atm;
  for (long k = 1; k <= 3; ++k) {
    // Since i + j runs from 2 to 13, the records cover 102 to 113, 202 to 213 and 302 to 313.
    // These ranges do not meet, so a value left over from an earlier record falls outside the
    // range checked below.
    atm.push_back(grid_field("ST", nlona, nlata, [&](long i, long j) { return 100.0 * static_cast<double>(k) + i + j; },
                             1, k));
  }
  RunResult r = s.run(card("BILIN"), atm);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  bool complete = false;
  std::vector<Field> out = s.output(&complete);
  EXPECT_TRUE(complete);
  ASSERT_EQ(out.size(), 3u);
  for (std::size_t k = 0; k < out.size(); ++k) {
    const Field& o = out[k];
    EXPECT_EQ(o.ni, 1);
    EXPECT_EQ(o.nj, nlato);
    // Here k counts from 0. For the first record lo is 102 and hi is 102 + 9 + 4 - 2 = 113, the
    // smallest and largest node values.
    const double lo = 100.0 * static_cast<double>(k + 1) + 2.0, hi = lo + nlona + nlata - 2.0;
    for (std::size_t j = 0; j < o.values.size(); ++j) {
      const double w = s.betao.values[j];
      EXPECT_TRUE(w == 0.0 ? o.values[j] == 0.0 : (o.values[j] >= lo * w && o.values[j] <= hi * w))
          << "record " << k + 1 << " row " << j + 1 << ": " << o.values[j];
    }
  }
}

TEST(Runs, OutputLabelKeepsTheInputsWordsButTheSize) {
  Scenario s;
  // Step, level and packing all differ from the defaults of the helper, so a label filled with
  // defaults would fail.
  Field in = grid_field("PCP", nlona, nlata, [](long i, long j) { return static_cast<double>(i + j); }, 2, 7, 850);
  in.kform = 3;
  RunResult r = s.run(card("BILIN", "  CON"), {in});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::vector<Field> out = s.output();
  ASSERT_EQ(out.size(), 1u);
  const Field& o = out[0];
  EXPECT_EQ(o.kind, "GRID");
  EXPECT_EQ(o.nstep, 7);
  // Names come back padded with blanks to four characters.
  EXPECT_EQ(o.name, "PCP ");
  EXPECT_EQ(o.level, 850);
  EXPECT_EQ(o.ni, nlono);
  EXPECT_EQ(o.nj, nlato);
  EXPECT_EQ(o.kform, 3);
  EXPECT_EQ(o.npack, 2);
}

TEST(Runs, LimitCheckSkipsNodesWithoutOcean) {
  Scenario s;
  // The three southern ocean rows are land: atmosphere rows 1 and 2 get no
  // ocean weight, and row 1, with no ocean anywhere near, fills to 0, below
  // the lower limit, yet the run goes on.
  for (long j = 1; j <= 3; ++j)
    for (long i = 1; i <= nlono; ++i) s.betao.values[static_cast<std::size_t>((i - 1) + (j - 1) * nlono)] = 0.0;
  // Every input node is 100, above the limit of 90, so only a filled node of 0 could stop this
  // run.
  RunResult r = s.run(card("BILIN", "", "GT", "90"), {grid_field("ST", nlona, nlata, [](long, long) { return 100.0; })});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(s.output().size(), 1u);
}

// One fault. The setup edits a fresh scenario, its atmosphere records and its card text in place,
// starting from a run with one atmosphere record and a plain BILIN card.
struct CodeCase {
  const char* what;
  std::function<void(Scenario&, std::vector<Field>&, std::string&)> setup;
  long code;
  std::vector<std::string> lines;  // between the card echo and the closing line
};


TEST(DriverCodes, EachFaultEndsWithItsLinesAndCode) {
  // Values run from 102 at node (1,1) to 113 at node (9,4). The limit cases depend on this range:
  // 150 lies above all of it, while 103 and 105 cut through it.
  auto atm1 = [](long i, long j) { return 100.0 + static_cast<double>(i + j); };
  const std::vector<CodeCase> cases = {
      {"no ocean longitudes", [](Scenario& r, auto&, auto&) { r.lono.kind = "NONE"; }, -9, {}},
      {"wind needs LONH", [](Scenario&, auto&, std::string& c) { c = card("BILIN", " WIND"); }, -10,
       {"WRONG LONGITUDES TYPE, NEED THE U,V LONH"}},
      {"no ocean latitudes", [](Scenario& r, auto&, auto&) { r.lato.kind = "NONE"; }, -11, {}},
      {"wind needs LATH",
       [](Scenario& r, auto&, std::string& c) {
         c = card("BILIN", " WIND");
         // The longitude name is checked before the latitude name, so it must be right for the run
         // to get as far as code -12.
         r.lono.name = "LONH";
       },
       -12,
       {"WRONG LATITUDES TYPE, NEED THE U,V LATH"}},
      {"latitudes of another size",
       [](Scenario& r, auto&, auto&) { r.lato = grid_field("LAT", nlono, 4, [](long, long) { return 0.0; }); }, -13, {}},
      {"no areas", [](Scenario& r, auto&, auto&) { r.dao.kind = "NONE"; }, -14, {}},
      {"areas of another size",
       [](Scenario& r, auto&, auto&) { r.dao = grid_field("DAO", 12, nlato, [](long, long) { return 1.0; }); }, -15, {}},
      {"no weights", [](Scenario& r, auto&, auto&) { r.betao.kind = "NONE"; }, -16, {}},
      {"weights of another size",
       [](Scenario& r, auto&, auto&) { r.betao = grid_field("BETA", nlono, 6, [](long, long) { return 1.0; }); }, -17,
       {}},
      {"empty atmosphere", [](Scenario&, std::vector<Field>& a, auto&) { a.clear(); }, -18, {}},
      {"character record first",
       [](Scenario&, std::vector<Field>& a, auto&) {
         a[0].kind = "CHAR";
         a[0].npack = 1;
       },
       -19,
       {" *** SUPERLABELS OR CHAR ARE NOT ALLOWED ***"}},
      {"superlabel first",
       [](Scenario&, std::vector<Field>& a, auto&) {
         // Inserted ahead of the good record, so it is the first one read; it ends with the same
         // code and line as a character record.
         Field l;
         l.kind = "LABL";
         l.ni = 10;
         l.nj = 1;
         l.values.assign(10, 0.0);
         a.insert(a.begin(), l);
       },
       -19,
       {" *** SUPERLABELS OR CHAR ARE NOT ALLOWED ***"}},
      {"spectral record",
       [](Scenario&, std::vector<Field>& a, auto&) {
         a[0].kind = "SPEC";
         // A SPEC record is written with two numbers for each of its ni x nj points, so the 36
         // values become 72.
         a[0].values.resize(a[0].values.size() * 2, 1.0);
       },
       -20,
       {" *** FIELD LABEL IS NOT GRID ***"}},
      {"ocean starts at an infinite longitude",
       [](Scenario& r, auto&, auto&) { r.lono.values[0] = -std::numeric_limits<double>::infinity(); }, -21,
       {"OCEAN LONGITUDES OUTSIDE ATMOSPHERE RANGE", "LONO(1):    -Infinity   LONO(NWRDSO):  0.35500E+03"}},
      {"winds on an ocean of one row",
       [](Scenario& r, auto&, std::string& c) {
         // The names must suit winds and all four fields must shrink together, or the run would
         // end earlier with a name or size code. Values are stored row after row, so the resize
         // keeps the first row of 13.
         c = card("BILIN", " WIND");
         r.lono.name = "LONH";
         r.lato.name = "LATH";
         for (Field* f : {&r.lono, &r.lato, &r.dao, &r.betao}) {
           f->nj = 1;
           f->values.resize(static_cast<std::size_t>(f->ni));
         }
       },
       -30, {"*** WIND NEEDS AN OCEAN GRID OF TWO ROWS OR MORE ***"}},
      {"another variable second",
       [&](Scenario&, std::vector<Field>& a, auto&) { a.push_back(grid_field("PCP", nlona, nlata, atm1)); }, -22,
       {atm_size, ocean_size, "*** FIELD IS NOT THE SAME ***"}},
      {"another size second",
       [&](Scenario&, std::vector<Field>& a, auto&) { a.push_back(grid_field("ST", nlona, 2, atm1)); }, -23,
       {atm_size, ocean_size, "* DIMENSION OF FIELD HAS CHANGED * ", "* RECORD NUMBER:        2"}},
      {"below the lower limit", [](Scenario&, auto&, std::string& c) { c = card("BILIN", "  CON", "GT", "150"); }, -24,
       {atm_size, ocean_size, " INPUT FIELD LOWER THAN MIN", " MIN= 0.15000E+03  ATMOS FIELD= 0.10900E+03"}},
      {"above the upper limit", [](Scenario&, auto&, std::string& c) { c = card("BILIN", "", "LT", "105"); }, -25,
       {atm_size, ocean_size, " INPUT FIELD GREATER THAN MAX", " MAX= 0.10500E+03  ATMOS FIELD= 0.10900E+03"}},
      {"outside both limits",
       [](Scenario& r, auto&, std::string& c) {
         // Only node (1,1), at 102, is below 103, and it is the value listed. The upper limit
         // comes first on this card, yet the listing shows 103 as MIN and 200 as MAX: the keyword
         // decides, not the position.
         c = card("BILIN", " WIND", "LT", "200", "GT", "103");
         r.lono.name = "LONH";
         r.lato.name = "LATH";
       },
       -26,
       {atm_size, ocean_size, " INPUT FIELD GREATER THAN MIN/MAX", " MIN= 0.10300E+03 MAX= 0.20000E+03",
        "  ATMOS FIELD= 0.10200E+03"}},
  };
  for (const CodeCase& c : cases) {
    // A new scenario for each case, because the setups change fields that would otherwise carry
    // over into the next one.
    Scenario run;
    std::vector<Field> atm = {grid_field("ST", nlona, nlata, atm1)};
    std::string text = card("BILIN");
    c.setup(run, atm, text);
    RunResult r = run.run(text, atm);
    // All these faults share one exit status; the code in the closing line is what tells them
    // apart.
    EXPECT_EQ(r.status, 134) << c.what << "\n" << r.out << r.err;
    EXPECT_EQ(messages(r), c.lines) << c.what << "\n" << r.out;
    std::vector<std::string> lines = lines_of(r.out);
    ASSERT_FALSE(lines.empty()) << c.what;
    EXPECT_EQ(lines.back(), closing("PELTRIX", c.code)) << c.what;
    // Records accepted before the fault are whole in the output.
    bool complete = false;
    std::vector<Field> out = run.output(&complete);
    EXPECT_TRUE(complete) << c.what;
    // Codes -22 and -23 arise at the second record, when the first is already written. The other
    // faults stop the run before any record is written.
    EXPECT_EQ(out.size(), c.code == -22 || c.code == -23 ? 1u : 0u) << c.what;
  }
}

// Grids beyond what the arrays and the routines hold are refused before
// anything is computed on them.
TEST(DriverCodes, GridsBeyondTheCapacityAreRefused) {
  struct SizeCase {
    long ni, nj;
    std::string card_text;
    // The name in the closing line, which is not always PELTRIX. A code has a meaning only
    // together with it: -14 from PELTRIX means missing areas, from GRIDCON a grid over the array
    // size.
    std::string name;
    long code;
    std::vector<std::string> lines;
  };
  // The point limit 297606 is 771 * 386, so 770 x 384 just fits, while 771 x 384 needs 772 * 386 =
  // 297992. The 10 x 386 and 770 x 2 grids are well under that total and are refused for a single
  // dimension, over 384 rows or 769 columns, by the routine that holds it.
  const std::vector<SizeCase> cases = {
      {9, 3, card("BILIN"), "PELTRIX", -28,
       {"ATMOSPHERE GRID NEEDS AN EVEN NUMBER OF LATITUDES, NLATA=       3"}},
      {1, 4, card(" TILE"), "PELTRIX", -28, {"ATMOSPHERE GRID NEEDS AT LEAST 2 LONGITUDES, NLONA=       1"}},
      {771, 384, card(" TILE"), "PELTRIX", -28,
       {"ATMOSPHERE GRID TOO LARGE: NLONA=     771 NLATA=     384  (NLONA+1)*(NLATA+2) OVER  297606"}},
      {10, 386, card(" TILE"), "ALATLON", -13,
       {"NUMBER OF LATITUDES OVER MAXIMUMNLATA:      386  MAXIMUM:      384"}},
      {770, 2, card("BILIN", "  CON"), "GRIDCON", -14,
       {atm_size, ocean_size, " ***ARRAY SIZE BIGGER THAN MAXIMUM      769     384 ***"}},
      {770, 2, card("BILIN", "", "GT", "0"), "LIMITAO", -24,
       {atm_size, ocean_size, "NUMBER OF LON/LAT OVER MAXIMUM", "NLONA:      770  MAXIMUM:      769",
        "NLATA:        2  MAXIMUM:      384"}},
  };
  for (const SizeCase& c : cases) {
    Scenario s;
    // Longitudes 0 .. 360 fit any atmosphere grid's range.
    s.lono = grid_field("LON", nlono, nlato, [](long i, long) { return 30.0 * static_cast<double>(i - 1); });
    RunResult r = s.run(c.card_text, {grid_field("ST", c.ni, c.nj, [](long, long) { return 1.0; }, 4)});
    std::vector<std::string> expect = c.lines;
    for (std::string& l : expect) {
      // Puts the case's own size into the marker line, so 770 x 2 ends in "  770    2". The ocean
      // line stays as it is because the ocean grid is still 13 x 5.
      if (l == atm_size) l = "ATMOSPHERE GRID DIMENSION: " + edit_i(c.ni, 5) + edit_i(c.nj, 5);
    }
    EXPECT_EQ(r.status, 134) << c.ni << "x" << c.nj << r.out;
    EXPECT_EQ(messages(r), expect) << c.ni << "x" << c.nj << "\n" << r.out;
    std::vector<std::string> lines = lines_of(r.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), closing(c.name, c.code));
  }

  // An ocean grid with no points.
  Scenario s;
  for (Field* f : {&s.lono, &s.lato, &s.dao, &s.betao}) {
    // Only the column count drops to 0; the five rows remain, which is why the message below
    // reports 0 and 5. The values are cleared so that the record's length agrees with its label.
    f->ni = 0;
    f->values.clear();
  }
  RunResult r = s.run(card(" TILE"), {grid_field("ST", nlona, nlata, [](long, long) { return 1.0; })});
  EXPECT_EQ(r.status, 134);
  EXPECT_EQ(messages(r), std::vector<std::string>{"OCEAN GRID SIZE NOT SUPPORTED: NLONO=       0 NLATO=       5  "
                                                  "(1 TO  297606 POINTS)"});
  EXPECT_EQ(lines_of(r.out).back(), closing("PELTRIX", -28));
}

}  // namespace
}  // namespace peltrix
