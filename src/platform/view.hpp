#pragma once
// Array views with explicit lower and upper bounds, first index varying fastest.
// A loop over View2<double>{p, 0, nlona, 0, nlata + 1} reads like the grid it
// walks: efielda(i, j) with i in 0..nlona and j in 0..nlata+1.  With
// PELTRIX_CHECKED every access is checked against the bounds.

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace peltrix {

#if PELTRIX_CHECKED
[[noreturn]] inline void view_out_of_bounds(std::int64_t i, std::int64_t lo, std::int64_t hi) {
  std::fprintf(stderr, "peltrix: array index %lld outside %lld..%lld\n", static_cast<long long>(i),
               static_cast<long long>(lo), static_cast<long long>(hi));
  std::abort();
}
#define PELTRIX_VIEW_CHECK(i, lo, hi) \
  do {                                \
    if ((i) < (lo) || (i) > (hi)) ::peltrix::view_out_of_bounds((i), (lo), (hi)); \
  } while (0)
#else
#define PELTRIX_VIEW_CHECK(i, lo, hi) ((void)0)
#endif

template <class T>
struct View1 {
  T* p;
  std::int64_t lo, hi;

  T& operator()(std::int64_t i) const {
    PELTRIX_VIEW_CHECK(i, lo, hi);
    return p[i - lo];
  }
  std::int64_t size() const { return hi - lo + 1; }
};

template <class T>
struct View2 {
  T* p;
  std::int64_t lo1, hi1, lo2, hi2;

  T& operator()(std::int64_t i, std::int64_t j) const {
    PELTRIX_VIEW_CHECK(i, lo1, hi1);
    PELTRIX_VIEW_CHECK(j, lo2, hi2);
    return p[(i - lo1) + (j - lo2) * (hi1 - lo1 + 1)];
  }
  std::int64_t extent1() const { return hi1 - lo1 + 1; }
  std::int64_t extent2() const { return hi2 - lo2 + 1; }
  std::int64_t size() const { return extent1() * extent2(); }
};

}  // namespace peltrix
