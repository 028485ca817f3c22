// The control card and the line formats: an arbitrary first line of unit 5
// read, echoed, checked and turned into limits; the same bytes as number
// fields; the listing's formats applied to values made of the input's bytes.

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "driver/card.hpp"
#include "driver/format.hpp"
#include "driver/xit.hpp"
#include "harness.hpp"
#include "platform/units.hpp"

namespace {

using namespace peltrix;

template <class T>
T take(std::string_view& in) {
  T v{};
  std::size_t n = in.size() < sizeof v ? in.size() : sizeof v;
  std::memcpy(&v, in.data(), n);
  in.remove_prefix(n);
  return v;
}

// A real from the input.  A signalling NaN is made quiet: it would trap on
// its first use, as it does in the program, and the trap's jump out of the
// listing code would leave that code's memory behind.
double take_real(std::string_view& in) {
  std::uint64_t b = take<std::uint64_t>(in);
  if ((b & 0x7ff0000000000000u) == 0x7ff0000000000000u && (b & 0x000fffffffffffffu) != 0) b |= 0x0008000000000000u;
  double v;
  std::memcpy(&v, &b, 8);
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  // The card, from a file bound to unit 5.
  const std::string path = fuzz::scratch_dir() + "/card";
  fuzz::write_bytes(path, data, size);
  fuzz::run([&] {
    if (units::open(5, path, units::Form::formatted) != 0) __builtin_trap();
    Card card;
    rdcard(card);
    chkcard(card);
    cardlim(card);
  });

  fuzz::run([&] {
    // Number fields of every width the input offers, with and without an
    // implied decimal point.
    double v = 0.0;
    for (std::size_t w = 1; w <= 12 && w <= input.size(); ++w) {
      (void)read_real(input.substr(0, w), 0, v);
      (void)read_real(input.substr(input.size() - w), static_cast<int>(w % 7), v);
    }
    (void)read_real(input.substr(0, 80), 3, v);

    // The card's format and the other read formats on the first line.
    const std::string_view line = input.substr(0, input.find('\n'));
    std::string a5, b5, c2, d2;
    double x = 0.0, y = 0.0;
    (void)read_format(line, "(10X,5X,A5,5X,A5,3X,A2,E10.0,3X,A2,E10.0)", {{a5, 5}, {b5, 5}, {c2, 2}, x, {d2, 2}, y});
    (void)read_format(line, "(A8,E12.5,A,2E6.2)", {{a5, 3}, x, {b5, 9}, x, y});

    // The listing's formats with values made of the input's bytes.
    std::string_view in = input;
    const double r1 = take_real(in), r2 = take_real(in);
    const std::int64_t i1 = take<std::int64_t>(in), i2 = take<std::int64_t>(in), i3 = take<std::int64_t>(in);
    const std::string_view text = in.substr(0, 40);
    (void)format_lines("(A,2I5)", {text, i1, i2});
    (void)format_lines("(A,E12.5,A,E12.5)", {text, r1, text, r2});
    (void)format_lines("(A,E12.5,A,E12.5)", {" MIN=", r1, " MAX=", r2, "  ATMOS FIELD=", r1});
    (void)format_lines("(10X,5X,A5,5X,A5,3X,A2,E12.5,3X,A2,E12.5)", {text, text, text, r1, text, r2});
    (void)format_lines("(' ',A4,I10,2X,A4,5I6)", {Item::word(i1), i2, Item::word(i3), i1, i2, i3, i1, i2});
    (void)format_lines("('0',A4,I10,2X,A4,5I6,5X,' BUFFER IS TOO SMALL',I6)",
                       {Item::word(i1), i2, Item::word(i3), i1, i2, i3, i1, i2, i3});
    (void)format_lines("(A,I8)", {text, i3});
    (void)format_lines("(4A)", {text, text, text});
    (void)format_lines("(A/A/A)", {text, r1, i1, text});
    (void)closing_line(text, i1);
    const int w = static_cast<int>(static_cast<std::uint64_t>(i2) % 41);
    const int d = static_cast<int>(static_cast<std::uint64_t>(i3) % 31);
    (void)edit_e(r1, w, d);
    (void)edit_i(i1, w);
  });
  return 0;
}
