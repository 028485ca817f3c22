/*
 * Turns a format into a list of descriptors with parse, which both directions share: format_lines
 * walks the list to lay items out as text, and read_format walks it to cut columns out of one
 * line. A malformed format aborts the process, whereas data that does not suit its field gives
 * asterisks on writing and false on reading. The format is parsed again at each call, and nothing
 * is kept between calls.
 */
#include "platform/format.hpp"

#include <cerrno>
#include <cfenv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>


namespace peltrix {
namespace {

struct Desc {
  enum class T { literal, blanks, a, i, e, slash };
  T t = T::literal;
  int rep = 1;
  int w = -1;  // -1: A without a width
  int d = 0;
  std::string literal;
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

[[noreturn]] void bad_format(std::string_view f) {
  std::fprintf(stderr, "peltrix: internal error: bad format %.*s\n", static_cast<int>(f.size()), f.data());
  std::abort();
}

std::vector<Desc> parse(std::string_view f) {
  std::vector<Desc> out;
  std::size_t k = 0, n = f.size();
  auto skip_blanks = [&] {
    while (k < n && f[k] == ' ') ++k;
  };
  // Gives -1 when no digit stands at k, which keeps a missing number apart from a written 0.
  auto number = [&]() -> int {
    int v = 0;
    bool any = false;
    while (k < n && is_digit(f[k])) {
      v = v * 10 + (f[k] - '0');
      ++k;
      any = true;
    }
    return any ? v : -1;
  };
  skip_blanks();
  bool paren = k < n && f[k] == '(';
  if (paren) ++k;
  for (;;) {
    skip_blanks();
    if (k >= n) break;
    char c = f[k];
    if (c == ')') {
      ++k;
      break;
    }
    if (c == ',') {
      ++k;
      continue;
    }
    if (c == '/') {
      Desc d;
      d.t = Desc::T::slash;
      out.push_back(std::move(d));
      ++k;
      continue;
    }
    if (c == '\'') {
      Desc d;
      ++k;
      for (;;) {
        if (k >= n) bad_format(f);
        if (f[k] == '\'') {
          // Two quotes in a row stand for one quote inside the literal; a single one closes it.
          if (k + 1 < n && f[k + 1] == '\'') {
            d.literal += '\'';
            k += 2;
            continue;
          }
          ++k;
          break;
        }
        d.literal += f[k++];
      }
      out.push_back(std::move(d));
      continue;
    }
    int rep = number();
    skip_blanks();
    if (k >= n) bad_format(f);
    char letter = f[k++];
    Desc d;
    d.rep = rep < 0 ? 1 : rep;
    switch (letter) {
      case 'X':
      case 'x':
        d.t = Desc::T::blanks;
        break;
      case 'A':
      case 'a':
        d.t = Desc::T::a;
        d.w = number();
        break;
      case 'I':
      case 'i':
        d.t = Desc::T::i;
        d.w = number();
        if (d.w < 0) bad_format(f);
        break;
      case 'E':
      case 'e':
        d.t = Desc::T::e;
        d.w = number();
        if (d.w < 0 || k >= n || f[k] != '.') bad_format(f);
        ++k;
        d.d = number();
        if (d.d < 0) bad_format(f);
        break;
      default:
        bad_format(f);
    }
    out.push_back(std::move(d));
  }
  return out;
}

std::string stars(int w) { return std::string(static_cast<std::size_t>(w > 0 ? w : 0), '*'); }

// The width is compared first, so the subtraction below cannot wrap round: "129" in 5 columns gets
// two blanks before it, "123456" in 5 becomes five asterisks.
std::string right(std::string s, int w) {
  if (static_cast<int>(s.size()) > w) return stars(w);
  return std::string(static_cast<std::size_t>(w) - s.size(), ' ') + s;
}

// Text longer than the field keeps its first w characters, shorter text is moved to the right:
// "ABCDE" in A3 is "ABC", "AB" in A4 is "  AB". Numbers have no A form and give asterisks.
std::string edit_a(const Item& it, int w) {
  std::string s;
  if (it.kind == Item::Kind::text) {
    s.assign(it.text);
  } else if (it.kind == Item::Kind::word) {
    char b[8];
    std::memcpy(b, &it.integer, 8);
    s.assign(b, 8);
  } else {
    return stars(w < 0 ? 1 : w);
  }
  if (w < 0) return s;
  auto uw = static_cast<std::size_t>(w);
  if (s.size() >= uw) return s.substr(0, uw);
  return std::string(uw - s.size(), ' ') + s;
}

// Needs the unfinished line to see what stands before the number: after "N=", 12345 in I5 gives
// "N= 12345" with Fit::apart and "N=12345" with Fit::strict.
std::string edit_i_on(const std::string& line, std::int64_t v, int w, Fit fit) {
  std::string s = std::to_string(v);
  if (fit == Fit::strict || static_cast<int>(s.size()) < w) return right(std::move(s), w);
  // The number fills its columns or more: written whole, after a blank
  // unless the line already has one there.
  return line.empty() || line.back() == ' ' ? s : " " + s;
}

}  // namespace

std::string edit_i(std::int64_t v, int w) { return right(std::to_string(v), w); }

// The mantissa starts with "0.", so 1234.6 with d = 4 gives " 0.1235E+04". The sign column is a
// blank for positive values, so a finite number needs at least d + 7 columns, or the field is
// asterisks.
std::string edit_e(double v, int w, int d) {
  if (std::isnan(v)) return right("NaN", w);
  if (std::isinf(v)) {
    std::string s = std::signbit(v) ? "-Infinity" : "Infinity";
    if (static_cast<int>(s.size()) > w) s = std::signbit(v) ? "-Inf" : "Inf";
    return right(s, w);
  }
  // With d = 0 the precision d - 1 below would be negative, which snprintf treats as not given.
  if (d < 1) return stars(w);
  std::string digits;
  int exponent = 0;
  // Zero is kept apart because the exponent adjustment below would write it with E+01 instead of
  // E+00.
  if (v == 0.0) {
    digits.assign(static_cast<std::size_t>(d), '0');
  } else {
    // d significant digits, rounded to nearest, as d.ddd...e+XX.
    std::vector<char> buf(static_cast<std::size_t>(d) + 32);
    // Leaving the rounding to snprintf also settles the carry: 9.996 with d = 3 comes back as
    // 1.00e+01, and so becomes 0.100E+02.
    std::snprintf(buf.data(), buf.size(), "%.*e", d - 1, std::fabs(v));
    const char* p = buf.data();
    digits += *p++;
    if (*p == '.') ++p;
    while (is_digit(*p)) digits += *p++;
    if (*p == 'e') ++p;
    // Moving the point from d.ddd to 0.dddd raises the exponent by one.
    exponent = std::atoi(p) + 1;
  }
  std::string s(std::signbit(v) ? "-" : " ");
  s += "0.";
  s += digits;
  int mag = exponent < 0 ? -exponent : exponent;
  char e[8];
  // The exponent part is four columns wide either way: a three-digit exponent drops the letter E,
  // as in 0.100-149, a form that read_real accepts.
  if (mag <= 99) {
    std::snprintf(e, sizeof e, "E%c%02d", exponent < 0 ? '-' : '+', mag);
  } else if (mag <= 999) {
    std::snprintf(e, sizeof e, "%c%03d", exponent < 0 ? '-' : '+', mag);
  } else {
    return stars(w);
  }
  s += e;
  return right(s, w);
}

std::string format_lines(std::string_view format, std::span<const Item> items, Fit fit) {
  const std::vector<Desc> descs = parse(format);
  bool takes_items = false;
  for (const Desc& d : descs) {
    if (d.t == Desc::T::a || d.t == Desc::T::i || d.t == Desc::T::e) takes_items = true;
  }
  // Without a data descriptor no item would ever be consumed, and the reversion below would repeat
  // for ever.
  if (!takes_items && !items.empty()) bad_format(format);
  std::string out, line;
  std::size_t next = 0;
  std::size_t p = 0;
  for (;;) {
    if (p == descs.size()) {
      // "(2I3)" with the items 1, 2, 3 gives "  1  2" and then "  3" on a second line.
      if (next < items.size()) {  // reversion: a new line, the format again
        out += line;
        out += '\n';
        line.clear();
        p = 0;
        continue;
      }
      break;
    }
    const Desc& d = descs[p];
    bool stop = false;
    switch (d.t) {
      case Desc::T::literal:
        line += d.literal;
        break;
      case Desc::T::blanks:
        line.append(static_cast<std::size_t>(d.rep), ' ');
        break;
      case Desc::T::slash:
        for (int r = 0; r < d.rep; ++r) {
          // A slash ends the line even when it is empty, so one at the end of the format adds a
          // blank line: the last newline is still written after the loop.
          out += line;
          out += '\n';
          line.clear();
        }
        break;
      default:
        for (int r = 0; r < d.rep && !stop; ++r) {
          // Output stops at the first data descriptor that finds no item. Literals before it are
          // already on the line, those after it are dropped: "(I2,' AND',I2)" with the item 1
          // gives " 1 AND". The flag is needed because break here leaves only the inner loop.
          if (next == items.size()) {
            stop = true;
            break;
          }
          const Item& it = items[next++];
          if (d.t == Desc::T::a) {
            line += edit_a(it, d.w);
          } else if (d.t == Desc::T::i) {
            line += it.kind == Item::Kind::integer ? edit_i_on(line, it.integer, d.w, fit) : stars(d.w);
          } else {
            line += it.kind == Item::Kind::real ? edit_e(it.real, d.w, d.d) : stars(d.w);
          }
        }
        break;
    }
    if (stop) break;
    ++p;
  }
  out += line;
  out += '\n';
  return out;
}

// Rebuilds the field as text that strtod accepts, with the exponent always written after an e;
// "1.5D2" becomes "1.5e2" and "1.5-3" becomes "1.5e-3". On failure value is left as it was.
bool read_real(std::string_view field, int d, double& value) {
  std::string s;
  for (char c : field) {
    if (c != ' ') s += c;
  }
  if (s.empty()) {
    value = 0.0;
    return true;
  }
  std::size_t k = 0, n = s.size();
  std::string text;
  if (s[k] == '+' || s[k] == '-') text += s[k++];
  bool point = false;
  int ndigits = 0;
  // A second point ends this loop and is then rejected as an exponent mark.
  while (k < n && (is_digit(s[k]) || (s[k] == '.' && !point))) {
    if (s[k] == '.') {
      point = true;
    } else {
      ++ndigits;
    }
    text += s[k++];
  }
  if (ndigits == 0) return false;
  long exponent = 0;
  if (k < n) {
    char c = s[k];
    bool letter = c == 'E' || c == 'e' || c == 'D' || c == 'd';
    if (!letter && c != '+' && c != '-') return false;
    if (letter) ++k;
    bool negative = false;
    if (k < n && (s[k] == '+' || s[k] == '-')) negative = s[k++] == '-';
    if (k == n) return false;
    while (k < n && is_digit(s[k])) {
      // The exponent stops growing once it has six digits, so it cannot overflow, and it is
      // already far outside the range of a double.
      if (exponent < 100000) exponent = exponent * 10 + (s[k] - '0');
      ++k;
    }
    if (k != n || !is_digit(s[n - 1])) return false;
    if (negative) exponent = -exponent;
  }
  // The implied point applies together with a written exponent: "125E1" with d = 2 becomes 125e-1,
  // which is 12.5.
  if (!point) exponent -= d;
  text += 'e';
  text += std::to_string(exponent);
  errno = 0;
  char* end = nullptr;
  // A number beyond the range of a double is a conversion error, not a
  // floating-point overflow: the conversion runs with the traps held, and the
  // run's environment (traps, flags) is put back afterwards.
  std::fenv_t env;
  std::feholdexcept(&env);
  double v = std::strtod(text.c_str(), &end);
  std::fesetenv(&env);
  // Only overflow is refused; a number too small for a double is accepted as strtod returns it.
  if (end != text.c_str() + text.size() || std::isinf(v)) return false;
  value = v;
  return true;
}

bool read_format(std::string_view line, std::string_view format, std::initializer_list<InItem> items) {
  const std::vector<Desc> descs = parse(format);
  std::size_t col = 0;
  auto field = [&](std::size_t w) {
    std::string f(w, ' ');
    // The column moves on past the end of a short line, and substr would throw from there; such
    // fields stay blank, so a real reads as 0.0.
    if (col < line.size()) {
      std::size_t take = line.size() - col < w ? line.size() - col : w;
      f.replace(0, take, line.substr(col, take));
    }
    col += w;
    return f;
  };
  auto it = items.begin();
  for (const Desc& d : descs) {
    if (d.t == Desc::T::blanks) {
      col += static_cast<std::size_t>(d.rep);
      continue;
    }
    if (d.t != Desc::T::a && d.t != Desc::T::e) continue;
    for (int r = 0; r < d.rep; ++r) {
      // Running out of targets is success, with the rest of the line unread. Reading has no
      // reversion: targets beyond the last descriptor keep their values.
      if (it == items.end()) return true;
      const InItem& target = *it++;
      if (d.t == Desc::T::a) {
        if (target.text == nullptr) return false;
        std::size_t len = target.length;
        std::size_t w = d.w < 0 ? len : static_cast<std::size_t>(d.w);
        std::string f = field(w);
        // A wide field keeps its last len characters, a narrow one is padded on the right: "ABCDE"
        // read by A5 into length 3 gives "CDE", "AB" read by A2 into length 4 gives "AB  ".
        if (w >= len) {
          *target.text = f.substr(w - len);
        } else {
          *target.text = f + std::string(len - w, ' ');
        }
      } else {
        if (target.real == nullptr) return false;
        // Targets before the failing field have already been set when false is returned.
        if (!read_real(field(static_cast<std::size_t>(d.w)), d.d, *target.real)) return false;
      }
    }
  }
  return true;
}

}  // namespace peltrix
