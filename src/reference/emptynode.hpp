#pragma once
// Empty nodes, and the rules that keep their value out of the results.
//
// The land fill gives a node of weight 0 the mean of its nine nodes weighted
// by ocean weight times ocean area; when none of the nine has both (the
// fill's suma is 0) the node becomes 0, a value that stands for nothing.
// Such a node, of weight 0 and with suma 0, is empty; a node of the halo
// rows, of halo column 0 or of the repeat column is empty with the node of
// the sweep whose value it copies.
//
//  - The bilinear interpolation takes no empty corner's value where that
//    corner has a weight: the point gets the mean of its corners that are
//    not empty, weighted by their weights; where every corner of non-zero
//    weight is empty, the plain interpolation with each empty corner taking
//    the record's own value at that node (corner_value below).
//  - The conservation and the limits take, for an empty node, the record's
//    own value at that node in place of the 0 the fill left.
//
// The record's own value at a node of the extended layout is the value the
// extension gives it before the fill: the record's value for columns 1 ..
// nlona and rows 1 .. nlata, column nlona - 1 for halo column 0, the
// outermost rows for the halo rows.

#include <cstdint>
#include <limits>

#include "platform/view.hpp"

namespace peltrix {

// The node of the sweep (columns 1 .. nlona - 1, rows 1 .. nlata) whose value
// node (i, j) of the extended layout holds after the fill.
inline std::int64_t swept_column(std::int64_t i, std::int64_t nlona) {
  return i == 0 ? nlona - 1 : (i == nlona ? 1 : i);
}
inline std::int64_t swept_row(std::int64_t j, std::int64_t nlata) { return j == 0 ? 1 : (j == nlata + 1 ? nlata : j); }

// Whether node (i, j) of the sweep is empty: its weight 0 and the sum of
// weight times area over its nine, made as the fill makes it, 0.
inline bool swept_node_empty(const View2<const double>& ba, const View2<const double>& dsum, std::int64_t i,
                             std::int64_t j) {
  if (!(ba(i, j) == 0.0)) return false;
  double suma = 0.0;
  for (std::int64_t jj = j - 1; jj <= j + 1; ++jj) {
    for (std::int64_t ii = i - 1; ii <= i + 1; ++ii) suma = suma + (ba(ii, jj) * dsum(ii, jj));
  }
  return suma == 0.0;
}

// Whether node (i, j) of the extended layout is empty.
inline bool node_empty(const View2<const double>& ba, const View2<const double>& dsum, std::int64_t i, std::int64_t j,
                       std::int64_t nlona, std::int64_t nlata) {
  return swept_node_empty(ba, dsum, swept_column(i, nlona), swept_row(j, nlata));
}

// The record's own value at node (i, j) of the extended layout.
inline double own_value(const View2<const double>& fa, std::int64_t i, std::int64_t j, std::int64_t nlona,
                        std::int64_t nlata) {
  return fa(i == 0 ? nlona - 1 : i, j == 0 ? 1 : (j == nlata + 1 ? nlata : j));
}

// The node of the conservation and the limits for a point whose nearest
// column is ii: one node per place, so a point nearest to halo column 0
// belongs to the node of column nlona - 1 of its row, one nearest to the
// repeat column nlona to the node of column 1.
inline std::int64_t node_column(std::int64_t ii, std::int64_t nlona) {
  return ii == 0 ? nlona - 1 : (ii == nlona ? 1 : ii);
}

// The bilinear value of a point with weights p and q in its cell, whose
// corners a00, a10, a01, a11 hold a[0..3] (the filled field), with `empty`
// telling by bit c that corner c is empty and own[c] that corner's own value
// in the record (read only for an empty corner).  The weights are those of
// the plain interpolation, (1 - p)(1 - q), p(1 - q), q(1 - p) and pq, each
// the product of its factors in that order.
//  - No empty corner of non-zero weight: the plain interpolation, the four
//    terms added left to right.
//  - Some empty corner of non-zero weight and some other of non-zero weight:
//    the sum of weight times value over the corners that are not empty,
//    divided by the sum of their weights, each sum added left to right in
//    corner order from its first term.
//  - Every corner of non-zero weight empty: the plain interpolation with
//    each empty corner taking its own value.
inline double corner_value(double p, double q, const double a[4], unsigned empty, const double own[4]) {
  const double w[4] = {(1.0 - p) * (1.0 - q), p * (1.0 - q), q * (1.0 - p), p * q};
  unsigned weighted = 0;
  for (unsigned c = 0; c < 4; ++c) {
    if (w[c] != 0.0) weighted |= 1u << c;
  }
  if ((weighted & empty) == 0) {
    return (((w[0] * a[0]) + (w[1] * a[1])) + (w[2] * a[2])) + (w[3] * a[3]);
  }
  if ((weighted & ~empty) != 0) {
    double num = 0.0;
    double den = 0.0;
    bool started = false;
    for (unsigned c = 0; c < 4; ++c) {
      if ((empty >> c & 1u) != 0) continue;
      if (started) {
        num = num + (w[c] * a[c]);
        den = den + w[c];
      } else {
        num = w[c] * a[c];
        den = w[c];
        started = true;
      }
    }
    return num / den;
  }
  double b[4];
  for (unsigned c = 0; c < 4; ++c) b[c] = (empty >> c & 1u) != 0 ? own[c] : a[c];
  return (((w[0] * b[0]) + (w[1] * b[1])) + (w[2] * b[2])) + (w[3] * b[3]);
}

// corner_value for a record with missing values: an empty corner whose own
// value is NaN (a missing node the fill did not reach) has no own value.
// Where every corner of non-zero weight is empty and one of them has no own
// value, the corners of non-zero weight that have one, their weights
// renormalised (sums in corner order as above), NaN when none has; a corner
// of weight 0 without an own value counts as 0.  Otherwise corner_value.
inline double missing_corner_value(double p, double q, const double a[4], unsigned empty, const double own[4]) {
  const double w[4] = {(1.0 - p) * (1.0 - q), p * (1.0 - q), q * (1.0 - p), p * q};
  unsigned weighted = 0;
  unsigned lacking = 0;
  for (unsigned c = 0; c < 4; ++c) {
    weighted |= (w[c] != 0.0 ? 1u : 0u) << c;
    lacking |= ((empty >> c & 1u) != 0 && own[c] != own[c] ? 1u : 0u) << c;
  }
  double o[4];
  for (unsigned c = 0; c < 4; ++c) o[c] = (lacking >> c & 1u) != 0 ? 0.0 : own[c];
  const bool all_empty = (weighted & empty) != 0 && (weighted & ~empty) == 0;
  if (!all_empty || (weighted & lacking) == 0) return corner_value(p, q, a, empty, o);
  double num = 0.0;
  double den = 0.0;
  bool started = false;
  for (unsigned c = 0; c < 4; ++c) {
    if ((weighted >> c & 1u) == 0 || (lacking >> c & 1u) != 0) continue;
    if (started) {
      num = num + (w[c] * o[c]);
      den = den + w[c];
    } else {
      num = w[c] * o[c];
      den = w[c];
      started = true;
    }
  }
  return started ? num / den : std::numeric_limits<double>::quiet_NaN();
}

// Whether a point with weights p and q and empty corners `empty` takes a
// value other than the plain interpolation: some empty corner has a
// non-zero weight.
inline bool corner_rule_applies(double p, double q, unsigned empty) {
  if (empty == 0) return false;
  const double w[4] = {(1.0 - p) * (1.0 - q), p * (1.0 - q), q * (1.0 - p), p * q};
  for (unsigned c = 0; c < 4; ++c) {
    if ((empty >> c & 1u) != 0 && w[c] != 0.0) return true;
  }
  return false;
}

}  // namespace peltrix
