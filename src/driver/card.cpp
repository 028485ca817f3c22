/*
 * Reads the control card from unit 5, echoes it, checks its options and derives the limits from
 * its two relations. The driver calls rdcard, chkcard and cardlim in that order on one Card, so
 * cardlim can count on a pair of relations that are not the same.
 */
#include "driver/card.hpp"

#include <string>

#include "driver/format.hpp"
#include "driver/xit.hpp"
#include "platform/units.hpp"

namespace peltrix {

void rdcard(Card& card) {
  // No more than a card line is read: the fields end in column 60, and a
  // file without line ends (an endless device) gives no more than this.
  std::string line;
  units::Status st = units::read_line(5, line, card_line_length, units::Rest::leave);
  if (st == units::Status::end) {
    const std::string file = units::name(5);
    const char* deck = file == "Ftn_Unit_5" ? " (the card deck \"Input_Cards\" held no deck)" : "";
    io_fatal("peltrix: end of file while reading the control card on unit 5" +
                        (file.empty() ? std::string() : ": file \"" + file + "\" holds no line" + deck),
                    card_eof_status);
  }
  // Counted from 1, the fields are type in columns 16-20, const_ in 26-30, thr1 in 34-35, val1 in
  // 36-45, thr2 in 49-50 and val2 in 51-60.
  if (st == units::Status::error ||
      !read_format(line, "(10X,5X,A5,5X,A5,3X,A2,E10.0,3X,A2,E10.0)",
                   {{card.type, 5}, {card.const_, 5}, {card.thr1, 2}, card.val1, {card.thr2, 2}, card.val2}))
    xit("PELTRIX", -27);
  // The echo comes before chkcard, so a refused card is still seen on the listing.
  wrtfmt(6, "(10X,5X,A5,5X,A5,3X,A2,E12.5,3X,A2,E12.5)",
         {card.type, card.const_, card.thr1, card.val1, card.thr2, card.val2});
}

void chkcard(const Card& card) {
  if (card.type == tile) {
    if (card.const_ != sp5) {
      wrtfmt(6, "(A)", {"TILE CAN ONLY BE BY ITSELF"});
      wrtfmt(6, "(4A)", {"TYPE: ", card.type, " CONST: ", card.const_});
      xit("PELTRIX", -1);
    }
    if (card.thr1 != sp2) {
      wrtfmt(6, "(A)", {"TILE CAN ONLY BE BY ITSELF"});
      wrtfmt(6, "(4A)", {"TYPE: ", card.type, " THR1: ", card.thr1});
      xit("PELTRIX", -2);
    }
    if (card.thr2 != sp2) {
      wrtfmt(6, "(A)", {"TILE CAN ONLY BE BY ITSELF"});
      wrtfmt(6, "(4A)", {"TYPE: ", card.type, " THR2: ", card.thr2});
      xit("PELTRIX", -3);
    }
  } else {
    if (card.type != bilin) {
      wrtfmt(6, "(2A)", {"TYPE IS NOT A VALID CHOICE,   TYPE: ", card.type});
      wrtfmt(6, "(A)", {"VALID CHOICE OF TYPE: BILIN, TILE"});
      xit("PELTRIX", -4);
    }
    if (card.const_ != con && card.const_ != sp5 && card.const_ != wind) {
      wrtfmt(6, "(2A)", {"CONST IS NOT A VALID CHOICE,  CONST: ", card.const_});
      wrtfmt(6, "(2A)", {"VALID CHOICE OF CONST: CON", " WIND AND BLANK FOR NO CONSERVATION"});
      xit("PELTRIX", -5);
    }
  }
  // Two blank relations are equal too, but simply mean no limits.
  if (card.thr1 == card.thr2 && card.thr1 != sp2) xit("PELTRIX", -7);
  if (card.thr1 == sp2 && card.thr2 != sp2) xit("PELTRIX", -8);
}

void cardlim(Card& card) {
  // A limit that is not given stays 0.0, so mmtype must be consulted before rmin or rmax is used.
  card.rmin = 0.0;
  card.rmax = 0.0;
  card.mmtype = 0;
  if (card.thr1 == gt) {
    card.rmin = card.val1;
    card.mmtype = 1;
  } else if (card.thr1 == lt) {
    card.rmax = card.val1;
    card.mmtype = 2;
  }
  if (card.thr2 == gt) {
    card.rmin = card.val2;
    card.mmtype = 1;
  } else if (card.thr2 == lt) {
    card.rmax = card.val2;
    card.mmtype = 2;
  }
  // This has to come last: for GT 0 and LT 1, mmtype goes from 1 to 2 above and only here becomes
  // 3.
  if ((card.thr1 == gt && card.thr2 == lt) || (card.thr1 == lt && card.thr2 == gt)) card.mmtype = 3;
}

}  // namespace peltrix
