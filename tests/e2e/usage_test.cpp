// What the program tells a user: the usage and the version, its progress on
// a terminal (and nowhere else), and the messages on standard error that
// name a file and the reason it cannot be used.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "platform/version.hpp"
#include "support/recfile.hpp"
#include "support/rundir.hpp"
#include "support/testsupport.hpp"

namespace peltrix::test {
namespace {

// "--help", "-h" and "--version" alone answer on standard output and touch
// nothing; with other arguments "--help" is a file name like any other.
TEST(HelpAndVersion, AnswerAndTouchNothing) {
  for (const std::string ask : {"--help", "-h"}) {
    SCOPED_TRACE(ask);
    const TempDir dir;
    const RunResult r = run(peltrix_binary(), {ask}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind("usage: peltrix ATM LONO LATO DAO BETAO OUT [CARDS] [LISTING]\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("                 BILIN       CON   GT     200.0   LT     330.0\n"), std::string::npos);
    EXPECT_NE(r.out.find("README.md"), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  }
  const TempDir dir;
  const RunResult v = run(peltrix_binary(), {"--version"}, dir.path());
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out, std::string("peltrix ") + version + "\n");
  EXPECT_TRUE(std::regex_match(v.out, std::regex("peltrix [0-9]+\\.[0-9]+\\.[0-9]+\n"))) << v.out;
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));

  // No argument at all: nothing to run, the usage on standard error, and no
  // file made (the card deck's files included).
  const RunResult bare = run(peltrix_binary(), {}, dir.path());
  EXPECT_EQ(bare.status, 2);
  EXPECT_EQ(bare.out, "");
  EXPECT_EQ(bare.err.rfind("usage: peltrix ATM LONO LATO DAO BETAO OUT [CARDS] [LISTING]\n", 0), 0u) << bare.err;
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));

  const RunResult named = run(peltrix_binary(), {"--help", "_"}, dir.path());
  EXPECT_EQ(named.status, 24);  // no card: the deck file is empty
  EXPECT_TRUE(file_exists(dir.file("--help")));
}

// The tools answer "--help" and "-h" with their usage on standard output and
// status 0, making no file; a wrong command line gets it on standard error
// with status 2.
TEST(HelpAndVersion, ToolsAnswerHelp) {
  struct Case {
    const char* tool;
    std::vector<std::string> args;
    int status;
    bool on_stdout;
  };
  const std::vector<Case> cases = {
      {"recdump", {"--help"}, 0, true},  {"recdump", {"-h"}, 0, true},  {"mksample", {"--help"}, 0, true},
      {"mksample", {"-h"}, 0, true},     {"recdump", {}, 2, false},     {"mksample", {"--records"}, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tool) + " " + (c.args.empty() ? "" : c.args[0]));
    const TempDir dir;
    const RunResult r = run(tool(c.tool), c.args, dir.path());
    EXPECT_EQ(r.status, c.status);
    const std::string usage = std::string("usage: ") + c.tool + " ";
    EXPECT_EQ((c.on_stdout ? r.out : r.err).rfind(usage, 0), 0u) << r.out << r.err;
    EXPECT_EQ(c.on_stdout ? r.err : r.out, "");
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  }
}

// Progress appears on standard error only when it is a terminal (here the
// pseudo-terminal of `script`), and the listing is the same either way.
TEST(Progress, OnATerminalOnlyAndTheListingUnchanged) {
  std::vector<Field> records;
  for (int k = 0; k < 30; ++k) records.push_back(atmosphere(k, 270.0));
  RunDir d(records);
  const RunResult plain = d.run(RunDir::args_to("out"));
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.err, "");
  const std::string plain_output = read_file(d.file("out"));

  if (!file_exists("/usr/bin/script")) GTEST_SKIP() << "no script (bsdutils) to make a terminal";
  const std::string command =
      test::shell_command(peltrix_binary()) + " atm lono lato dao betao out card > listing; echo status $?";
  const RunResult tty = run("/usr/bin/script", {"-q", "-e", "-c", command, "/dev/null"}, d.dir.path());
  EXPECT_EQ(tty.status, 0) << tty.out;
  EXPECT_NE(tty.out.find("\rpeltrix: 1 record, "), std::string::npos) << tty.out;
  EXPECT_NE(tty.out.find(" MB read"), std::string::npos) << tty.out;
  EXPECT_NE(tty.out.find("status 0"), std::string::npos) << tty.out;
  EXPECT_EQ(read_file(d.file("listing")), plain.out);
  EXPECT_EQ(read_file(d.file("out")), plain_output);
}

