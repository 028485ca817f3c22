// The program's front end, run as a user runs it: command line, listing,
// control card, card deck and exit status.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/testsupport.hpp"

namespace peltrix {
namespace {

using test::card;
using test::closing;
using test::file_exists;
using test::lines_of;
using test::read_file;
using test::run;
using test::RunResult;
using test::TempDir;
using test::write_file;

// Runs peltrix with the card as its seventh argument and no data files.
RunResult run_card(const TempDir& dir, const std::string& text) {
  // The card's name is passed bare and resolves because the run is given dir's path. The six "_"
  // arguments keep the places before it filled without naming a file, so "card" lands at position
  // seven, where it is bound as the input.
  write_file(dir.file("card"), text);
  return run(test::peltrix_binary(), {"_", "_", "_", "_", "_", "_", "card"}, dir.path());
}

// One rejected card with the listing it must produce. An empty messages list is meaningful: codes
// -7 and -8 print nothing between the card echo and the closing line.
struct CardCase {
  std::string card;
  // Expected in the closing line, not as the exit status, which is 134 for every case.
  long code;
  std::vector<std::string> messages;  // lines between the echo and the closing line
};

TEST(ControlCard, RejectedCardsEchoThenReportTheirRule) {
  // Fields are compared by exact columns and case: " TILE" with its leading blank passes as a
  // type, while "TILE" is padded to "TILE " and gets -4. In the same way "  CON" is accepted where
  // "CON" gives -5. The last case has a relation but a blank value, and the relation alone is
  // enough for -3.
  const std::vector<CardCase> cases = {
      {card(" TILE", "  CON"), -1, {"TILE CAN ONLY BE BY ITSELF", "TYPE:  TILE CONST:   CON"}},
      {card(" TILE", "", "GT", "1."), -2, {"TILE CAN ONLY BE BY ITSELF", "TYPE:  TILE THR1: GT"}},
      {card(" TILE", "", "", "", "LT", "5"), -3, {"TILE CAN ONLY BE BY ITSELF", "TYPE:  TILE THR2: LT"}},
      {card("TILE"), -4, {"TYPE IS NOT A VALID CHOICE,   TYPE: TILE ", "VALID CHOICE OF TYPE: BILIN, TILE"}},
      {card("bilin"), -4, {"TYPE IS NOT A VALID CHOICE,   TYPE: bilin", "VALID CHOICE OF TYPE: BILIN, TILE"}},
      {card("BILIN", "CON"),
       -5,
       {"CONST IS NOT A VALID CHOICE,  CONST: CON  ",
        "VALID CHOICE OF CONST: CON WIND AND BLANK FOR NO CONSERVATION"}},
      {card("BILIN", "  CON", "GT", "1.", "GT", "2."), -7, {}},
      {card("BILIN", "", "XY", "1.", "XY", "2."), -7, {}},
      {card("BILIN", "", "", "", "LT", "2."), -8, {}},
      {card(" TILE", "", "", "", "gt", ""), -3, {"TILE CAN ONLY BE BY ITSELF", "TYPE:  TILE THR2: gt"}},
  };
  for (const CardCase& c : cases) {
    TempDir dir;
    RunResult r = run_card(dir, c.card);
    EXPECT_EQ(r.status, 134) << c.card;
    std::vector<std::string> lines = lines_of(r.out);
    // The three extra lines are the command-line echo, the card echo and the closing line, so a -1
    // case has 2 + 3 = 5. This must be an ASSERT, since the lines are indexed below.
    ASSERT_EQ(lines.size(), c.messages.size() + 3) << r.out;
    EXPECT_EQ(lines[0].substr(0, 4), "0** ");
    for (std::size_t k = 0; k < c.messages.size(); ++k) EXPECT_EQ(lines[2 + k], c.messages[k]) << c.card;
    EXPECT_EQ(lines.back(), closing("PELTRIX", c.code)) << c.card;
  }
}

TEST(ControlCard, EchoShowsTheFieldsAndValuesInExponentForm) {
  TempDir dir;
  RunResult r = run_card(dir, card("BILIN", "  CON", "LT", "100", "GT", "-2.5"));
  std::vector<std::string> lines = lines_of(r.out);
  ASSERT_GE(lines.size(), 2u);
  // Each number takes 12 columns with a mantissa starting after "0.", so 100 becomes "
  // 0.10000E+03". The minus sign of -2.5 uses the column that is blank for a positive value, which
  // leaves no gap after "GT".
  EXPECT_EQ(lines[1], "               BILIN       CON   LT 0.10000E+03   GT-0.25000E+01");

  // An empty first line: an echo of blanks and two zeros, then the type check.
  RunResult empty = run_card(dir, "\nsecond line is never read\n");
  // Command-line echo, card echo, the two messages of the type check, and the closing line.
  lines = lines_of(empty.out);
  ASSERT_EQ(lines.size(), 5u) << empty.out;
  // The sum spells out the layout: indent, type, gap, const, gap and relation, 35 blanks in all.
  // The five blanks between the numbers are the second gap and relation.
  EXPECT_EQ(lines[1], std::string(15 + 5 + 5 + 5 + 3 + 2, ' ') + " 0.00000E+00" + "     " + " 0.00000E+00");
  EXPECT_EQ(lines.back(), closing("PELTRIX", -4));
}

TEST(ControlCard, UnreadableNumberEndsWithoutEcho) {
  TempDir dir;
  RunResult r = run_card(dir, card("BILIN", "", "GT", "abc"));
  EXPECT_EQ(r.status, 134);
  std::vector<std::string> lines = lines_of(r.out);
  // Only the command-line echo precedes the closing line: the number fails while the card is being
  // read, before there is anything to echo.
  ASSERT_EQ(lines.size(), 2u) << r.out;
  EXPECT_EQ(lines[1], closing("PELTRIX", -27));
}

TEST(ControlCard, EmptyCardFileIsAFatalInputError) {
  TempDir dir;
  RunResult r = run_card(dir, "");
  // Running out of input ends differently from a rejected card: status 24 instead of 134, the
  // message on standard error, and no closing line in the listing.
  EXPECT_EQ(r.status, 24);
  EXPECT_NE(r.err.find("end of file"), std::string::npos) << r.err;
  std::vector<std::string> lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 1u) << r.out;  // the command-line echo only
}

TEST(Binding, EchoReconstructsTheCommandLine) {
  TempDir dir;
  // "XXXXX" is no valid type, so the run stops at the card check with -4 and needs no real data.
  // The binding tests use it to look at what happens before that point.
  write_file(dir.file("card"), card("XXXXX"));
  RunResult r = run(test::peltrix_binary(), {"atm", "_", "_", "_", "_", "out", "card"}, dir.path());
  std::vector<std::string> lines = lines_of(r.out);
  ASSERT_FALSE(lines.empty());
  // The seventh name is echoed with its keyword, as "input=card", while "_" and the data file
  // names appear as given.
  EXPECT_EQ(lines[0], "0** " + test::peltrix_binary() + "(atm,_,_,_,_,out,input=card)");
  // Named data files are opened, a missing one created.
  EXPECT_TRUE(file_exists(dir.file("atm")));
  EXPECT_TRUE(file_exists(dir.file("out")));
}

TEST(Binding, ListingRedirectedAtAnyPositionIsAppended) {
  TempDir dir;
  write_file(dir.file("card"), card("XXXXX"));
  write_file(dir.file("list"), "earlier run\n");
  RunResult r = run(test::peltrix_binary(), {"output=list", "input=card"}, dir.path());
  EXPECT_EQ(r.out, "");
  std::vector<std::string> lines = lines_of(read_file(dir.file("list")));
  // The earlier line, then the five lines of a type rejection. Losing the first would mean the
  // listing was truncated instead of appended to.
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "earlier run");
  // In a named listing file the echo is framed by " ** " and " **"; on standard output it starts
  // with "0** " and has no trailing mark.
  EXPECT_EQ(lines[1], " ** " + test::peltrix_binary() + "(output=list,input=card) **");
  EXPECT_EQ(lines.back(), closing("PELTRIX", -4));

