#pragma once
// Labelled record files and the packing codec.
//
// A field is stored as two framed records: a label of eight 64-bit words
// (kind, nstep, name, level, ni, nj, kform, npack), then the data words.  The
// routines exchange a record through one word buffer `ibuf`: the label in
// words 1..8, the data record from word 9 on; `maxpk` is the room after the
// label (never more than ibuf.size() - 8 is used, whatever the caller says).
//
// Readers report through `ok` whether a record was found and read.  What
// the program refuses (a density above 32, a record larger than the room, a
// failed write) comes back as a Fault (platform/fault.hpp): the routine's
// name and code and the listing lines it stands for; the caller ends the run
// with it or reports it.  No routine here writes the listing or ends the run.
// A routine returning a fault may have read or written part of a record
// (the file position is then unspecified), but a label it was given comes
// back as it was.

#include <array>
#include <bit>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fault.hpp"
#include "platform/units.hpp"

namespace peltrix {

// ---------------------------------------------------------------- label ---

// Record length `len` (label words included), value count `nwds` and density
// p = |ibuf(8)| in `npack`.  A density above 32 is refused ("LBLCHK" -1,
// with the label's line; npack then holds it, len and nwds are untouched).
[[nodiscard]] Faulted lblchk(std::int64_t& len, std::int64_t& nwds, std::int64_t& npack,
                             std::span<const std::int64_t> ibuf);

// The listing line (with its newline) showing the label ibuf(1..8), for the
// caller to write or to give with a fault.
std::string prtlab(std::span<const std::int64_t> ibuf);

// Number of values a label describes (kind and the two dimensions only).
// Products that do not fit are held at +-2^62, far beyond any buffer, so that
// the size checks refuse them.
std::int64_t label_nwds(std::span<const std::int64_t> ibuf);

// --------------------------------------------------------------- reader ---

// Searches unit |nfl| (rewound first when nfl < 0) for the next label that
// matches; -1 is the wildcard of every selector, a name of 0, "NEXT" takes the
// next record of the kind, "  -1" is a wildcard for the name only.  On ok the
// label (native name words, level corrected) is in ibuf(1..8), the raw data
// words from ibuf(9).  A matching record larger than the room is refused
// ("RECGET" -1), the unit standing before its data record.
[[nodiscard]] Faulted recget(std::int64_t nfl, std::int64_t kind, std::int64_t nstep, std::int64_t name,
                             std::int64_t level, std::span<std::int64_t> ibuf, std::int64_t maxpk, bool& ok);

// The search of recget alone: on ok the matching label is in ibuf(1..8) and
// the unit stands before its data record.  With `ended` given, *ended tells
// whether a failed search met the clean end of the file (nothing at all left
// where a label should start), as opposed to a damaged or cut record.
void recfind(std::int64_t nfl, std::int64_t kind, std::int64_t nstep, std::int64_t name, std::int64_t level,
             std::span<std::int64_t> ibuf, bool& ok, bool* ended = nullptr);

// The record length `len` of the label in ibuf(1..8) (lblchk), after the
// check of recget that its data part fits the room: a larger one is refused
// with recget's line and "RECGET" -1.
[[nodiscard]] Faulted recroom(std::span<std::int64_t> ibuf, std::int64_t maxpk, std::int64_t& len);

// Reads the first `length` words of the next record of unit nf into
// ibuf(1..length).  End of file: ok false, length 0.  Read error (or a length
// beyond ibuf): ok false, length unchanged.
void rdbuf(std::int64_t nf, std::span<std::int64_t> ibuf, std::int64_t& length, bool& ok);

// Passes over the next record.  End of file: ok false, length 0.
void rdskip(std::int64_t nf, std::int64_t& length, bool& ok);

// --------------------------------------------------------------- writer ---

// Writes the label record and the data record ibuf(9..len) to unit nf.  A
// failed label write is refused ("RECPUT" -1); a failed data write first
// cuts the file back to where the label began ("RECPUT" -2).  Either fault
// carries, as its note, the line naming the file and the system's reason.
[[nodiscard]] Faulted recput(std::int64_t nf, std::span<std::int64_t> ibuf);

// recput with the data record taken from `data` (len - 8 words, len from the
// label) instead of ibuf(9..); for data that needs no byte reversal (not
// "LABL" nor "CHAR").
[[nodiscard]] Faulted recputx(std::int64_t nf, std::span<const std::int64_t> ibuf, std::span<const std::int64_t> data);

// Writes ibuf(1..length) as one record (empty when length <= 0).
void wrtbuf(std::int64_t nf, std::span<const std::int64_t> ibuf, std::int64_t length, bool& ok);

// ---------------------------------------------------------- field level ---

// Finds a record as recget does and unpacks its values into g.  A record
// describing more values than g holds is refused ("GETFLD2" -1, with the
// label's line).  With ok false, g is untouched.
[[nodiscard]] Faulted getfld2(std::int64_t nf, std::span<double> g, std::int64_t kind, std::int64_t nstep,
                              std::int64_t name, std::int64_t level, std::span<std::int64_t> ibuf,
                              std::int64_t maxpk, bool& ok);

// Once-per-run notices of the packer: the density-4 warning and the
// density-3 advisory, each made the first time only.  Their listing lines go
// to `write`, the caller's (its listing), as they are made, before anything
// is packed; without one they are dropped.  One per run (or per writer),
// kept by the caller.
struct Recpk2Notices {
  bool warned4 = false;
  bool advised3 = false;
  std::function<void(std::string_view lines)> write;
};

// Packs g as the label ibuf(1..8) says and writes the pair to unit nf.  The
// label comes back as the caller left it; packed fields come back holding the
// values they will read back as.  A label describing more values than g holds
// is refused ("PUTFLD2" -1, with the label's line), as is what the packer and
// the writer refuse.
[[nodiscard]] Faulted putfld2(std::int64_t nf, std::span<double> g, std::span<std::int64_t> ibuf,
                              std::int64_t maxpk, Recpk2Notices& notices);

// getfld2 and putfld2 for a caller that needs only the values and the label,
// as the driver's record loop: the same values in g, the same label, the
// same file position, the same checks, faults and notices, but ibuf from
// word 9 is not kept.  Values stored whole (density 0 or 1, not text) are
// read straight into g, with a -0.0 read at density 1 made +0.0 as the
// unpacker makes it.  A field written at density 1 is written straight from
// g after its -0.0 values are made +0.0 (the values it reads back as, as for
// packed fields).  Everything else goes through ibuf as in getfld2 and
// putfld2.  When getfldq returns ok false, g may have been overwritten.
// With negzero_left given, a density 1 record read straight into g keeps its
// -0.0 values and *negzero_left is set: the caller takes them as +0.0.
// With `ended` given, *ended tells whether ok false means the clean end of
// the file (see recfind); a cut or damaged record leaves it false.
// With `rows` given, a record of whole values of exactly rows->row *
// rows->nrows words is read into those rows instead of g, and rows->used is
// set (g is then untouched); rows->arrived, when given, is handed the rows
// as they are read (see units::read_record_rows), *negzero_left being set
// before.
struct FieldRows {
  double* base = nullptr;  // first value of the first row
  std::int64_t row = 0;     // values per row
  std::int64_t stride = 0;  // from one row to the next, in values (>= row)
  std::int64_t nrows = 0;
  const units::RowsArrived* arrived = nullptr;
  bool used = false;
};
[[nodiscard]] Faulted getfldq(std::int64_t nf, std::span<double> g, std::int64_t kind, std::int64_t nstep,
                              std::int64_t name, std::int64_t level, std::span<std::int64_t> ibuf,
                              std::int64_t maxpk, bool& ok, bool* negzero_left = nullptr, bool* ended = nullptr,
                              FieldRows* rows = nullptr);
// no_negative_zero: the caller knows that g holds no -0.0 (the scan for one
// is then not made).
[[nodiscard]] Faulted putfldq(std::int64_t nf, std::span<double> g, std::span<std::int64_t> ibuf,
                              std::int64_t maxpk, Recpk2Notices& notices, bool no_negative_zero = false);

// The next record of unit nf, whatever its kind and size, for the companion
// programs and the tests: ibuf and g grow to hold its label and data words
// and its values (they never shrink).  ok false at the end of the file or at
// a record that cannot be read whole (*ended, when given, tells which, as
// for recfind).  A density above 32 is refused as lblchk refuses it.
[[nodiscard]] Faulted getfldv(std::int64_t nf, std::vector<double>& g, std::vector<std::int64_t>& ibuf, bool& ok,
                              bool* ended = nullptr);

// putfldq in two steps, for a writer that writes the pair elsewhere (another
// thread): putfldp makes the pair ready in `pair` with every check, notice
// and fault of putfldq but the write's (for records that are not text), and
// write_pair writes it, label record then data record, reporting 0, or -1
// (the label record) or -2 (the data record: the file is cut back to where
// the pair began) with errno set, the codes of "RECPUT".  The data stays in g (stored whole) or in ibuf from word 9
// (packed) until the pair is written.
struct PreparedPair {
  std::array<std::int64_t, 8> label{};  // as it goes to disk
  std::span<const std::int64_t> data;
};
[[nodiscard]] Faulted putfldp(std::span<double> g, std::span<std::int64_t> ibuf, std::int64_t maxpk,
                              Recpk2Notices& notices, PreparedPair& pair, bool no_negative_zero = false);
int write_pair(std::int64_t nf, const PreparedPair& pair);
// The same for a label record and the first `length` words of `data` (a
// data record longer than `data` is not written: -2).
int write_pair(std::int64_t nf, const std::array<std::int64_t, 8>& label, std::span<const std::int64_t> data,
               std::int64_t length);

// ---------------------------------------------------------------- codec ---

// The stored words are the host's own doubles: sqrt(2) must show the IEEE
// double pattern.  No other host is built for.
static_assert((std::bit_cast<std::uint64_t>(1.4142135623730951) >> 32) == 1073127582u,
              "records store IEEE doubles as the host holds them");

// Fills ibuf(9..len) from the field lcm as the label asks; may change ibuf(8)
// (a density above 4 is written as 4, a negative one of 2 or more positive),
// adding its notices to `notices`.  A record larger than the room is refused
// ("RECPK2" -2, with the label's line).
[[nodiscard]] Faulted recpk2(std::span<std::int64_t> ibuf, std::int64_t maxpk, std::span<double> lcm,
                             Recpk2Notices& notices);

// Fills lcm(1..nwds) from a buffer as the reader returns it (refusing what
// lblchk refuses).
[[nodiscard]] Faulted recup2(std::span<double> lcm, std::span<std::int64_t> ibuf);

// Linear quantisation of x(1..nwds) to nbits-bit codes packed into ixpak.
// kind >= 0 packs (returns xmin, xmax, the packed words and the dequantised
// values in x), kind < 0 unpacks (reads ixpak, xmin, xmax; returns the
// values).  ix is the code storage: when it holds nwds codes they are all
// returned there; a shorter ix is used as a work area and the field is
// processed in blocks of its size.  A code width beyond 32 bits is refused
// ("PACTOL" -1), as is one of a bit or less ("PACTOL" -2).
[[nodiscard]] Faulted pactol(std::span<double> x, std::span<std::int64_t> ix, std::span<std::int64_t> ixpak,
                             std::int64_t nwds, std::int64_t nbits, double& xmin, double& xmax, std::int64_t kind);

// Packs the codes j(1..idim) of nbits bits each into jpak, npack32 = 32/nbits
// per 32-bit half, the first code of a half highest.  A width outside 1..32
// or a host block not filled in is refused (an abnormal end, with the
// routine's line).
[[nodiscard]] Faulted sbytesb(std::span<std::int64_t> jpak, std::span<const std::int64_t> j, std::int64_t nbits,
                              std::int64_t idim);
// Unpacks exactly idim codes from jpak into j(1..idim), refusing as sbytesb.
[[nodiscard]] Faulted gbytesb(std::span<const std::int64_t> jpak, std::span<std::int64_t> j, std::int64_t nbits,
                              std::int64_t idim);

// Reals to stored IEEE double words and back; negative zero is never stored
// and reads back as positive zero.
void ieeepk(std::int64_t nwds, std::span<const double> lcm, std::span<std::int64_t> ieeef);
void ieeeup(std::int64_t nwds, std::span<double> lcm, std::span<std::int64_t> ieeef);
void encodr2(std::int64_t& ieeef, double x);
void decodr2(std::int64_t& ieeef, double& x);

}  // namespace peltrix