// Each message names the file and the reason; a listing that cannot be
// opened stays on standard output.
TEST(Messages, NameTheFileAndTheReason) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    void (*prepare)(const RunDir&);
    bool unprivileged;
    int status;
    std::string err;  // standard error, whole (or its first line, when `first_line`)
    bool first_line;
    std::string last_out;  // the last line of standard output ("" for none)
  };
  auto none = [](const RunDir&) {};
  auto read_only = [](const RunDir& d) {
    write_file(d.file("ro"), "kept\n");
    ASSERT_EQ(chmod(d.file("ro").c_str(), 0444), 0);
  };
  const std::string ok = closing("PELTRIX", 0);
  const std::vector<Case> cases = {
      {"a listing in a missing folder", RunDir::args_to("out", "no/such/listing"), none, false, 0,
       "peltrix: cannot open the listing file \"no/such/listing\": No such file or directory; the listing goes to "
       "standard output\n",
       false, ok},
      {"a listing that is a directory", RunDir::args_to("out", "."), none, false, 0,
       "peltrix: cannot open the listing file \".\": Is a directory; the listing goes to standard output\n", false, ok},
      {"a listing that cannot be written", RunDir::args_to("out", "ro"), read_only, true, 0,
       "peltrix: cannot open the listing file \"ro\": Permission denied; the listing goes to standard output\n", false,
       ok},
      {"an output that cannot be written", RunDir::args_to("ro"), read_only, true, 2,
       "peltrix: cannot open file \"ro\" for writing on unit 8: Permission denied\n", false, ""},
      {"an output on a full device", RunDir::args_to("/dev/full"), none, false, 134,
       "peltrix: cannot write file \"/dev/full\": No space left on device\n", true, closing("RECPUT", -1)},
      {"a card file that does not exist", {"atm", "lono", "lato", "dao", "betao", "out", "nocard"}, none, false, 24,
       "peltrix: end of file while reading the control card on unit 5: file \"nocard\" holds no line\n", false,
       "0** " + peltrix_binary() + "(atm,lono,lato,dao,betao,out,input=nocard)"},
      {"an atmosphere file that does not exist", {"atmx", "lono", "lato", "dao", "betao", "out", "card"}, none, false,
       134,
       "peltrix: no such file \"atmx\" (argument 1); it is made empty and the run finds no record in it\n"
       "peltrix: run ended abnormally; see the listing\n",
       false, closing("PELTRIX", -18)},
      {"an ocean file that does not exist", {"atm", "lono", "lato", "dao", "betaox", "out", "card"}, none, false, 134,
       "peltrix: no such file \"betaox\" (argument 5); it is made empty and the run finds no record in it\n", true,
       closing("PELTRIX", -16)},
      {"values that are not numbers in two ocean files", RunDir::args_to("out"),
       [](const RunDir& d) {
         Field area = ocean("AREA", [](std::int64_t, std::int64_t) { return 1.0; });
         for (std::size_t k : {15u, 40u, 41u}) area.values[k] = NAN;
         Field weight = ocean("BETA", [](std::int64_t, std::int64_t) { return 1.0; });
         weight.values[64] = NAN;
         write_fields(d.file("dao"), {area});
         write_fields(d.file("betao"), {weight});
       },
       false, 0,
       "peltrix: warning: 3 values of file \"dao\" (ocean cell areas) are not finite numbers, the first at point "
       "(3,2); results that use them are not numbers either\n"
       "peltrix: warning: 1 value of file \"betao\" (ocean weights) is not a finite number, the first at point "
       "(13,5); results that use it are not numbers either\n",
       false, ok},
      {"values that are not numbers in atmosphere records", RunDir::args_to("out"),
       [](const RunDir& d) {
         Field one = atmosphere(0, 270.0);
         one.values[20] = NAN;
         Field clean = atmosphere(6, 270.0);
         Field three = atmosphere(12, 270.0);
         for (std::size_t k : {25u, 26u, 30u}) three.values[k] = NAN;
         write_fields(d.file("atm"), {one, clean, three});
       },
       false, 0,
       "peltrix: warning: record 1: 1 value is not a number (NaN), the first at point (3,3); it reached 52 of "
       "the 65 output values, which are NaN\n"
       "peltrix: warning: record 3: 3 values are not numbers (NaN), the first at point (8,3); they reached 52 "
       "of the 65 output values, which are NaN\n",
       false, ok},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunDir d({atmosphere(0, 270.0)});
    ASSERT_EQ(chmod(d.dir.path().c_str(), 0777), 0);
    c.prepare(d);
    RunOptions options;
    options.unprivileged = c.unprivileged;
    const RunResult r = d.run(c.args, options);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_EQ(c.first_line ? lines_of(r.err).at(0) + "\n" : r.err, c.err);
    EXPECT_EQ(last_line(r.out), c.last_out) << r.out;
    if (c.prepare == read_only) {
      EXPECT_EQ(read_file(d.file("ro")), "kept\n");
    }
  }
}

}  // namespace
}  // namespace peltrix::test