  // A plain name at the listing's position is rewritten with its keyword.
  TempDir dir2;
  write_file(dir2.file("card"), card("XXXXX"));
  r = run(test::peltrix_binary(), {"_", "_", "_", "_", "_", "_", "card", "list"}, dir2.path());
  lines = lines_of(read_file(dir2.file("list")));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], " ** " + test::peltrix_binary() + "(_,_,_,_,_,_,input=card,output=list) **");
}

// The listing named like the card file would append the listing to an input:
// refused before anything is written, the card keeping its bytes.
TEST(Binding, SameNameForCardsAndListingIsRefused) {
  TempDir dir;
  write_file(dir.file("both"), card("XXXXX"));
  RunResult r = run(test::peltrix_binary(), {"_", "_", "_", "_", "_", "_", "both", "both"}, dir.path());
  // A refusal has its own status, 2, and leaves the listing empty, unlike the binding faults
  // below, which give 134 and a closing line.
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "peltrix: refused: the listing file \"both\" (argument 8) is the same file as \"both\" (argument 7); "
            "nothing was written\n");
  EXPECT_EQ(read_file(dir.file("both")), card("XXXXX"));
}

// Arguments that cannot be bound, with the code expected in a closing line that names JCLPNT, not
// PELTRIX.
struct BindCase {
  std::vector<std::string> args;
  long code;
};

