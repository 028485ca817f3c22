// Faults during a run, as a user meets them: a full disk, a floating-point
// trap or a bad record in the middle of the input, and inputs that are not
// what they claim.  Every one ends with a message or a documented code, never
// a crash, a hang or a signal, and every record written before the fault stays
// whole in the output.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "driver/card.hpp"
#include "driver/xit.hpp"
#include "platform/fpenv.hpp"
#include "platform/units.hpp"
#include "support/recfile.hpp"
#include "support/rundir.hpp"
#include "support/testsupport.hpp"

namespace peltrix::test {
namespace {

TEST(Faults, OutputOnAFullDeviceEndsThroughTheWriter) {
  RunDir run({atmosphere(0, 270.0), atmosphere(6, 271.0)});
  RunResult r = run.run_to("/dev/full");
  EXPECT_EQ(r.status, abnormal_status) << r.out << r.err;
  const std::string last = last_line(r.out);
  EXPECT_TRUE(last == closing_line("RECPUT", -1) || last == closing_line("RECPUT", -2)) << r.out;
}

// The limits of a batch job or a container, set by the shell before the run
// (each with one and with two threads): a file-size limit ends the run as a
// full disk does, after the whole records that fit; a limit that leaves no
// room for a second thread's stack leaves the run to one thread; a capacity
// far beyond the grids costs no address space beyond the grids'.
TEST(Faults, LimitsOfTheMachineEndAsTheRunsOwnFaults) {
  struct Case {
    const char* what;
    std::string limits;  // shell commands before the run
    std::string env;     // one more variable for the run ("" for none)
    int status;
    std::size_t records;  // whole records in the output
    std::string closing;
    std::string err_text;
  };
  // Five records of 600 bytes each against a limit of 2048 bytes.
  std::vector<Case> cases = {
      {"a file-size limit", "ulimit -f 2", "", abnormal_status, 3, closing_line("RECPUT", -2), "File too large"},
  };
#if !defined(__SANITIZE_ADDRESS__)
  // The sanitizers, and an emulator that runs a cross-built program, need far
  // more address space than the program.
  if (std::string(PELTRIX_EMULATOR).empty()) {
    cases.push_back({"no room for a thread's stack", "ulimit -s 4000000 && ulimit -v 2000000", "", 0, 5,
                     closing_line("PELTRIX", 0), ""});
    cases.push_back({"a capacity of 200 million points under an address-space limit of 1 GB", "ulimit -v 1000000",
                     "PELTRIX_MAX_POINTS=200000000", 0, 5, closing_line("PELTRIX", 0), ""});
  }
#endif
  std::vector<Field> records;
  for (int k = 0; k < 5; ++k) records.push_back(atmosphere(6 * k, 270.0 + k));
  for (const Case& c : cases) {
    for (const char* threads : {"1", "2"}) {
      SCOPED_TRACE(std::string(c.what) + ", threads " + threads);
      RunDir d(records);
      RunOptions options;
      options.env = {std::string("PELTRIX_THREADS=") + threads};
      if (!c.env.empty()) options.env.push_back(c.env);
      std::string command = c.limits + " && exec " + test::shell_command(peltrix_binary());
      for (const std::string& a : RunDir::args_to("out")) command += " " + a;
      bool hung = true;
      const RunResult r = run("/bin/bash", {"-c", command}, d.dir.path(), options, &hung);
      EXPECT_FALSE(hung);
      EXPECT_EQ(r.status, c.status) << r.out << r.err;
      EXPECT_EQ(last_line(r.out), c.closing) << r.out;
      bool complete = false;
      const std::vector<Field> back = read_fields(d.file("out"), 60, &complete);
      EXPECT_TRUE(complete);
      EXPECT_EQ(back.size(), c.records);
      EXPECT_TRUE(read_file(d.file("out")) ==
                  output_of(std::vector<Field>(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(c.records))));
      if (!c.err_text.empty()) {
        EXPECT_NE(r.err.find(c.err_text), std::string::npos) << r.err;
      }
      if (c.limits.find("ulimit -s") != std::string::npos && std::string(threads) == "2") {
        EXPECT_EQ(r.err, "peltrix: PELTRIX_THREADS=2: no thread could be started (Resource temporarily unavailable); "
                         "the run goes on with one thread\n");
      } else if (c.err_text.empty()) {
        EXPECT_EQ(r.err, "");
      }
    }
  }
}

// Listing lines of grids larger than their fields were laid out for: the
// numbers keep at least one blank between them, and the columns of numbers
// that fit.
TEST(Faults, ListingNumbersOfLargeGridsStayApart) {
  struct Case {
    const char* what;
    void (*prepare)(const RunDir&);
    std::string env;
    int status;
    std::string line;  // a line the listing holds
  };
  auto tall_ocean = [](const RunDir& d) {
    // 3 x 16384 points: longitudes 0, 120, 240; latitudes from -80 to 80.
    const std::int64_t ni = 3, nj = 16384;
    std::vector<double> lon, lat, one(ni * nj, 1.0);
    for (std::int64_t j = 0; j < nj; ++j) {
      for (std::int64_t i = 0; i < ni; ++i) {
        lon.push_back(120.0 * static_cast<double>(i));
        lat.push_back(-80.0 + 160.0 * static_cast<double>(j) / static_cast<double>(nj - 1));
      }
    }
    write_fields(d.file("lono"), {Field{"GRID", 0, "LON", 1, ni, nj, 0, 1, lon}});
    write_fields(d.file("lato"), {Field{"GRID", 0, "LAT", 1, ni, nj, 0, 1, lat}});
    write_fields(d.file("dao"), {Field{"GRID", 0, "AREA", 1, ni, nj, 0, 1, one}});
    write_fields(d.file("betao"), {Field{"GRID", 0, "BETA", 1, ni, nj, 0, 1, one}});
  };
  auto wide_label = [](const RunDir& d) {
    // A label announcing 100000 x 1000 values.
    write_fields(d.file("atm"), {Field{"GRID", 0, "ST", 1, 1, 1, 0, 1, {1.0}}});
    std::string bytes = read_file(d.file("atm"));
    const std::int64_t ni = 100000, nj = 1000;
    std::memcpy(&bytes[4 + 32], &ni, 8);
    std::memcpy(&bytes[4 + 40], &nj, 8);
    write_file(d.file("atm"), bytes);
  };
  const std::vector<Case> cases = {
      {"an ocean grid of 16384 rows", tall_ocean, "", 0, "     OCEAN GRID DIMENSION:     3 16384"},
      {"a record too large for the buffer", wide_label, "",
       abnormal_status, "0GRID         0  ST       1 100000  1000     0     1      BUFFER IS TOO SMALL 297606"},
      {"a record too large for a capacity of 8 digits", wide_label, "PELTRIX_MAX_POINTS=20000000", abnormal_status,
       "0GRID         0  ST       1 100000  1000     0     1      BUFFER IS TOO SMALL 20000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunDir d({atmosphere(0, 270.0)});
    c.prepare(d);
    RunOptions options;
    if (!c.env.empty()) options.env = {c.env};
    const RunResult r = d.run(RunDir::args_to("out"), options);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    const std::vector<std::string> lines = lines_of(r.out);
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end()) << r.out;
    // The lines of the run's own grids keep their columns.
    if (c.status == 0) {
      EXPECT_NE(std::find(lines.begin(), lines.end(), "ATMOSPHERE GRID DIMENSION:     9    4"), lines.end()) << r.out;
    }
  }
}

// A record that traps, between good ones: the run stops at once with one line
// on standard error, and the output holds the records before it, each whole,
// exactly as a run of those records alone writes them.
TEST(Faults, TrapMidRunKeepsEarlierRecordsWholeAndReadable) {
  struct Case {
    const char* what;
    double value;
  };
  double signalling;
  const std::uint64_t snan_bits = 0x7ff4000000000000u;
  std::memcpy(&signalling, &snan_bits, 8);
  const std::vector<Case> cases = {
      {"values overflowing the land-fill sums", 1e308},
      {"a signalling NaN", signalling},
  };
  const std::vector<Field> good = {atmosphere(0, 270.0), atmosphere(6, 271.0)};
  const std::string expected = output_of(good);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Field bad = atmosphere(12, 272.0);
    for (double& v : bad.values) v = c.value;
    RunDir run({good[0], good[1], bad, atmosphere(18, 273.0)});
    RunResult r = run.run_to("out");
    // The trap handler's own ending (a death by the signal itself would
    // show the same status, but write nothing).
    EXPECT_EQ(r.status, fpenv::fp_trap_status);
    // Where the processor lets a signalling NaN through the reading (64-bit
    // ARM), the record's NaN warning comes before the trap's line.
    std::vector<std::string> err = lines_of(r.err);
    if (err.size() == 2 && err[0].rfind("peltrix: warning: record 3: ", 0) == 0) err.erase(err.begin());
    ASSERT_EQ(err.size(), 1u) << r.err;
    EXPECT_NE(r.err.find("floating-point"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("run stopped"), std::string::npos) << r.err;
    bool complete = false;
    const std::vector<Field> back = read_fields(run.file("out"), 60, &complete);
    EXPECT_TRUE(complete);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[1].nstep, 6);
    EXPECT_EQ(read_file(run.file("out")), expected);
  }
}

// A bad record after good ones.  A later record with another name or size
// ends with its code; a record cut short ends with its own code rather than
// passing for the end of the input; a file cut between two records is simply
// shorter.  The records before are whole in every case.
TEST(Faults, BadLaterRecordEndsWithItsCodeAndKeepsTheRecordsBefore) {
  struct Case {
    const char* what;
    Field third;
    std::size_t cut_to;  // 0: the file is whole
    int status;
    std::string closing;
  };
  Field bigger{"GRID", 12, "ST", 1, 17, 8, 0, 1, std::vector<double>(17 * 8, 1.0)};
  const std::vector<Case> cases = {
      {"another name", atmosphere(12, 272.0, "TS"), 0, abnormal_status, closing_line("PELTRIX", -22)},
      {"another size", bigger, 0, abnormal_status, closing_line("PELTRIX", -23)},
      {"a record cut in its data", atmosphere(12, 272.0), 2 * pair_bytes + 72 + 100, abnormal_status,
       closing_line("PELTRIX", -29)},
      {"a record cut in its label", atmosphere(12, 272.0), 2 * pair_bytes + 30, abnormal_status,
       closing_line("PELTRIX", -29)},
      {"a label without its data", atmosphere(12, 272.0), 2 * pair_bytes + 72, abnormal_status,
       closing_line("PELTRIX", -29)},
      {"a file cut between records", atmosphere(12, 272.0), 2 * pair_bytes, 0, closing_line("PELTRIX", 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunDir run({atmosphere(0, 270.0), atmosphere(6, 271.0), c.third});
    if (c.cut_to != 0) cut(run.file("atm"), c.cut_to);
    RunResult r = run.run_to("out");
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_EQ(last_line(r.out), c.closing) << r.out;
    if (c.closing == closing_line("PELTRIX", -29)) {
      EXPECT_NE(r.out.find("\n*** INPUT RECORD CANNOT BE READ, RECORD NUMBER:        3\n"), std::string::npos) << r.out;
    }
    bool complete = false;
    const std::vector<Field> back = read_fields(run.file("out"), 60, &complete);
    EXPECT_TRUE(complete);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].nstep, 0);
    EXPECT_EQ(back[1].nstep, 6);
    EXPECT_EQ(back[1].ni, nlono);
    EXPECT_EQ(back[1].nj, nlato);
  }
}

std::string random_bytes(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen() & 0xff);
  return s;
}

