/*
 * Checks fixed-column text in both directions: format_lines, edit_i and edit_e turn values into
 * columns, while read_format and read_real turn columns back into values. Expected strings are
 * compared whole, so each blank and line end counts. On output a number too wide for its field
 * becomes asterisks unless Fit::apart is passed; on input a bad number is reported by a false
 * return.
 */
#include "driver/format.hpp"

#include <fenv.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <vector>

#include "platform/fpenv.hpp"

namespace peltrix {
namespace {

TEST(FormatLines, ListingLinesCharacterForCharacter) {
  // A without a width takes the text's own length, so the blank ending the text adds to the two
  // that I5 puts before 129.
  EXPECT_EQ(format_lines("(A,2I5)", {"ATMOSPHERE GRID DIMENSION: ", 129, 64}),
            "ATMOSPHERE GRID DIMENSION:   129   64\n");
  EXPECT_EQ(format_lines("(2A,I8,A,I8)", {"NUMBER OF LATITUDES OVER MAXIMUM", "NLATA: ", 400, "  MAXIMUM: ", 384}),
            "NUMBER OF LATITUDES OVER MAXIMUMNLATA:      400  MAXIMUM:      384\n");
  // The item built from an integer word is printed by A4 as text, and 2X adds two blanks without
  // using up an item.
  EXPECT_EQ(format_lines("(' ',A4,I10,2X,A4,I10,4I8)",
                         {Item::word(2314885531425133127), 5, "ST  ", 1, 128, 64, 0, 4}),
            " GRID         5  ST           1     128      64       0       4\n");
  EXPECT_EQ(format_lines("('0',A8,'  END  ',A8,9A8,I8)",
                         {"--------", "PELTRIX ", "--------", "--------", "--------", "--------", "--------",
                          "--------", "--------", "--------", "--------", 0}),
            "0--------  END  PELTRIX ------------------------------------------------------------------------       0\n");
}

// Listing lines (Fit::apart): numbers that fit keep their columns; one that
// fills or overruns them is written whole, after a blank unless one stands
// before it already.
TEST(FormatLines, ListingNumbersTooLongForTheirColumnsStayApart) {
  struct Case {
    const char* format;
    std::vector<Item> items;
    const char* line;
  };
  // 16384 fills I5 completely, so after the 2 it needs an added blank, but after text ending in a
  // blank it needs none. 1234 overruns I3 at the start of a line and gets no blank before it; the
  // 5 then keeps its normal three columns.
  const std::vector<Case> cases = {
      {"(A,2I5)", {"ATMOSPHERE GRID DIMENSION: ", 129, 64}, "ATMOSPHERE GRID DIMENSION:   129   64\n"},
      {"(A,2I5)", {"ATMOSPHERE GRID DIMENSION: ", 2, 16384}, "ATMOSPHERE GRID DIMENSION:     2 16384\n"},
      {"(A,2I5)", {"ATMOSPHERE GRID DIMENSION: ", 16384, 8192}, "ATMOSPHERE GRID DIMENSION: 16384 8192\n"},
      {"(A,2I5)", {"OCEAN: ", 123456, -12345}, "OCEAN: 123456 -12345\n"},
      {"(A,I6)", {" BUFFER IS TOO SMALL", 297606}, " BUFFER IS TOO SMALL 297606\n"},
      {"(A,I6)", {" BUFFER IS TOO SMALL", 29760}, " BUFFER IS TOO SMALL 29760\n"},
      {"(I3,I3)", {1234, 5}, "1234  5\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_lines(c.format, std::span<const Item>(c.items), Fit::apart), c.line);
  }
  // The strict layout, as the closing line uses it: asterisks.
  EXPECT_EQ(format_lines("(A,I6)", {" BUFFER IS TOO SMALL", 2976060}), " BUFFER IS TOO SMALL******\n");
}

TEST(FormatLines, ReversionStartsANewLineFromTheFormatsStart) {
  // Four items use up the format; the fifth restarts it on a new line. After -3.5 the next
  // descriptor is MAX's A with no item left, so the second line ends there.
  EXPECT_EQ(format_lines("(A,E12.5,A,E12.5)", {" MIN=", 1.0, " MAX=", 2.0, "  ATMOS FIELD=", -3.5}),
            " MIN= 0.10000E+01 MAX= 0.20000E+01\n  ATMOS FIELD=-0.35000E+01\n");
}

TEST(FormatLines, WalkStopsAtTheFirstDataDescriptorWithoutAnItem) {
  // Text after the last item is still written; text after the next data
  // descriptor is not.
  EXPECT_EQ(format_lines("(A,' tail',I3,' never')", {"x"}), "x tail\n");
  EXPECT_EQ(format_lines("('only text',2X,'end')", {}), "only text  end\n");
}

TEST(FormatLines, SlashEndsTheLineAndTextKeepsItsBlanks) {
  EXPECT_EQ(format_lines("(A,/,A)", {"one ", " two"}), "one \n two\n");
  EXPECT_EQ(format_lines("(A)", {""}), "\n");
  EXPECT_EQ(format_lines("(4A)", {"TYPE: ", " TILE", " CONST: ", "  CON"}), "TYPE:  TILE CONST:   CON\n");
}

TEST(FormatLines, AwCutsLongTextAndRightJustifiesShortText) {
  // Output keeps the first characters of text that is too long, whereas read_format below keeps
  // the last ones when its variable is too short.
  EXPECT_EQ(format_lines("(A4,A6)", {"RECGET", "AB"}), "RECG    AB\n");
  EXPECT_EQ(format_lines("(A8)", {"ALATLON "}), "ALATLON \n");
}

struct IntCase {
  std::int64_t v;
  int w;
  const char* text;
};

TEST(EditI, RightJustifiedOrAsterisks) {
  // The minus sign takes a column: -9999999 just fills eight, while -10000000 needs nine and turns
  // into asterisks.
  const IntCase cases[] = {
      {0, 8, "       0"},        {-27, 8, "     -27"},   {123456789, 8, "********"},
      {99999999, 8, "99999999"}, {-9999999, 8, "-9999999"}, {-10000000, 8, "********"},
      {129, 5, "  129"},         {-1, 1, "*"},
  };
  for (const IntCase& c : cases) EXPECT_EQ(edit_i(c.v, c.w), c.text) << c.v;
}

struct RealCase {
  double v;
  int w, d;
  const char* text;
};

TEST(EditE, ExponentFormRoundedToNearest) {
  // Width 12 with five decimals is one sign column, "0.", five digits and a four-character
  // exponent. The sign column is needed even for positive values, so 1.5 in width 11 gives
  // asterisks although its digits alone would fit.
  const RealCase cases[] = {
      {5.0, 12, 5, " 0.50000E+01"},
      {-2.5, 12, 5, "-0.25000E+01"},
      {0.0, 12, 5, " 0.00000E+00"},
      {100.0, 12, 5, " 0.10000E+03"},
      {273.15, 12, 5, " 0.27315E+03"},
      {0.999996, 12, 5, " 0.10000E+01"},  // rounding carries into the exponent
      {1.234565e-5, 12, 5, " 0.12346E-04"},
      {1e-100, 12, 5, " 0.10000E-99"},
      {1e-101, 12, 5, " 0.10000-100"},  // a three-digit exponent drops the E
      {-1e200, 12, 5, "-0.10000+201"},
      {1.5, 14, 5, "   0.15000E+01"},
      {1.5, 11, 5, "***********"},
  };
  for (const RealCase& c : cases) EXPECT_EQ(edit_e(c.v, c.w, c.d), c.text) << c.v;
}

TEST(EditE, ValuesThatAreNotFiniteStillFitTheirColumns) {
  EXPECT_EQ(edit_e(std::numeric_limits<double>::quiet_NaN(), 12, 5), "         NaN");
  EXPECT_EQ(edit_e(-std::numeric_limits<double>::infinity(), 12, 5), "   -Infinity");
}

struct ReadCase {
  const char* field;
  int d;
  bool ok;
  double value;
};

TEST(ReadReal, FixedColumnNumbers) {
  // Blanks inside a field are skipped, so "12 34" is 1234 and "5E 1" is 50. An entirely blank
  // field is a valid zero, but a lone sign or an exponent without digits is refused.
  const ReadCase cases[] = {
      {"1.5E2     ", 0, true, 150.0},
      {"  12 34   ", 0, true, 1234.0},
      {"100       ", 0, true, 100.0},
      {"          ", 0, true, 0.0},
      {"-2.5      ", 0, true, -2.5},
      {"+7        ", 0, true, 7.0},
      {"1.5D2     ", 0, true, 150.0},
      {"1.5d-1    ", 0, true, 0.15},
      {"1.5+2     ", 0, true, 150.0},  // a sign alone starts the exponent
      {"25-1      ", 0, true, 2.5},
      {"1234      ", 2, true, 12.34},  // implied decimal point
      {"12.5      ", 2, true, 12.5},   // an explicit point wins
      {"5E 1      ", 0, true, 50.0},
      {".5        ", 0, true, 0.5},
      {"abc       ", 0, false, 0.0},
      {"1.5E      ", 0, false, 0.0},
      {"1.2.3     ", 0, false, 0.0},
      {"-         ", 0, false, 0.0},
      {"1E+       ", 0, false, 0.0},
      {"12x       ", 0, false, 0.0},
      {"1E999     ", 0, false, 0.0},
  };
  for (const ReadCase& c : cases) {
    // No case expects -99, so a success that left v unwritten would show up, even for the blank
    // field that must give 0.
    double v = -99.0;
    EXPECT_EQ(read_real(c.field, c.d, v), c.ok) << '"' << c.field << '"';
    if (c.ok) {
      EXPECT_EQ(v, c.value) << '"' << c.field << '"';
    }
  }
}

// The program reads its card with the floating-point traps on: a number too
// large for a double is a conversion error (the card's code -27), not an
// overflow trap, and the traps are still on afterwards.
TEST(ReadReal, NumberBeyondRangeUnderTrapsIsAConversionError) {
  if (!fpenv::traps_supported()) GTEST_SKIP() << "this processor does not trap floating-point exceptions";
  // EXPECT_EXIT runs this in a child process, so the changed trap settings never reach the other
  // tests. A trap would end the child by a signal, which fails the check for exit code 0.
  auto child = [] {
    fpenv::set_fp_environment();
    double v = -99.0;
    // A refused number must leave v untouched, so the starting -99 has to survive both calls.
    const bool refused = !read_real("  1.E999  ", 0, v) && !read_real("-1D400", 0, v) && v == -99.0;
    // Too small is not an error, unlike too large: the read succeeds with zero or a tiny positive
    // value.
    const bool small = read_real("1.E-400", 0, v) && v >= 0.0 && v < 1e-300;
    // fegetexcept returns the traps now enabled; the mask ignores others and demands that all
    // three are still on.
    const bool traps_on = (fegetexcept() & (FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW)) ==
                          (FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW);
    _exit(refused && small && traps_on ? 0 : 1);
  };
  EXPECT_EXIT(child(), testing::ExitedWithCode(0), "^$");
}

TEST(ReadFormat, TextFieldsAndShortLines) {
  std::string a(5, '?'), b(5, '?'), t(2, '?');
  double v = -1.0;
  // 10X and 5X skip the first fifteen columns, A5 takes "  CON" with its leading blanks, and the
  // next 5X passes over the x's to reach GT.
  ASSERT_TRUE(read_format("0123456789ABCDE  CONxxxxxGT", "(10X,5X,A5,5X,A2)", {{a, 5}, {t, 2}}));
  EXPECT_EQ(a, "  CON");
  EXPECT_EQ(t, "GT");
  // A line ending before a field reads blanks and zeros.
  ASSERT_TRUE(read_format("short", "(10X,A5,E10.0)", {{b, 5}, v}));
  EXPECT_EQ(b, "     ");
  EXPECT_EQ(v, 0.0);
  // Aw into a shorter variable keeps the last characters, into a longer one pads.
  std::string two(2, '?'), eight(8, '?');
  ASSERT_TRUE(read_format("ABCDE", "(A5)", {{two, 2}}));
  EXPECT_EQ(two, "DE");
  ASSERT_TRUE(read_format("ABCDE", "(A5)", {{eight, 8}}));
  EXPECT_EQ(eight, "ABCDE   ");
  // The line ends inside the E10.0 field, but the columns it does have hold letters, so the
  // conversion fails and the whole read returns false.
  EXPECT_FALSE(read_format("     abc", "(5X,E10.0)", {v}));
}

}  // namespace
}  // namespace peltrix