TEST(Binding, FaultsEndThroughTheTerminationRoutine) {
  // Order matters between the codes: in the last case the seventh argument "card" is first
  // rewritten to "input=card", so it equals the eighth and counts as a duplicate (-4), not as a
  // second binding of the cards (-5). Repeated "_" arguments are not duplicates.
  const std::vector<BindCase> cases = {
      {{"a", "b", "c", "d", "e", "f", "g", "h", "i"}, -2},         // more arguments than units
      {{"a", "_", "_", "a"}, -4},                                  // a duplicate
      {{"input=card", "input=card"}, -4},                          // the same keyword argument twice
      {{"input=card", "input=other"}, -5},                         // cards bound twice
      {{"_", "_", "_", "_", "_", "_", "card", "input=card"}, -4},  // rewritten positional name
  };
  for (std::size_t k = 0; k < cases.size(); ++k) {
    TempDir dir;
    write_file(dir.file("card"), card("XXXXX"));
    // Both card files exist, so binding the cards twice cannot be mistaken for a missing file.
    write_file(dir.file("other"), card("XXXXX"));
    RunResult r = run(test::peltrix_binary(), cases[k].args, dir.path());
    EXPECT_EQ(r.status, 134) << k;
    std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 1u) << k << ": " << r.out;  // no echo: binding stops first
    EXPECT_EQ(lines[0], closing("JCLPNT", cases[k].code)) << k;
  }
}

TEST(Binding, ArgumentFillingItsSlotIsRefusedAfterItsWarning) {
  TempDir dir;
  write_file(dir.file("card"), card("XXXXX"));
  // The warning must show the first 128 of these 140 characters. Although its text speaks of
  // truncation, the run then ends with -7 and no command line is echoed.
  const std::string longname(140, 'n');
  RunResult r = run(test::peltrix_binary(), {longname, "_", "_", "_", "_", "_", "card"}, dir.path());
  EXPECT_EQ(r.status, 134);
  std::vector<std::string> lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 5u) << r.out;
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(lines[1], "*** WARNING: FILE NAME ");
  EXPECT_EQ(lines[2], "    " + std::string(128, 'n'));
  EXPECT_EQ(lines[3], "*** TRUNCATED ON RECONSTRUCTED COMMAND LINE.");
  EXPECT_EQ(lines[4], closing("JCLPNT", -7));
}

TEST(Binding, CommandLineLongerThanItsBufferIsCutAndTheRunGoesOn) {
  TempDir dir;
  write_file(dir.file("card"), card("XXXXX"));
  std::vector<std::string> args;
  // Six names of 120 characters make 720, past the 512 of the command line, while each stays below
  // the 128 at which the previous test sees a name cut. Only the command-line warning is therefore
  // expected.
  for (char c : std::string("abcdef")) args.push_back(std::string(120, c));
  args.push_back("card");
  RunResult r = run(test::peltrix_binary(), args, dir.path());
  std::vector<std::string> lines = lines_of(r.out);
  ASSERT_GE(lines.size(), 4u) << r.out;
  // The limit applies to the command line itself; the four characters of "0** " come on top of it.
  EXPECT_EQ(lines[0].size(), 4u + 512u);
  EXPECT_EQ(lines[0].substr(0, 4), "0** ");
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[2], "*** WARNING: RECONSTRUCTED COMMAND LINE TRUNCATED TO 512 CHARACTERS.");
  EXPECT_EQ(lines[3].substr(0, 15), std::string(15, ' '));  // the card echo follows
  EXPECT_EQ(lines.back(), closing("PELTRIX", -4));
}

TEST(Binding, FilesThatCannotBeOpenedAreNamedOnStandardError) {
  TempDir dir;
  write_file(dir.file("card"), card("BILIN"));
  test::run("/bin/mkdir", {dir.file("adir")}, dir.path());
  // A plain missing name would be created, so these two are chosen to fail on opening: one is a
  // directory, the other lies in a directory that does not exist.
  const std::vector<std::string> bad = {"adir", "no/such/dir/file"};
  for (const std::string& name : bad) {
    RunResult r = run(test::peltrix_binary(), {name, "_", "_", "_", "_", "_", "card"}, dir.path());
    EXPECT_NE(r.status, 0) << name;
    // 134 is the status of the termination routine, so this excludes an ending through a closing
    // line's code.
    EXPECT_NE(r.status, 134) << name;
    EXPECT_NE(r.err.find(name), std::string::npos) << r.err;
  }
}

