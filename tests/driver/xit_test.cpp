#include "driver/xit.hpp"

#include <gtest/gtest.h>

#include "platform/units.hpp"
#include "support/testsupport.hpp"

namespace peltrix {
namespace {

using test::read_file;
using test::TempDir;

struct XitCase {
  const char* name;
  std::int64_t code;
  int status;
  const char* name8;  // the name as shown, in 8 columns
  const char* field;  // the code as shown, in 8 columns
};

TEST(Xit, ClosingLineAndExitStatus) {
  const XitCase cases[] = {
      {"PELTRIX", 0, 0, "PELTRIX ", "       0"},
      {"PELTRIX", 7, 0, "PELTRIX ", "       7"},
      {"RECGET", -1, 134, "RECGET  ", "      -1"},
      {"ALATLON", -100, 134, "ALATLON ", "    -100"},
      {"PELTRIX", -101, 0, "PELTRIX ", "    -101"},
      {"LONGROUTINENAME", -27, 134, "LONGROUT", "     -27"},
      {"X", 123456789, 0, "X       ", "********"},
      {"X", -10000000, 0, "X       ", "********"},
  };
  for (const XitCase& c : cases) {
    TempDir dir;
    const std::string listing = dir.file("listing");
    const std::string record = dir.file("record");
    auto end_run = [&] {
      EXPECT_EQ(units::open_append(6, listing, units::Form::formatted), 0);
      EXPECT_EQ(units::open(8, record, units::Form::unformatted), 0);
      const char payload[8] = {1, 2, 3, 4, 5, 6, 7, 8};
      units::write_record(8, payload, 8);
      xit(c.name, c.code);
    };
    // The abnormal end leaves a notice on standard error; the normal stop nothing.
    EXPECT_EXIT(end_run(), testing::ExitedWithCode(c.status), c.status == 0 ? "^$" : "abnormal")
        << c.name << " " << c.code;
    // The line: '0', fill, "  END  ", the name in 8 columns, nine fills, the code in 8 columns.
    std::string text = read_file(listing);
    ASSERT_EQ(text.size(), 105u) << c.code;
    ASSERT_EQ(text.back(), '\n');
    const std::string fill = c.code >= 0 ? "--------" : "********";
    std::string expect = "0" + fill + "  END  " + c.name8;
    for (int k = 0; k < 9; ++k) expect += fill;
    expect += c.field;
    EXPECT_EQ(text.substr(0, 104), expect);
    // Everything written before the end is whole in its file.
    EXPECT_EQ(read_file(record).size(), 16u);
  }
}

}  // namespace
}  // namespace peltrix
