#pragma once
// The control card: method, conservation option and up to two limits.

#include <cstdint>
#include <string>

namespace peltrix {

struct Card {
  std::string type = std::string(5, ' ');   // " TILE" or "BILIN"
  std::string const_ = std::string(5, ' '); // "  CON", " WIND" or blanks
  std::string thr1 = std::string(2, ' ');   // "GT", "LT" or blanks
  double val1 = 0.0;
  std::string thr2 = std::string(2, ' ');
  double val2 = 0.0;
  double rmin = 0.0;
  double rmax = 0.0;
  std::int64_t mmtype = 0;  // 0 none, 1 lower, 2 upper, 3 both limits
};

// Card keywords: exact, case-sensitive, right-justified in their fields.
inline constexpr char tile[] = " TILE";
inline constexpr char bilin[] = "BILIN";
inline constexpr char con[] = "  CON";
inline constexpr char wind[] = " WIND";
inline constexpr char sp5[] = "     ";
inline constexpr char gt[] = "GT";
inline constexpr char lt[] = "LT";
inline constexpr char sp2[] = "  ";

// Reads the first line of unit 5 (its first card_line_length characters at
// most) and echoes it on the listing.  A read error ends the run with
// xit("PELTRIX", -27); an empty unit is a fatal input error (standard error,
// naming the file, exit status 24).
void rdcard(Card& card);
// Checks the combination of options; the first rule broken ends the run.
void chkcard(const Card& card);
// Turns the relations into rmin, rmax and mmtype.
void cardlim(Card& card);

constexpr int card_eof_status = 24;

// The most of the card file's first line that is read.
constexpr std::size_t card_line_length = 80;

}  // namespace peltrix
