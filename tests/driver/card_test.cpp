/*
 * Runs cardlim on a table of threshold pairs and compares the limits and mode it leaves in the
 * card. In the table GT supplies rmin and counts 1, LT supplies rmax and counts 2, so the two
 * together give 3 in either order.
 */
#include "driver/card.hpp"

#include <gtest/gtest.h>

namespace peltrix {
namespace {

struct LimitCase {
  const char* thr1;
  double val1;
  const char* thr2;
  double val2;
  double rmin, rmax;
  std::int64_t mmtype;
};

TEST(CardLimits, RelationsBecomeLimitsAndAMode) {
  const LimitCase cases[] = {
      {"  ", 9.0, "  ", 9.0, 0.0, 0.0, 0},
      {"GT", 5.0, "  ", 0.0, 5.0, 0.0, 1},
      {"LT", 7.0, "  ", 0.0, 0.0, 7.0, 2},
      {"LT", 100.0, "GT", 0.0, 0.0, 100.0, 3},
      {"GT", -1.0, "LT", 1.0, -1.0, 1.0, 3},
      {"GT", 10.0, "LT", 1.0, 10.0, 1.0, 3},  // no check that rmin <= rmax
      {"XY", 3.0, "GT", 4.0, 4.0, 0.0, 1},    // other text is ignored
      {"XY", 3.0, "ZW", 4.0, 0.0, 0.0, 0},
      {"gt", 3.0, "  ", 0.0, 0.0, 0.0, 0},    // keywords are case-sensitive
  };
  for (const LimitCase& c : cases) {
    Card card;
    card.thr1 = c.thr1;
    card.val1 = c.val1;
    card.thr2 = c.thr2;
    card.val2 = c.val2;
    // Starting from 99 proves that cardlim sets the mode itself, even to 0 when neither keyword
    // matches.
    card.mmtype = 99;
    cardlim(card);
    EXPECT_EQ(card.rmin, c.rmin) << c.thr1 << "/" << c.thr2;
    EXPECT_EQ(card.rmax, c.rmax) << c.thr1 << "/" << c.thr2;
    EXPECT_EQ(card.mmtype, c.mmtype) << c.thr1 << "/" << c.thr2;
  }
}

}  // namespace
}  // namespace peltrix