// The card deck: "Input_Cards" holds decks separated by "+W 00" or "*EOR" lines.
// These runs name no file ("_" leaves unit 1 unbound): a run without any
// argument only prints its usage.
TEST(CardDeck, FirstDeckFeedsTheRunAndTheRestStays) {
  TempDir dir;
  // The type is valid but the const is not, hence the -5 expected below.
  std::string first = card("BILIN", "XXXXX");  // rejected: ends the run after the echo
  write_file(dir.file("Input_Cards"), first + "second card of deck one\n+W 00 separator\nnext deck\n" +
                                          std::string(90, 'z') + "\n*EOR\nthird\n");
  RunResult r = run(test::peltrix_binary(), {"_"}, dir.path());
  std::vector<std::string> lines = lines_of(r.out);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "0** " + test::peltrix_binary() + "(_)");
  EXPECT_EQ(lines.back(), closing("PELTRIX", -5));
  // Resizing both pads and cuts, as the deck files do: "third" gains 75 blanks, and a line of 90
  // characters loses its last ten.
  auto card80 = [](std::string s) {
    s.resize(80, ' ');
    return s + "\n";
  };
  EXPECT_EQ(read_file(dir.file("Ftn_Unit_5")), card80(first.substr(0, 60)) + card80("second card of deck one"));
  // The separator that ended the first deck is in neither file, while the later "*EOR" stays as an
  // ordinary 80-column card for the next run to find.
  EXPECT_EQ(read_file(dir.file("Input_Cards")),
            card80("next deck") + card80(std::string(80, 'z')) + card80("*EOR") + card80("third"));
  EXPECT_FALSE(file_exists(dir.file("Scratch")));

  // The next run takes the next deck; "*EOR" separates too.
  run(test::peltrix_binary(), {"_"}, dir.path());
  EXPECT_EQ(read_file(dir.file("Ftn_Unit_5")), card80("next deck") + card80(std::string(80, 'z')));
  EXPECT_EQ(read_file(dir.file("Input_Cards")), card80("third"));
}

TEST(CardDeck, DeckWithoutSeparatorIsTakenWhole) {
  TempDir dir;
  write_file(dir.file("Input_Cards"), card("XXXXX") + "more\n");
  // Longer than the two 81-byte lines the new deck needs, so old text would show after them if the
  // file were not emptied first.
  write_file(dir.file("Ftn_Unit_5"), std::string(500, 'o') + "\n");  // left from an earlier run
  run(test::peltrix_binary(), {"_", "_"}, dir.path());
  std::string line1 = card("XXXXX").substr(0, 60);
  line1.resize(80, ' ');
  EXPECT_EQ(read_file(dir.file("Ftn_Unit_5")), line1 + "\n" + "more" + std::string(76, ' ') + "\n");
  EXPECT_EQ(read_file(dir.file("Input_Cards")), "");
  // Scratch remains when no separator was met; the tests with a separator expect it to be gone.
  EXPECT_TRUE(file_exists(dir.file("Scratch")));
}

TEST(CardDeck, SeparatorLastLeavesAnEmptyDeckFile) {
  TempDir dir;
  write_file(dir.file("Input_Cards"), card("XXXXX") + "+W 00\n");
  // Old Scratch lines must not reach Input_Cards when nothing follows the separator.
  write_file(dir.file("Scratch"), "stale lines from before\n");
  run(test::peltrix_binary(), {"_"}, dir.path());
  EXPECT_EQ(read_file(dir.file("Input_Cards")), "");
  EXPECT_FALSE(file_exists(dir.file("Scratch")));
}

TEST(CardDeck, MissingDeckFileMeansNoCard) {
  TempDir dir;
  RunResult r = run(test::peltrix_binary(), {"_"}, dir.path());
  EXPECT_EQ(r.status, 24);
  // The missing deck file is created and the unit 5 file comes out empty, so the run ends with the
  // same status 24 as an empty card file.
  EXPECT_TRUE(file_exists(dir.file("Input_Cards")));
  EXPECT_EQ(read_file(dir.file("Ftn_Unit_5")), "");
  EXPECT_EQ(lines_of(r.out).size(), 1u);
}

}  // namespace
}  // namespace peltrix
