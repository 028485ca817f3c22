#pragma once
// Line formats of the listing and the control card.  Any layer may make
// lines with them; only the driver writes them on the listing (wrtfmt,
// driver/format.hpp).
//
// Writing: format_lines("(A,2I5)", {"ATMOSPHERE GRID DIMENSION: ", 129, 64})
// lays out items by a list of edit descriptors: 'text', nX, A, Aw, Iw, Ew.d and
// /, each data descriptor optionally with a repeat count.  When the format ends
// while items remain, the line ends and the format starts again on a new line.
// The result is whole lines, each ending in '\n'.
//
// Reading: read_format() applies Aw, nX and Ew.d to one line, as if the line
// were padded with blanks on the right.

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace peltrix {

// One item of a write list: text of a given length, an integer or a real.
struct Item {
  enum class Kind { text, integer, real, word };
  Kind kind;
  std::string_view text{};
  std::int64_t integer = 0;  // also the word of Kind::word
  double real = 0.0;

  Item(std::string_view s) : kind(Kind::text), text(s) {}
  Item(const char* s) : kind(Kind::text), text(s) {}
  Item(const std::string& s) : kind(Kind::text), text(s) {}
  template <class I, std::enable_if_t<std::is_integral_v<I>, int> = 0>
  Item(I v) : kind(Kind::integer), integer(static_cast<std::int64_t>(v)) {}
  Item(double v) : kind(Kind::real), real(v) {}

  // A 64-bit word written through an A descriptor: its eight bytes in memory order.
  static Item word(std::int64_t w) {
    Item it(w);
    it.kind = Kind::word;
    return it;
  }
};

// How an integer that does not fit its Iw field is written: as w asterisks
// (strict), or whole, set apart from what stands before it by one blank
// (apart; a number that fills its w columns exactly after a character that
// is not a blank is set apart the same way).  Numbers that fit keep their
// columns either way.
enum class Fit { strict, apart };

std::string format_lines(std::string_view format, std::span<const Item> items, Fit fit = Fit::strict);
inline std::string format_lines(std::string_view format, std::initializer_list<Item> items, Fit fit = Fit::strict) {
  return format_lines(format, std::span<const Item>(items.begin(), items.size()), fit);
}

// Single edit descriptors, exposed for the listing code and the tests.
std::string edit_i(std::int64_t v, int w);
std::string edit_e(double v, int w, int d);

// One target of a read list: a fixed-length text or a real.
struct InItem {
  std::string* text = nullptr;
  std::size_t length = 0;
  double* real = nullptr;

  InItem(std::string& s, std::size_t len) : text(&s), length(len) {}
  InItem(double& r) : real(&r) {}
};

// Reads one line through a format; false on a conversion error (a character
// that cannot stand in a number).  Text targets are set to exactly their
// length.
bool read_format(std::string_view line, std::string_view format, std::initializer_list<InItem> items);

// Ew.d input conversion of one field: blanks ignored anywhere, all blanks is
// 0.0, digits without a decimal point have an implied one d digits from the
// right, exponent as E or D with an optionally signed integer, or as a sign and
// an integer.  False on anything else.
bool read_real(std::string_view field, int d, double& value);

}  // namespace peltrix
