/*
 * Checks how command-line arguments become directories, files and Fortran-style units, using real
 * files in temporary directories. The directory and append tests call the code in this process and
 * read back its output arguments and the files. The binding tests change the working directory,
 * the command line and the shared blocks, so each runs in a child process; the parent judges it by
 * its exit status and by the files it leaves behind.
 */
#include "binding/binding.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>

#include "binding/blocks.hpp"
#include "driver/xit.hpp"
#include "platform/cmdline.hpp"
#include "platform/units.hpp"
#include "records/machtyp.hpp"
#include "support/testsupport.hpp"

namespace peltrix {
namespace {

using test::TempDir;

TEST(Dirtst, AsksTheFileSystemAndTakesTheArgumentAsOneWord) {
  TempDir dir;
  test::write_file(dir.file("plain"), "x");
  // Blanks, a semicolon, quotes and $(odd) would be split or expanded by a shell, so this name
  // passes only if it is taken literally.
  const std::string odd = dir.file("a dir; with $(odd) 'chars'");
  ASSERT_EQ(::mkdir(odd.c_str(), 0755), 0);

  struct Case {
    std::string arg;
    bool is_dir;
  };
  const Case cases[] = {{dir.file("plain"), false}, {dir.file("missing"), false}, {odd, true}, {dir.path(), true}};
  for (const Case& c : cases) {
    std::string arg = c.arg;
    arg.resize(arg_length, ' ');
    // The presets reveal what the call writes: -1 can't be a length, and the # fill must survive
    // when the argument is no directory.
    bool ldir = true;
    std::int64_t lendir = -1;
    std::string dirnam(arg_length, '#');
    dirtst(arg, ldir, lendir, dirnam);
    EXPECT_EQ(ldir, c.is_dir) << c.arg;
    EXPECT_EQ(lendir, static_cast<std::int64_t>(c.arg.size())) << c.arg;
    if (c.is_dir) {
      EXPECT_EQ(std::string(trimmed(dirnam)), c.arg);
    } else {
      EXPECT_EQ(dirnam, std::string(arg_length, '#')) << "untouched";
    }
  }
  // An all-blank argument has length 0 and names no directory.
  bool ldir = true;
  std::int64_t lendir = -1;
  std::string dirnam(arg_length, ' ');
  dirtst(std::string(arg_length, ' '), ldir, lendir, dirnam);
  EXPECT_FALSE(ldir);
  EXPECT_EQ(lendir, 0);
  EXPECT_FALSE(test::file_exists(".tmp_dirtst"));
}

TEST(Ofappnd, AppendsCreatesOrReportsTheError) {
  TempDir dir;
  test::write_file(dir.file("old"), "first\n");
  std::int64_t ios = -1;
  // The three trailing blanks are padding and must not become part of the file name.
  ofappnd(40, dir.file("old") + "   ", "FORMATTED", ios);
  EXPECT_EQ(ios, 0);
  EXPECT_TRUE(units::write_lines(40, "second\n"));
  units::close(40);
  EXPECT_EQ(test::read_file(dir.file("old")), "first\nsecond\n");

  ofappnd(40, dir.file("new"), "UNFORMATTED", ios);
  EXPECT_EQ(ios, 0);
  units::close(40);
  EXPECT_EQ(test::read_file(dir.file("new")), "");

  // ios is 0 from the call before, so a nonzero value here must come from this failure, which must
  // also leave unit 40 unconnected.
  ofappnd(40, dir.file("no/such/dir"), "FORMATTED", ios);
  EXPECT_NE(ios, 0);
  EXPECT_FALSE(units::connected(40));
}

// Runs jclpnt on the driver's unit list in a child process working in `dir`,
// then checks the shared blocks there; the child exits 0 when they are right.
TEST(Jclpnt, SharedBlocksRecordWhatWasBound) {
  TempDir dir;
  test::write_file(dir.file("cards"), "card\n");
  // Exit status 3 means chdir failed, 2 that jclpnt returned a fault, 1 that a block value was
  // wrong.
  auto bind = [&] {
    if (chdir(dir.path().c_str()) != 0) _exit(3);
    EXPECT_EQ(units::open_append(6, "listing", units::Form::formatted), 0);
    static char a0[] = "prog", a1[] = "atm", a2[] = "_", a3[] = "input=cards", a4[] = "lat", a5[] = "output=lst";
    static char* argv[] = {a0, a1, a2, a3, a4, a5, nullptr};
    cmdline::set(6, argv);
    std::int64_t nf = 8;
    const std::array<std::int64_t, 8> list = {1, 2, 3, 4, 7, 8, 5, 6};
    std::string echo;
    if (jclpnt(nf, list, echo)) _exit(2);
    // Keyword units come first in iua: 5 and 6 from input= and output=, then 1 and 4 from the
    // positions of atm and lat. That makes four, so nf drops from 8 to 4 and entry 5 is 0. The
    // argument _ leaves unit 2 unconnected.
    bool right = echo == " ** prog(atm,_,input=cards,lat,output=lst) **\n" && nf == 4 && jclpntu.iua[1] == 5 && jclpntu.iua[2] == 6 && jclpntu.iua[3] == 1 &&
                 jclpntu.iua[4] == 4 && jclpntu.iua[5] == 0 && jclpntu.iust[1] == 1 && jclpntu.iust[4] == 1 &&
                 jclpntu.iust[3] == 0 && jclpntu.iust[5] == -1 && jclpntu.iust[6] == -1 &&
                 jclpntc.fd[1] == 3 && jclpntc.fd[7] == 7 && jclpntc.fd[6] == 10 && !jclpntr.stdout_ &&
                 machtyp.machine == 1 && machtyp.intsize == 1 && units::connected(1) && !units::connected(2) &&
                 units::connected(4) && units::connected(5) && std::string(trimmed(jclpnta.arg[3])) == "input=cards";
    _exit(right ? 0 : 1);
  };
  EXPECT_EXIT(bind(), testing::ExitedWithCode(0), "");
  // The argument at the listing's position went to unit 6 as a keyword; unit 7
  // (position 5) was left unbound.
  EXPECT_TRUE(test::file_exists(dir.file("lst")));
  // The echo came back for the caller to write: the binding wrote nothing.
  EXPECT_EQ(test::read_file(dir.file("lst")), "");
  EXPECT_FALSE(test::file_exists(dir.file("Ftn_Unit_5")));
}

TEST(Jclpnt, ReservedDeckUnitsAndOverlongListsAreRefused) {
  struct Case {
    std::vector<std::int64_t> list;
    std::int64_t nf;
    std::int64_t code;
  };
  // The sign does not exempt -98. The last case has an empty list, so its refusal must rest on the
  // count 91 alone.
  const Case cases[] = {{{1, 97, 5}, 3, -3}, {{5, -98}, 2, -3}, {{}, 91, -1}};
  for (const Case& c : cases) {
    TempDir dir;
    auto bind = [&] {
      if (chdir(dir.path().c_str()) != 0) _exit(3);
      EXPECT_EQ(units::open_append(6, "listing", units::Form::formatted), 0);
      static char a0[] = "prog";
      static char* argv[] = {a0, nullptr};
      cmdline::set(1, argv);
      std::int64_t nf = c.nf;
      std::string echo;
      if (Faulted f = jclpnt(nf, c.list, echo)) end_run(*f);
      // Reached only when jclpnt accepts the list, which fails the test because status 134 is
      // expected.
      _exit(0);
    };
    EXPECT_EXIT(bind(), testing::ExitedWithCode(134), "") << c.code;
    const std::string listing = test::read_file(dir.file("listing"));
    // Every case ends with the same status, so only the listing tells the codes apart. The size is
    // asserted first because substr throws when its start lies past the end.
    ASSERT_EQ(listing.size(), 105u);
    EXPECT_EQ(listing.substr(16, 8), "JCLPNT  ");
    EXPECT_EQ(std::stol(listing.substr(96, 8)), c.code);
  }
}

}  // namespace
}  // namespace peltrix
