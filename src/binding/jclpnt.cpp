/*
 * Binds the command line's arguments to units by position: argument k goes with entry k of the
 * caller's list, unless a prefix "input=" or "output=" sends it to unit 5 or 6. jclpnt validates
 * the list, opens the files one argument at a time and collects them in `named` for the comparison
 * that follows. The argument texts stay in the shared block jclpnta, where echo_command_line finds
 * them again. Faults come back as values, so the caller ends the run.
 */
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "binding/binding.hpp"
#include "binding/blocks.hpp"
#include "platform/cmdline.hpp"
#include "platform/fault.hpp"
#include "platform/units.hpp"
#include "records/machtyp.hpp"
#include "records/names.hpp"

namespace peltrix {
namespace {

// Entries are used from index 1, so the copy of the list has max_list + 1 places and place 0 stays
// unused.
constexpr std::int64_t max_list = 90;

std::string blank_padded(std::string_view s, std::size_t n) {
  std::string out(s.substr(0, n));
  out.resize(n, ' ');
  return out;
}

bool starts_with(const std::string& s, std::string_view prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// Rebuilds the command line, "name(arg1,arg2,...)", in a 512-character buffer
// and gives its echo for the listing in `echo`.  A name that fills its whole
// argument is refused ("JCLPNT" -7) with its warning lines, before the echo.
Faulted echo_command_line(std::int64_t nargs, std::string& echo) {
  // The buffer has its full length from the start so that text can be put in place; n counts the
  // positions used so far.
  std::string line = blank_padded(cmdline::getarg(0, command_line_length), command_line_length);
  std::size_t n = trimmed(line).size();
  // Puts c at 1-based position pos when the buffer has room for it.
  auto put = [&](std::size_t pos, char c) {
    if (pos >= 1 && pos <= command_line_length) line[pos - 1] = c;
  };
  for (std::int64_t k = 1; k <= nargs; ++k) {
    if (k == 1) put(++n, '(');
    const std::string& arg = jclpnta.arg[static_cast<std::size_t>(k)];
    std::size_t m = trimmed(arg).size();
    // Adding "output=" or "input=" in jclpnt lengthens an argument, so a name a few characters
    // shorter than arg_length can end here too.
    if (m == arg_length) {
      Fault f = closing_fault("JCLPNT", -7);
      f.lines.push_back("\n*** WARNING: FILE NAME \n    " + arg + "\n*** TRUNCATED ON RECONSTRUCTED COMMAND LINE.\n");
      return f;
    }
    // With n = 500 and m = 20, only the first 12 characters of the argument still fit. This ends
    // the echo, not the run.
    if (n + m > command_line_length) {
      if (n < command_line_length) line.replace(n, command_line_length - n, arg.substr(0, command_line_length - n));
      echo = "0** " + line + "\n\n*** WARNING: RECONSTRUCTED COMMAND LINE TRUNCATED TO 512 CHARACTERS.\n";
      return std::nullopt;
    }
    if (m > 0) line.replace(n, m, arg.substr(0, m));
    // After "name(" n is 5; an argument of 3 characters takes positions 6 to 8, and its comma or
    // bracket goes to 9.
    n = n + m + 1;
    put(n, k == nargs ? ')' : ',');
  }
  // An argument ending exactly at position 512 leaves n at 513: put has dropped the closing mark,
  // and the length is cut back here.
  std::string shown = line.substr(0, n < command_line_length ? n : command_line_length);
  echo = jclpntr.stdout_ ? "0** " + shown + "\n" : " ** " + shown + " **\n";
  return std::nullopt;
}

// A file the run reads that does not exist is made empty by its open, and
// the run then finds no record in it: named on standard error first, with
// its position on the command line, so that a misspelt name is seen.
void note_missing_input(std::int64_t k, std::string_view name) {
  struct stat st;
  // Only a missing file is reported; a stat that fails for another reason gives no notice here.
  if (::stat(std::string(name).c_str(), &st) == 0 || errno != ENOENT) return;
  units::notice("peltrix: no such file \"" + std::string(name) + "\" (argument " + std::to_string(k) +
                "); it is made empty and the run finds no record in it");
}

}  // namespace

// On entry nf is the number of list entries; on return without a fault it is the number of slots
// filled in jclpntu.iua. A fault found in the argument loop leaves the files before it open.
Faulted jclpnt(std::int64_t& nf, std::span<const std::int64_t> list, std::string& echo,
               std::span<const std::int64_t> written) {
  echo.clear();
  jclpntu.iua.fill(0);
  jclpntu.iust.fill(0);
  bool stdin_ = false;
  jclpntr.stdout_ = true;

  if (nf > max_list) return closing_fault("JCLPNT", -1);
  std::vector<std::int64_t> iu(static_cast<std::size_t>(max_list) + 1, 0);
  for (std::int64_t k = 1; k <= nf; ++k) {
    // Entries past the end of `list` stay 0, and a plain argument at such a position is refused
    // with -6.
    if (static_cast<std::size_t>(k) <= list.size()) iu[static_cast<std::size_t>(k)] = list[static_cast<std::size_t>(k) - 1];
  }

  std::int64_t nargs = cmdline::iargc();
  if (nargs > nf) return closing_fault("JCLPNT", -2);

  // stdin_ means that unit 5 is listed and still has no file. It needs its own pass, because the
  // next loop tests it for entries that may stand before the 5.
  for (std::int64_t k = 1; k <= nf; ++k) {
    if (iu[static_cast<std::size_t>(k)] == 5) stdin_ = true;
  }
  for (std::int64_t k = 1; k <= nf; ++k) {
    std::int64_t u = iu[static_cast<std::size_t>(k)] < 0 ? -iu[static_cast<std::size_t>(k)] : iu[static_cast<std::size_t>(k)];
    if (stdin_ && (u == 97 || u == 98)) return closing_fault("JCLPNT", -3);
    if (u >= 1 && u <= units::max_unit) jclpntc.fd[static_cast<std::size_t>(u)] = k + 2;
  }

  std::int64_t scratch = 0;
  machtyp.machine = me32o64(scratch);
  machtyp.intsize = inteflt(scratch);

  // nf is reused as the output count, so the list length is kept first. Units 5 and 6 take the
  // first slots, named or not: for the list 1, 2, 3, 4, 7, 8, 5, 6 they get slots 1 and 2, and the
  // other files follow from 3.
  const std::int64_t count = nf;
  nf = 0;
  for (std::int64_t k = 1; k <= count; ++k) {
    std::int64_t u = iu[static_cast<std::size_t>(k)];
    if (u == 5 || u == 6) {
      ++nf;
      jclpntu.iua[static_cast<std::size_t>(nf)] = u;
      jclpntu.iust[static_cast<std::size_t>(u)] = -1;
    }
  }

  std::vector<NamedFile> named;
  for (std::int64_t k = 1; k <= nargs; ++k) {
    // A reference, so a prefix added below is also what the echo and later duplicate tests see.
    std::string& arg = jclpnta.arg[static_cast<std::size_t>(k)];
    arg = cmdline::getarg(k, arg_length);
    // "_" keeps a position without opening its unit, and may be repeated since it skips the
    // duplicate test.
    if (trimmed(arg) == "_") continue;
    if (k == 1 && jclpntd.ldir) dirtst(arg, jclpntd.ldir, jclpntd.lendir, jclpntd.dirnam);
    for (std::int64_t j = 1; j < k; ++j) {
      if (arg == jclpnta.arg[static_cast<std::size_t>(j)]) return closing_fault("JCLPNT", -4);
    }
    const std::int64_t u = iu[static_cast<std::size_t>(k)];
    if (starts_with(arg, "output=") || u == 6) {
      jclpntr.stdout_ = false;
      bool prefixed = starts_with(arg, "output=");
      std::string name(trimmed(prefixed ? std::string_view(arg).substr(7) : std::string_view(arg)));
      std::int64_t ios = 0;
      ofappnd(6, name, "FORMATTED", ios);
      // Only a listing file that did open is compared with the others; a failure here does not
      // stop the run.
      if (ios == 0) {
        named.push_back({k, 6, name, true});
      } else {
        units::notice("peltrix: cannot open the listing file \"" + name + "\": " +
                      std::strerror(static_cast<int>(ios)) + "; the listing goes to standard output");
      }
      if (!prefixed) arg = blank_padded("output=" + arg, arg_length);
    } else if (starts_with(arg, "input=") || u == 5) {
      if (!stdin_) return closing_fault("JCLPNT", -5);
      bool prefixed = starts_with(arg, "input=");
      std::string name(trimmed(prefixed ? std::string_view(arg).substr(6) : std::string_view(arg)));
      if (const int err = units::open(5, name, units::Form::formatted, units::Access::read); err != 0)
        return io_fault(units::cannot_open(5, name, units::Access::read, err));
      named.push_back({k, 5, name, false});
      if (!prefixed) arg = blank_padded("input=" + arg, arg_length);
      // Unit 5 now has its file: a second input is refused with -5, and the card-deck step is not
      // taken.
      stdin_ = false;
    } else {
      if (u == 0) return closing_fault("JCLPNT", -6);
      ++nf;
      // The sign of the entry gives the form: -7 opens unit 7 formatted, 7 opens it unformatted.
      const std::int64_t unit = u < 0 ? -u : u;
      const bool formatted = u < 0;
      const bool writes = std::find(written.begin(), written.end(), unit) != written.end();
      // A directory as first argument takes its slot but is not opened.
      if (!(k == 1 && jclpntd.ldir)) {
        // This must come before the open, which would create the file and hide that it was
        // missing.
        if (!writes) note_missing_input(k, trimmed(arg));
        if (!jclpntp.appndmd) {
          const units::Access access = writes ? units::Access::write : units::Access::read;
          if (const int err = units::open(unit, trimmed(arg),
                                          formatted ? units::Form::formatted : units::Form::unformatted, access);
              err != 0)
            return io_fault(units::cannot_open(unit, trimmed(arg), access, err));
        } else {
          std::int64_t ios = 0;
          ofappnd(unit, arg, formatted ? "FORMATTED" : "UNFORMATTED", ios);
        }
        if (units::connected(unit)) named.push_back({k, unit, std::string(trimmed(arg)), writes});
      }
      jclpntu.iua[static_cast<std::size_t>(nf)] = unit;
      if (unit >= 1 && unit <= units::max_unit) jclpntu.iust[static_cast<std::size_t>(unit)] = formatted ? -1 : 1;
    }
  }

  // Files are compared by identity, so this waits until they are open. The card-deck step comes
  // last because it writes files of its own, which must not be one of the outputs.
  if (Faulted f = refuse_same_files(named, stdin_)) return f;
  if (Faulted f = echo_command_line(nargs, echo)) return f;
  if (stdin_) return prepare_card_deck();
  return std::nullopt;
}

}  // namespace peltrix