// Inputs that are not what they claim.  Each case prepares the directory,
// then runs with the arguments given.
TEST(Faults, InputsNotWhatTheyClaimEndWithAMessageOrTheirCode) {
  enum class End { closing, fatal_io, no_card };
  struct Case {
    const char* what;
    std::vector<std::string> args;
    void (*prepare)(const RunDir&);
    int status;
    End end;
    std::string closing;   // End::closing: the last listing line
    std::string err_text;  // text standard error must hold ("" for none)
  };
  const std::vector<std::string> full = {"atm", "lono", "lato", "dao", "betao", "out", "card"};
  auto with = [&](std::size_t k, const std::string& arg) {
    std::vector<std::string> a = full;
    a[k] = arg;
    return a;
  };
  auto nothing = [](const RunDir&) {};
  auto random_atm = [](const RunDir& d) { write_file(d.file("atm"), random_bytes(4096, 1)); };
  auto random_lono = [](const RunDir& d) { write_file(d.file("lono"), random_bytes(4096, 2)); };
  auto empty_atm = [](const RunDir& d) { write_file(d.file("atm"), ""); };
  auto empty_betao = [](const RunDir& d) { write_file(d.file("betao"), ""); };
  auto empty_card = [](const RunDir& d) { write_file(d.file("card"), ""); };
  auto cut_atm = [](const RunDir& d) { cut(d.file("atm"), 72 + 8 + 100); };
  auto cut_lato = [](const RunDir& d) { cut(d.file("lato"), 72 + 8 + 100); };
  auto directory = [](const RunDir& d) { ASSERT_EQ(mkdir(d.file("sub").c_str(), 0755), 0); };
  auto huge_label = [](const RunDir& d) {
    // A label announcing 1000 x 1000 values, far more than the buffer holds.
    write_fields(d.file("atm"), {Field{"GRID", 0, "ST", 1, 1, 1, 0, 1, {1.0}}});
    std::string bytes = read_file(d.file("atm"));
    const std::int64_t n = 1000;
    std::memcpy(&bytes[4 + 32], &n, 8);
    std::memcpy(&bytes[4 + 40], &n, 8);
    write_file(d.file("atm"), bytes);
  };
  const std::vector<Case> cases = {
      {"no card argument and no card deck", {"atm", "lono", "lato", "dao"}, nothing, card_eof_status, End::no_card, "",
       "end of file"},
      {"no ocean weights file", with(4, "_"), nothing, abnormal_status, End::closing, closing_line("PELTRIX", -16), ""},
      {"no ocean longitudes file", with(1, "_"), nothing, abnormal_status, End::closing, closing_line("PELTRIX", -9), ""},
      {"no atmosphere file", with(0, "_"), nothing, abnormal_status, End::closing, closing_line("PELTRIX", -18), ""},
      {"no output file", with(5, "_"), nothing, abnormal_status, End::closing, closing_line("RECPUT", -1), ""},
      {"a directory as the atmosphere", with(0, "sub"), directory, io_fatal_status, End::fatal_io, "",
       "cannot open file \"sub\""},
      {"a directory as the output", with(5, "sub"), directory, io_fatal_status, End::fatal_io, "",
       "cannot open file \"sub\""},
      {"a directory as the card", with(6, "sub"), directory, io_fatal_status, End::fatal_io, "",
       "cannot open file \"sub\""},
      {"random bytes as the atmosphere", full, random_atm, abnormal_status, End::closing,
       closing_line("PELTRIX", -18), ""},
      {"random bytes as the ocean longitudes", full, random_lono, abnormal_status, End::closing,
       closing_line("PELTRIX", -9), ""},
      {"an empty atmosphere file", full, empty_atm, abnormal_status, End::closing, closing_line("PELTRIX", -18), ""},
      {"an empty ocean weights file", full, empty_betao, abnormal_status, End::closing, closing_line("PELTRIX", -16),
       ""},
      {"an empty card file", full, empty_card, card_eof_status, End::no_card, "", "end of file"},
      {"an atmosphere file cut in its first record", full, cut_atm, abnormal_status, End::closing,
       closing_line("PELTRIX", -18), ""},
      {"an ocean latitudes file cut in its record", full, cut_lato, abnormal_status, End::closing,
       closing_line("PELTRIX", -11), ""},
      {"a label announcing more values than the buffer", full, huge_label, abnormal_status, End::closing,
       closing_line("RECGET", -1), ""},
      {"an endless device of zeros as the atmosphere", with(0, "/dev/zero"), nothing, abnormal_status, End::closing,
       closing_line("PELTRIX", -18), ""},
      {"an ocean latitude of 200", full,
       [](const RunDir& d) {
         Field lat = ocean("LAT", [](std::int64_t, std::int64_t j) { return -60.0 + 30.0 * static_cast<double>(j); });
         lat.values[3 * nlono + 5] = 200.0;
         write_fields(d.file("lato"), {lat});
       },
       0, End::closing, closing_line("PELTRIX", 0),
       "peltrix: warning: 1 value of file \"lato\" (ocean latitudes) is beyond -90 to 90 degrees or not a finite "
       "number, the first at point (6,4); the result there may be wrong (taken along the outermost row, or left "
       "unplaced)\n"},
      {"ocean latitudes of 1e300, NaN and -infinity", full,
       [](const RunDir& d) {
         Field lat = ocean("LAT", [](std::int64_t, std::int64_t j) { return -60.0 + 30.0 * static_cast<double>(j); });
         lat.values[nlono + 2] = 1e300;
         lat.values[nlono + 7] = NAN;
         lat.values[4 * nlono] = -INFINITY;
         write_fields(d.file("lato"), {lat});
       },
       0, End::closing, closing_line("PELTRIX", 0),
       "peltrix: warning: 3 values of file \"lato\" (ocean latitudes) are beyond -90 to 90 degrees or not finite "
       "numbers, the first at point (3,2); the results there may be wrong (taken along the outermost row, or left "
       "unplaced)\n"},
      {"a listing on a full device", {"atm", "lono", "lato", "dao", "betao", "out", "card", "/dev/full"}, nothing,
       io_fatal_status, End::fatal_io, "", "cannot write file \"/dev/full\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunDir run({atmosphere(0, 270.0)});
    c.prepare(run);
    RunResult r = run.run(c.args);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    switch (c.end) {
      case End::closing:
        EXPECT_EQ(last_line(r.out), c.closing) << r.out;
        break;
      case End::fatal_io:
      case End::no_card:
        // Ended before or without a closing line, with one line on standard
        // error.
        EXPECT_EQ(r.out.find("  END  "), std::string::npos) << r.out;
        EXPECT_EQ(lines_of(r.err).size(), 1u) << r.err;
        break;
    }
    if (!c.err_text.empty()) {
      EXPECT_NE(r.err.find(c.err_text), std::string::npos) << r.err;
    }
  }
}

}  // namespace
}  // namespace peltrix::test
