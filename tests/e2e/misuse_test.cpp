// The program as scripts, schedulers and people really run it, and misuse
// it: a file it writes that is one of its inputs under another name, runs
// sharing a card deck, deck files behind links, interrupted runs, an earlier
// run's output, pipes as inputs, endless card files and closed standard
// streams.  Every case checks that the run ends by itself, that every input
// keeps its bytes, and that an output holds whole records only.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/recfile.hpp"
#include "support/rundir.hpp"
#include "support/testsupport.hpp"

namespace peltrix::test {
namespace {

using Files = std::map<std::string, std::string>;

// Every file that was there before still holds its bytes (files made by the
// run are not looked at).
void expect_kept(const Files& before, const Files& after, const std::vector<std::string>& except = {}) {
  for (const auto& [name, bytes] : before) {
    if (std::find(except.begin(), except.end(), name) != except.end()) continue;
    auto found = after.find(name);
    ASSERT_NE(found, after.end()) << name << " is gone";
    EXPECT_EQ(found->second, bytes) << name << " changed";
  }
}

// The output holds `records` whole record pairs and nothing more.
void expect_whole(const RunDir& d, const std::string& output, std::size_t records) {
  bool complete = false;
  EXPECT_EQ(read_fields(d.file(output), 60, &complete).size(), records);
  EXPECT_TRUE(complete) << output << " ends in a cut record";
}

std::string card_line(const std::string& type) {
  std::string c = card(type);
  c.pop_back();
  c.resize(80, ' ');
  return c + "\n";
}

// ------------------------------------------------------- no input overwritten

// The output or the listing is an input under another spelling: refused
// before anything is written, with one line naming both arguments.
TEST(SameFile, WrittenFileThatIsAnotherFileNamedIsRefusedBeforeAnyWrite) {
  struct Case {
    const char* what;
    std::vector<std::string> (*args)(const RunDir&);
    void (*prepare)(const RunDir&);
    std::string written, other;  // the two arguments the message names
  };
  auto none = [](const RunDir&) {};
  auto deck = [](const RunDir& d) { write_file(d.file("Input_Cards"), card("BILIN") + "+W 00\n" + card(" TILE")); };
  const std::vector<Case> cases = {
      {"the output as ./atm", [](const RunDir&) { return RunDir::args_to("./atm"); }, none,
       "the output file \"./atm\" (argument 6)", "\"atm\" (argument 1)"},
      {"the output through the parent directory",
       [](const RunDir& d) {
         return RunDir::args_to("../" + std::filesystem::path(d.dir.path()).filename().string() + "/lato");
       },
       none, "(argument 6)", "\"lato\" (argument 3)"},
      {"the output a symbolic link to an input", [](const RunDir&) { return RunDir::args_to("link"); },
       [](const RunDir& d) { ASSERT_EQ(symlink("atm", d.file("link").c_str()), 0); },
       "the output file \"link\" (argument 6)", "\"atm\" (argument 1)"},
      {"the output a hard link to an input", [](const RunDir&) { return RunDir::args_to("hard"); },
       [](const RunDir& d) { ASSERT_EQ(link(d.file("betao").c_str(), d.file("hard").c_str()), 0); },
       "the output file \"hard\" (argument 6)", "\"betao\" (argument 5)"},
      {"the listing an input, by keyword",
       [](const RunDir&) { return RunDir::args_to("out", "output=dao"); },
       none, "the listing file \"dao\" (argument 8)", "\"dao\" (argument 4)"},
      {"the listing the card file under another spelling",
       [](const RunDir&) { return RunDir::args_to("out", "./card"); },
       none, "the listing file \"./card\" (argument 8)", "\"card\" (argument 7)"},
      {"the output /dev/stdout, the listing on standard output", [](const RunDir&) { return RunDir::args_to("/dev/stdout"); },
       none, "the output file \"/dev/stdout\" (argument 6)", "the listing (standard output)"},
      {"the output and the listing one new file",
       [](const RunDir&) { return RunDir::args_to("new", "./new"); },
       none, "the output file \"new\" (argument 6)", "\"./new\" (argument 8)"},
      {"the output named like a deck file, card from the deck",
       [](const RunDir&) { return std::vector<std::string>{"atm", "lono", "lato", "dao", "betao", "Scratch"}; }, deck,
       "the output file \"Scratch\" (argument 6)", "card-deck file \"Scratch\""},
      {"the listing the deck file itself, card from the deck",
       [](const RunDir&) {
         return std::vector<std::string>{"atm", "lono", "lato", "dao", "betao", "out", "_", "output=./Input_Cards"};
       },
       deck, "the listing file \"./Input_Cards\" (argument 8)", "card-deck file \"Input_Cards\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunDir d({atmosphere(0, 270.0), atmosphere(6, 271.0)});
    c.prepare(d);
    const Files before = d.files();
    bool hung = true;
    const RunResult r = d.run(c.args(d), {}, &hung);
    EXPECT_FALSE(hung);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    ASSERT_EQ(lines_of(r.err).size(), 1u) << r.err;
    EXPECT_EQ(r.err.rfind("peltrix: refused: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.written), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.other), std::string::npos) << r.err;
    expect_kept(before, d.files());
    EXPECT_FALSE(file_exists(d.file("Ftn_Unit_5")));
  }
}

// ------------------------------------------------------------- card deck

// Links named like deck files are replaced, never written through; their
// targets keep their bytes.  A hard link to a deck file keeps its bytes too.
TEST(DeckFiles, LinksAreReplacedAndTheirTargetsKeepTheirBytes) {
  const std::string two_decks = card("DECK1") + "+W 00\n" + card("DECK2");
  // The deck file named `linked` is a link to the file "keep", which holds
  // the decks when `linked` is the deck file itself.
  struct Case {
    const char* what;
    const char* linked;
    bool hard;
    std::string decks, deck_left;
  };
  const std::vector<Case> cases = {
      {"Scratch a link", "Scratch", false, two_decks, card_line("DECK2")},
      {"Ftn_Unit_5 a link", "Ftn_Unit_5", false, two_decks, card_line("DECK2")},
      {"Ftn_Unit_5 a hard link", "Ftn_Unit_5", true, two_decks, card_line("DECK2")},
      {"Input_Cards a link, decks left", "Input_Cards", false, two_decks, card_line("DECK2")},
      {"Input_Cards a link, one deck", "Input_Cards", false, card("DECK1"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunDir d;
    const bool deck_linked = std::string(c.linked) == "Input_Cards";
    write_file(d.file("keep"), deck_linked ? c.decks : "precious\n");
    if (!deck_linked) write_file(d.file("Input_Cards"), c.decks);
    ASSERT_EQ(c.hard ? link(d.file("keep").c_str(), d.file(c.linked).c_str()) : symlink("keep", d.file(c.linked).c_str()),
              0);
    const Files before = d.files();
    const RunResult r = d.run({"_", "_"});
    EXPECT_EQ(last_line(r.out), closing("PELTRIX", -4)) << r.out << r.err;
    EXPECT_NE(r.out.find("DECK1"), std::string::npos) << r.out;
    EXPECT_EQ(read_file(d.file("keep")), before.at("keep"));
    struct stat st;
    for (const char* name : {"Input_Cards", "Ftn_Unit_5"}) {
      ASSERT_EQ(lstat(d.file(name).c_str(), &st), 0) << name;
      EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
    }
    EXPECT_EQ(read_file(d.file("Ftn_Unit_5")), card_line("DECK1"));
    EXPECT_EQ(read_file(d.file("Input_Cards")), c.deck_left);
  }
}

// Runs started together take distinct decks, in order, and the decks no run
// took stay in the deck file.
TEST(DeckFiles, RunsStartedTogetherTakeDistinctDecks) {
  constexpr int decks = 12, runs = 5;
  RunDir d;
  std::string all;
  auto name = [](int k) { return std::string("D") + (k < 10 ? "0" : "") + std::to_string(k) + "XX"; };
  for (int k = 1; k <= decks; ++k) all += card(name(k)) + (k < decks ? "+W 00\n" : "");
  write_file(d.file("Input_Cards"), all);
  std::set<std::string> taken;
  for (int round = 0; round < 2; ++round) {
    std::vector<std::unique_ptr<Background>> started;
    for (int k = 0; k < runs; ++k) started.push_back(std::make_unique<Background>(peltrix_binary(), std::vector<std::string>{"_"}, d.dir.path()));
    for (auto& b : started) {
      const RunResult r = b->wait();
      EXPECT_FALSE(b->hung());
      const std::vector<std::string> lines = lines_of(r.out);
      ASSERT_EQ(lines.size(), 5u) << r.out << r.err;  // echo, card, two messages, closing line
      EXPECT_TRUE(taken.insert(lines[1].substr(15, 5)).second) << "deck taken twice: " << lines[1];
    }
  }
  std::set<std::string> expected;
  for (int k = 1; k <= 2 * runs; ++k) expected.insert(name(k));
  EXPECT_EQ(taken, expected);
  std::string left;
  for (int k = 2 * runs + 1; k <= decks; ++k) left += card_line(name(k)) + (k < decks ? "+W 00" + std::string(75, ' ') + "\n" : "");
  EXPECT_EQ(read_file(d.file("Input_Cards")), left);
}

// ------------------------------------------------------- interrupted runs

// A stop signal while the program waits for its next record (the input a
// pipe that has given three records): the output holds exactly those three,
// the listing ends with a closing line naming the signal, the status is 128
// + the signal.
TEST(Interrupted, EachStopSignalLeavesWholeRecordsAndNamesItself) {
  struct Case {
    int sig;
    const char* name;
  };
  const Case cases[] = {{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};
  constexpr std::size_t out_pair = (8 + 64) + (8 + 8 * nlono * nlato);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunDir d({atmosphere(0, 270.0), atmosphere(6, 271.0), atmosphere(12, 272.0)});
    ASSERT_EQ(mkfifo(d.file("pipe").c_str(), 0644), 0);
    write_file(d.file("out"), "an earlier run's output\n");
    const Files before = d.files();
    Background piped(peltrix_binary(), {"pipe", "lono", "lato", "dao", "betao", "out", "card"}, d.dir.path());
    // The writer's end opens once the program has opened the reader's.
    int fd = -1;
    for (int tries = 0; fd < 0 && tries < 60000; ++tries) {
      fd = ::open(d.file("pipe").c_str(), O_WRONLY | O_NONBLOCK);
      if (fd < 0) usleep(1000);
    }
    ASSERT_GE(fd, 0);
    const std::string records = read_file(d.file("atm"));
    ASSERT_EQ(::write(fd, records.data(), records.size()), static_cast<ssize_t>(records.size()));
    struct stat st{};
    for (int tries = 0; tries < 60000 && (stat(d.file("out").c_str(), &st) != 0 || st.st_size < 3 * static_cast<off_t>(out_pair)); ++tries) usleep(1000);
    ASSERT_EQ(kill(piped.pid(), c.sig), 0);
    const RunResult r = piped.wait();
    ::close(fd);
    EXPECT_FALSE(piped.hung());
    EXPECT_EQ(r.status, 128 + c.sig) << r.out << r.err;
    EXPECT_EQ(last_line(r.out), closing(c.name, -c.sig)) << r.out;
    EXPECT_NE(r.err.find(std::string("stopped by ") + c.name), std::string::npos) << r.err;
    expect_whole(d, "out", 3);
    expect_kept(before, d.files(), {"out"});
  }
}

// A stop signal at whatever moment of a run of many records: the output is
// whole records only, whether the run was stopped or had ended.
TEST(Interrupted, StopAtAnyMomentLeavesWholeRecords) {
  std::vector<Field> many;
  for (int k = 0; k < 4000; ++k) many.push_back(atmosphere(k, 270.0 + k % 7));
  RunDir d(many);
  Background run(peltrix_binary(), RunDir::args_to("out"), d.dir.path());
  struct stat st{};
  for (int tries = 0; tries < 60000 && (stat(d.file("out").c_str(), &st) != 0 || st.st_size == 0); ++tries) usleep(200);
  kill(run.pid(), SIGTERM);
  const RunResult r = run.wait();
  EXPECT_FALSE(run.hung());
  EXPECT_TRUE(r.status == 0 || r.status == 128 + SIGTERM) << r.status << r.err;
  bool complete = false;
  const std::size_t n = read_fields(d.file("out"), 60, &complete).size();
  EXPECT_TRUE(complete);
  EXPECT_EQ(n == many.size(), r.status == 0) << n;
}

// SIGKILL cannot be caught: a file left ending in a cut record is found out
// by the reader, and by recdump, which lists the whole records and says so.
TEST(Interrupted, RecdumpTellsAFileEndingInACutRecord) {
  RunDir d({atmosphere(0, 270.0), atmosphere(6, 271.0), atmosphere(12, 272.0)});
  const RunResult whole = run(tool("recdump"), {"atm"}, d.dir.path());
  EXPECT_EQ(whole.status, 0) << whole.err;
  EXPECT_EQ(lines_of(whole.out).size(), 4u);
  cut(d.file("atm"), 2 * pair_bytes + 72 + 40);
  const RunResult r = run(tool("recdump"), {"atm"}, d.dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(lines_of(r.out).size(), 3u) << r.out;  // the heading and the two whole records
  EXPECT_EQ(r.err, "recdump: atm ends in a cut or damaged record, after 2 whole records\n");
  const RunResult missing = run(tool("recdump"), {"nothing"}, d.dir.path());
  EXPECT_NE(missing.status, 0);
  EXPECT_FALSE(file_exists(d.file("nothing")));
}

// ---------------------------------------------------------- stale output

// After a good run, a run that fails before its first record leaves an empty
// output; one whose arguments are in the wrong order (the card at the
// output's place) leaves every file as it was.
TEST(StaleOutput, AFailedRunLeavesNoEarlierRecords) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    void (*prepare)(const RunDir&);
    int status;
    bool emptied;
  };
  const std::vector<std::string> usual = RunDir::args_to("out");
  const std::vector<Case> cases = {
      {"a limit broken by record 1", usual,
       [](const RunDir& d) { write_file(d.file("card"), card("BILIN", "", "LT", "100.")); }, 134, true},
      {"a first record of another kind", usual,
       [](const RunDir& d) { write_fields(d.file("atm"), {Field{"ZONL", 0, "ST", 1, 4, 1, 0, 1, {1, 2, 3, 4}}}); },
       134, true},
      {"an empty atmosphere file", usual, [](const RunDir& d) { write_file(d.file("atm"), ""); }, 134, true},
      {"the card and the output swapped", {"atm", "lono", "lato", "dao", "betao", "card", "out"}, [](const RunDir&) {},
       134, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunDir d({atmosphere(0, 270.0)});
    ASSERT_EQ(d.run_to("out").status, 0);
    c.prepare(d);
    const Files before = d.files();
    const RunResult r = d.run(c.args);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    if (c.emptied) {
      EXPECT_EQ(read_file(d.file("out")), "");
      expect_kept(before, d.files(), {"out"});
    } else {
      expect_kept(before, d.files());
    }
  }
}

// ------------------------------------------------------------ pipes

// Inputs read from pipes: a process substitution (also of an ocean file that
// starts with a large record to pass over), a named pipe, /dev/stdin.  Every
// record is written and the run ends.
TEST(PipedInputs, EveryRecordIsWrittenAndTheRunEnds) {
  struct Case {
    const char* what;
    std::string script;
  };
  const std::string prog = test::shell_command(peltrix_binary());
  const std::vector<Case> cases = {
      {"process substitution", "exec " + prog + " <(cat atm) lono lato dao betao out card"},
      {"an ocean file passing over a large record", "exec " + prog + " atm <(cat big lono) lato dao betao out card"},
      {"a named pipe", "mkfifo fifo && { cat atm > fifo & } && exec " + prog + " fifo lono lato dao betao out card"},
      {"/dev/stdin", "cat atm | exec " + prog + " /dev/stdin lono lato dao betao out card"},
  };
  const std::vector<Field> records = {atmosphere(0, 270.0), atmosphere(6, 271.0), atmosphere(12, 272.0)};
  const std::string expected = output_of(records);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunDir d(records);
    write_fields(d.file("big"), {Field{"SPEC", 0, "BIG", 1, 20000, 1, 0, 1, std::vector<double>(40000, 1.0)}});
    const Files before = d.files();
    bool hung = true;
    const RunResult r = run("/bin/bash", {"-c", c.script}, d.dir.path(), {}, &hung);
    EXPECT_FALSE(hung);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(read_file(d.file("out")), expected);
    expect_kept(before, d.files());
  }
}

// The listing piped to a reader that has gone (as `peltrix ... | head -1`
// meets it once head has its line): one line on standard error says so, the
// run goes on and writes every record, and its status is its own.
TEST(PipedListing, AReaderThatHasGoneLeavesTheRunToEndAsItWould) {
  struct Case {
    const char* what;
    const char* threads;
    bool empty_input;
    int status;
  };
  const std::vector<Case> cases = {
      {"one thread", "1", false, 0},
      {"two threads", "2", false, 0},
      {"a run that fails, no atmosphere record", "1", true, 134},
  };
  const std::vector<Field> records = {atmosphere(0, 270.0), atmosphere(6, 271.0), atmosphere(12, 272.0)};
  const std::string gone = "peltrix: the listing can no longer be written (its reader has gone); the run goes on without it";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunDir d(records);
    if (c.empty_input) write_file(d.file("atm"), "");
    // The reader closes its end and says so before the program starts.
    const std::string script = "{ until [ -e closed ]; do sleep 0.01; done; exec " +
                               test::shell_command(peltrix_binary()) +
                               " atm lono lato dao betao out card; } | { exec 0<&-; : > closed; }; exit ${PIPESTATUS[0]}";
    RunOptions options;
    options.env = {std::string("PELTRIX_THREADS=") + c.threads};
    bool hung = true;
    const RunResult r = run("/bin/bash", {"-c", script}, d.dir.path(), options, &hung);
    EXPECT_FALSE(hung);
    EXPECT_EQ(r.status, c.status) << r.err;
    const std::vector<std::string> err = lines_of(r.err);
    ASSERT_FALSE(err.empty());
    EXPECT_EQ(err[0], gone);
    EXPECT_EQ(err.size(), c.status == 0 ? 1u : 2u) << r.err;  // and the abnormal end's notice
    EXPECT_TRUE(read_file(d.file("out")) == (c.empty_input ? "" : output_of(records)));
  }
}

// --------------------------------------------------- endless or odd inputs

// A card file without line ends takes no more memory than a card line; a
// deck file that is no regular file is refused.
TEST(EndlessInput, ReadsEndAndMemoryStaysSmall) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    void (*prepare)(const RunDir&);
    int status;
    std::string last_listing_line, err_text;
  };
  const std::vector<Case> cases = {
      {"a card of /dev/zero", {"atm", "lono", "lato", "dao", "betao", "out", "/dev/zero"}, [](const RunDir&) {}, 134,
       closing("PELTRIX", -27), ""},
      {"Input_Cards a link to /dev/zero", {"atm"},
       [](const RunDir& d) { ASSERT_EQ(symlink("/dev/zero", d.file("Input_Cards").c_str()), 0); }, 2, "",
       "peltrix: the card-deck file \"Input_Cards\" is not a regular file\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunDir d({atmosphere(0, 270.0)});
    c.prepare(d);
    std::string command = "exec " + test::shell_command(peltrix_binary());
    for (const std::string& a : c.args) command += " '" + a + "'";
#if !defined(__SANITIZE_ADDRESS__)
    // The sanitizers need far more address space than the program.
    command = "ulimit -v 524288 && " + command;
#endif
    bool hung = true;
    const RunResult r = run("/bin/bash", {"-c", command}, d.dir.path(), {}, &hung);
    EXPECT_FALSE(hung);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    if (!c.last_listing_line.empty()) {
      EXPECT_EQ(last_line(r.out), c.last_listing_line) << r.out;
    }
    if (!c.err_text.empty()) {
      EXPECT_EQ(r.err, c.err_text);
    }
  }
}

// ------------------------------------------------ closed standard streams

// Standard streams closed at the start (">&-", "2>&-", "<&-"): no file of
// the run takes their place.  The inputs keep their bytes, the output is
// what a run with the streams open writes, and no other file appears; a
// trap's notice with standard error closed goes nowhere.
TEST(ClosedStreams, NoFileTakesTheirPlace) {
  struct Case {
    const char* what;
    RunOptions options;
    bool trap;
  };
  RunOptions out, err, in, all;
  out.close_stdout = true;
  err.close_stderr = true;
  in.close_stdin = true;
  all.close_stdout = all.close_stderr = all.close_stdin = true;
  const std::vector<Case> cases = {{">&-", out, false},      {"2>&-", err, false},
                                   {"<&-", in, false},       {"all three", all, false},
                                   {"2>&- and a trap", err, true}};
  const std::vector<Field> good = {atmosphere(0, 270.0), atmosphere(6, 271.0)};
  const std::string expected = output_of(good);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Field> records = good;
    if (c.trap) records.push_back(atmosphere(12, 1e308));  // overflows the land-fill sums
    RunDir d(records);
    const Files before = d.files();
    bool hung = true;
    const RunResult r = d.run(RunDir::args_to("out"), c.options, &hung);
    EXPECT_FALSE(hung);
    EXPECT_EQ(r.status, c.trap ? 136 : 0);
    EXPECT_EQ(read_file(d.file("out")), expected);
    const Files after = d.files();
    expect_kept(before, after);
    EXPECT_EQ(after.size(), before.size() + 1);  // the output, and nothing else
  }
}

}  // namespace
}  // namespace peltrix::test
