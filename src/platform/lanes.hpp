#pragma once
// A pack of N doubles, for loops written once and instantiated at every
// width the build takes: Lanes<1> one plain double; Lanes<2> and Lanes<4>,
// on x86 processors, the 128-bit and 256-bit registers (the compiler's
// vectors of doubles, which give each lane the bits of the scalar
// operation: no contraction, no reassociation); elsewhere, or with
// PELTRIX_NO_SIMD, plain arrays whose operations go lane by lane.
//
// A loop over Lanes<4> must stand in a function compiled for 256-bit
// operations (PELTRIX_LANES_256 before it), reached only where
// vector_width() is 4: everything here is inlined into it.
//
// Comparisons are quiet (a NaN raises no exception), as are the scalar
// ones of the plain routines.

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "platform/simd.hpp"
#if PELTRIX_SSE2
#include <immintrin.h>
#endif

#if PELTRIX_AVX2
#define PELTRIX_LANES_256 __attribute__((target("avx2")))
#else
#define PELTRIX_LANES_256
#endif

// A pack of four passed by value between functions that are not inlined
// would change the calling convention without 256-bit operations; every
// operation here is inlined, so none is passed so.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace peltrix {

#define PELTRIX_LANE_INLINE [[gnu::always_inline]] inline

#if PELTRIX_SSE2
// GCC's vectors: their operations go lane by lane with the scalar rules.
template <int N>
struct LaneVectors;
template <>
struct LaneVectors<2> {
  typedef double Value __attribute__((vector_size(16)));
  typedef std::uint64_t Bits __attribute__((vector_size(16)));
};
template <>
struct LaneVectors<4> {
  typedef double Value __attribute__((vector_size(32)));
  typedef std::uint64_t Bits __attribute__((vector_size(32)));
};
#endif

template <int N>
struct Lanes {
  static constexpr int width = N;
#if PELTRIX_SSE2
  using Value = typename LaneVectors<N>::Value;
  using Bits = typename LaneVectors<N>::Bits;
  Value v;

  PELTRIX_LANE_INLINE static Lanes of(const Value& x) { return Lanes{x}; }
  PELTRIX_LANE_INLINE static Lanes from_bits(const Bits& b) { return of(std::bit_cast<Value>(b)); }
  PELTRIX_LANE_INLINE Bits bits() const { return std::bit_cast<Bits>(v); }
  PELTRIX_LANE_INLINE double operator[](int k) const { return v[k]; }
  PELTRIX_LANE_INLINE void set(int k, double x) { v[k] = x; }
#else
  // Plain lanes.
  double v[N];

  PELTRIX_LANE_INLINE double operator[](int k) const { return v[k]; }
  PELTRIX_LANE_INLINE void set(int k, double x) { v[k] = x; }
#endif

  PELTRIX_LANE_INLINE static Lanes load(const double* p) {
    Lanes r;
    std::memcpy(&r.v, p, sizeof r.v);
    return r;
  }
  PELTRIX_LANE_INLINE void store(double* p) const { std::memcpy(p, &v, sizeof v); }
  PELTRIX_LANE_INLINE static Lanes broadcast(double x) {
    Lanes r;
    for (int k = 0; k < N; ++k) r.set(k, x);
    return r;
  }
  // Lane k from value(k): loads from places apart.
  template <class F>
  PELTRIX_LANE_INLINE static Lanes gather(F&& value) {
    Lanes r;
    for (int k = 0; k < N; ++k) r.set(k, value(k));
    return r;
  }
  // Lane k of the bits: mask[k].
  PELTRIX_LANE_INLINE static Lanes load_bits(const std::uint64_t* mask) { return load(reinterpret_cast<const double*>(mask)); }
  // Lane k all ones where chosen(k), else all zeros.
  template <class F>
  PELTRIX_LANE_INLINE static Lanes mask(F&& chosen) {
    std::uint64_t m[N];
    for (int k = 0; k < N; ++k) m[k] = chosen(k) ? ~std::uint64_t{0} : 0;
    return load_bits(m);
  }
};

// One plain double.
template <>
struct Lanes<1> {
  static constexpr int width = 1;
  double v;

  PELTRIX_LANE_INLINE double operator[](int) const { return v; }
  PELTRIX_LANE_INLINE void set(int, double x) { v = x; }
  PELTRIX_LANE_INLINE static Lanes load(const double* p) { return Lanes{*p}; }
  PELTRIX_LANE_INLINE void store(double* p) const { *p = v; }
  PELTRIX_LANE_INLINE static Lanes broadcast(double x) { return Lanes{x}; }
  template <class F>
  PELTRIX_LANE_INLINE static Lanes gather(F&& value) {
    return Lanes{value(0)};
  }
  PELTRIX_LANE_INLINE static Lanes load_bits(const std::uint64_t* mask) { return Lanes{std::bit_cast<double>(*mask)}; }
  template <class F>
  PELTRIX_LANE_INLINE static Lanes mask(F&& chosen) {
    return Lanes{std::bit_cast<double>(chosen(0) ? ~std::uint64_t{0} : std::uint64_t{0})};
  }
};

template <class L>
inline constexpr bool packed_lanes = false;
#if PELTRIX_SSE2
template <>
inline constexpr bool packed_lanes<Lanes<2>> = true;
template <>
inline constexpr bool packed_lanes<Lanes<4>> = true;
#endif

// Arithmetic, lane by lane, each operation rounded as the scalar one.
#define PELTRIX_LANE_OP(op)                                                 \
  template <int N>                                                          \
  PELTRIX_LANE_INLINE Lanes<N> operator op(const Lanes<N>& a, const Lanes<N>& b) {        \
    if constexpr (packed_lanes<Lanes<N>>) {                                 \
      return Lanes<N>{a.v op b.v};                                          \
    } else {                                                                \
      Lanes<N> r;                                                           \
      for (int k = 0; k < N; ++k) r.set(k, a[k] op b[k]);                   \
      return r;                                                             \
    }                                                                       \
  }
PELTRIX_LANE_OP(+)
PELTRIX_LANE_OP(-)
PELTRIX_LANE_OP(*)
PELTRIX_LANE_OP(/)
#undef PELTRIX_LANE_OP

// The bits of a and of b both set.
template <int N>
PELTRIX_LANE_INLINE Lanes<N> and_bits(const Lanes<N>& a, const Lanes<N>& b) {
  if constexpr (packed_lanes<Lanes<N>>) {
    return Lanes<N>::from_bits(a.bits() & b.bits());
  } else {
    Lanes<N> r;
    for (int k = 0; k < N; ++k)
      r.set(k, std::bit_cast<double>(std::bit_cast<std::uint64_t>(a[k]) & std::bit_cast<std::uint64_t>(b[k])));
    return r;
  }
}

// The bits of a or of b set.
template <int N>
PELTRIX_LANE_INLINE Lanes<N> or_bits(const Lanes<N>& a, const Lanes<N>& b) {
  if constexpr (packed_lanes<Lanes<N>>) {
    return Lanes<N>::from_bits(a.bits() | b.bits());
  } else {
    Lanes<N> r;
    for (int k = 0; k < N; ++k)
      r.set(k, std::bit_cast<double>(std::bit_cast<std::uint64_t>(a[k]) | std::bit_cast<std::uint64_t>(b[k])));
    return r;
  }
}

// Lane k of b where lane k of mask (all ones or all zeros) is all ones,
// else lane k of a.
template <int N>
PELTRIX_LANE_INLINE Lanes<N> select(const Lanes<N>& mask, const Lanes<N>& a, const Lanes<N>& b) {
  if constexpr (packed_lanes<Lanes<N>>) {
    return Lanes<N>::from_bits((mask.bits() & b.bits()) | (~mask.bits() & a.bits()));
  } else {
    Lanes<N> r;
    for (int k = 0; k < N; ++k) r.set(k, std::bit_cast<std::uint64_t>(mask[k]) != 0 ? b[k] : a[k]);
    return r;
  }
}

// All ones where lane k of a equals lane k of b, quietly (a NaN equals
// nothing and raises no exception).
template <int N>
PELTRIX_LANE_INLINE Lanes<N> equal(const Lanes<N>& a, const Lanes<N>& b) {
  if constexpr (packed_lanes<Lanes<N>>) {
    return Lanes<N>::from_bits(std::bit_cast<typename Lanes<N>::Bits>(a.v == b.v));
  } else {
    return Lanes<N>::mask([&](int k) { return a[k] == b[k]; });
  }
}

// All ones where lane k of a is less than lane k of b: an ordered
// comparison, which raises the invalid exception on a NaN, as the packed
// one does.
template <int N>
PELTRIX_LANE_INLINE Lanes<N> less(const Lanes<N>& a, const Lanes<N>& b) {
  if constexpr (packed_lanes<Lanes<N>>) {
    return Lanes<N>::from_bits(std::bit_cast<typename Lanes<N>::Bits>(a.v < b.v));
  } else {
    return Lanes<N>::mask([&](int k) { return a[k] < b[k]; });
  }
}

// Whether some lane has a bit set.
template <int N>
PELTRIX_LANE_INLINE bool any_set(const Lanes<N>& a) {
  std::uint64_t any = 0;
  for (int k = 0; k < N; ++k) any |= std::bit_cast<std::uint64_t>(a[k]);
  return any != 0;
}

// Each lane of a that is a zero (+0 or -0) as it is, the others +0: the sign
// bits then tell the -0.0 of a.
template <int N>
PELTRIX_LANE_INLINE Lanes<N> zeros_of(const Lanes<N>& a) {
  if constexpr (packed_lanes<Lanes<N>>) {
    using Bits = typename Lanes<N>::Bits;
    const Bits zero = std::bit_cast<Bits>(a.v == typename Lanes<N>::Value{});
    return Lanes<N>::from_bits(zero & a.bits());
  } else {
    Lanes<N> r;
    for (int k = 0; k < N; ++k) r.set(k, a[k] == 0.0 ? a[k] : 0.0);
    return r;
  }
}

// Whether some lane has its sign bit set.
template <int N>
PELTRIX_LANE_INLINE bool any_sign(const Lanes<N>& a) {
  bool any = false;
  for (int k = 0; k < N; ++k) any = any || std::signbit(a[k]);
  return any;
}

// Whether some lane is a zero (quiet: a NaN is none).
template <int N>
PELTRIX_LANE_INLINE bool any_zero(const Lanes<N>& a) {
  if constexpr (packed_lanes<Lanes<N>>) {
    const auto zero = a.v == typename Lanes<N>::Value{};
    std::int64_t any = 0;
    for (int k = 0; k < N; ++k) any |= zero[k];
    return any != 0;
  }
  bool any = false;
  for (int k = 0; k < N; ++k) any = any || a[k] == 0.0;
  return any;
}

// ------------------------------------------------------------- bit lanes
//
// The bits of N doubles as N unsigned 64-bit integers, for loops that test
// values by their bits alone (no floating-point operation, so nothing is
// raised whatever the bits): and, or, xor, not and subtraction modulo 2^64,
// lane by lane, and tests whose results, a BitTest, combine by and and or
// and reduce to whether every lane passed.  BitLanes<1> is one integer;
// BitLanes<2> and BitLanes<4> the 128-bit and 256-bit registers on x86
// processors, plain arrays elsewhere or with PELTRIX_NO_SIMD.  As for
// Lanes<4>, a loop over BitLanes<4> stands in a function compiled for
// 256-bit operations.
//
// Processors with only the 128-bit operations every x86-64 processor has
// cannot compare 64-bit integers packed, but can compare 32-bit ones: the
// comparison with a bound (below) takes bounds whose lower 32 bits are
// zero, so that the upper halves of the lanes alone decide it, and
// BitLanes<2> compares those; is_zero tells there each half of a lane.
// A scan that reduces its tests to whether every value passed can take two
// packs at a time as a BitPair, which has the same operations: at width 2
// its upper and lower halves stand in two registers of four, so that each
// 32-bit operation takes four values.

template <int N>
inline constexpr bool packed_bits = N > 1 && PELTRIX_SSE2;

template <int N>
struct BitLanes {
  static constexpr int width = N;
#if PELTRIX_SSE2
  using Vector = typename LaneVectors<N>::Bits;
  Vector v;
#else
  std::uint64_t v[N];
#endif

  PELTRIX_LANE_INLINE std::uint64_t operator[](int k) const { return v[k]; }
  PELTRIX_LANE_INLINE void set(int k, std::uint64_t x) { v[k] = x; }
  PELTRIX_LANE_INLINE static BitLanes load(const double* p) {
    BitLanes r;
    std::memcpy(&r.v, p, sizeof r.v);
    return r;
  }
  PELTRIX_LANE_INLINE void store(double* p) const { std::memcpy(p, &v, sizeof v); }
  PELTRIX_LANE_INLINE static BitLanes broadcast(std::uint64_t x) {
    BitLanes r;
    for (int k = 0; k < N; ++k) r.set(k, x);
    return r;
  }
};

template <>
struct BitLanes<1> {
  static constexpr int width = 1;
  std::uint64_t v;

  PELTRIX_LANE_INLINE std::uint64_t operator[](int) const { return v; }
  PELTRIX_LANE_INLINE void set(int, std::uint64_t x) { v = x; }
  PELTRIX_LANE_INLINE static BitLanes load(const double* p) { return BitLanes{std::bit_cast<std::uint64_t>(*p)}; }
  PELTRIX_LANE_INLINE void store(double* p) const { *p = std::bit_cast<double>(v); }
  PELTRIX_LANE_INLINE static BitLanes broadcast(std::uint64_t x) { return BitLanes{x}; }
};

// Lane by lane: the integers' operations (subtraction modulo 2^64).
#define PELTRIX_BIT_OP(op)                                                             \
  template <int N>                                                                     \
  PELTRIX_LANE_INLINE BitLanes<N> operator op(const BitLanes<N>& a, const BitLanes<N>& b) { \
    if constexpr (N == 1 || packed_bits<N>) {                                          \
      return BitLanes<N>{a.v op b.v};                                                  \
    } else {                                                                           \
      BitLanes<N> r;                                                                   \
      for (int k = 0; k < N; ++k) r.set(k, a[k] op b[k]);                              \
      return r;                                                                        \
    }                                                                                  \
  }
PELTRIX_BIT_OP(&)
PELTRIX_BIT_OP(|)
PELTRIX_BIT_OP(^)
PELTRIX_BIT_OP(-)
#undef PELTRIX_BIT_OP

template <int N>
PELTRIX_LANE_INLINE BitLanes<N> operator~(const BitLanes<N>& a) {
  if constexpr (N == 1 || packed_bits<N>) {
    return BitLanes<N>{~a.v};
  } else {
    BitLanes<N> r;
    for (int k = 0; k < N; ++k) r.set(k, ~a[k]);
    return r;
  }
}

inline constexpr std::uint64_t top_bit = std::uint64_t{1} << 63;

// Which lanes passed a test: a lane passed where the top bits of both
// 32-bit halves of its lane of `top` are set (its other bits tell nothing);
// for one lane, a bool.  The tests fill whole lanes with ones or zeros but
// for is_zero at width 2, which fills each half of a lane by that half
// alone: a lane is zero where both halves are.
template <int N>
struct BitTest {
  BitLanes<N> top;

  PELTRIX_LANE_INLINE static BitTest every() { return BitTest{BitLanes<N>::broadcast(~std::uint64_t{0})}; }
};

template <>
struct BitTest<1> {
  bool pass;

  PELTRIX_LANE_INLINE static BitTest every() { return BitTest{true}; }
};

// The lanes that passed both a and b.
template <int N>
PELTRIX_LANE_INLINE BitTest<N> operator&(const BitTest<N>& a, const BitTest<N>& b) {
  if constexpr (N == 1) {
    return BitTest<1>{a.pass && b.pass};
  } else {
    return BitTest<N>{a.top & b.top};
  }
}

// The lanes that passed a or b, where a fills whole lanes (is not from
// is_zero): half by half, the halves of b are then matched with the lane.
template <int N>
PELTRIX_LANE_INLINE BitTest<N> operator|(const BitTest<N>& a, const BitTest<N>& b) {
  if constexpr (N == 1) {
    return BitTest<1>{a.pass || b.pass};
  } else {
    return BitTest<N>{a.top | b.top};
  }
}

#if PELTRIX_SSE2
typedef std::int32_t LaneHalves __attribute__((vector_size(16)));
#endif

// Whether every lane passed.
template <int N>
PELTRIX_LANE_INLINE bool all_pass(const BitTest<N>& t) {
  if constexpr (N == 1) {
    return t.pass;
  } else {
#if PELTRIX_SSE2
    // The 128-bit pieces together, then the top bits of their halves.
    using Piece = typename LaneVectors<2>::Bits;
    Piece all;
    std::memcpy(&all, &t.top.v, sizeof all);
    for (int h = 1; h < N / 2; ++h) {
      Piece piece;
      std::memcpy(&piece, reinterpret_cast<const char*>(&t.top.v) + h * sizeof piece, sizeof piece);
      all &= piece;
    }
    return _mm_movemask_ps(std::bit_cast<__m128>(all)) == 15;
#else
    constexpr std::uint64_t tops = 0x8000000080000000u;
    std::uint64_t all = tops;
    for (int k = 0; k < N; ++k) all &= t.top[k];
    return all == tops;
#endif
  }
}

// The top bit of the lanes that passed t, no other bit: the sign bits of
// the doubles, to clear or set them there.
template <int N>
PELTRIX_LANE_INLINE BitLanes<N> top_bits(const BitTest<N>& t) {
  if constexpr (N == 1) {
    return BitLanes<1>{static_cast<std::uint64_t>(t.pass) << 63};
  } else {
    BitLanes<N> whole = t.top;
#if PELTRIX_SSE2
    if constexpr (N == 2) {
      // Both halves of each lane.
      const LaneHalves h = std::bit_cast<LaneHalves>(t.top.v);
      whole = whole & BitLanes<2>{std::bit_cast<typename BitLanes<2>::Vector>(__builtin_shufflevector(h, h, 1, 0, 3, 2))};
    }
#endif
    return whole & BitLanes<N>::broadcast(top_bit);
  }
}

// The lanes that are zero (all 64 bits).
template <int N>
PELTRIX_LANE_INLINE BitTest<N> is_zero(const BitLanes<N>& a) {
  if constexpr (N == 1) {
    return BitTest<1>{a.v == 0};
  } else {
#if PELTRIX_SSE2
    using Vector = typename BitLanes<N>::Vector;
    if constexpr (N == 2) {
      // Half by half (see BitTest).
      return BitTest<2>{BitLanes<2>{std::bit_cast<Vector>(std::bit_cast<LaneHalves>(a.v) == 0)}};
    } else {
      return BitTest<N>{BitLanes<N>{std::bit_cast<Vector>(a.v == 0)}};
    }
#else
    BitTest<N> r;
    for (int k = 0; k < N; ++k) r.top.set(k, a[k] == 0 ? ~std::uint64_t{0} : 0);
    return r;
#endif
  }
}

// The lanes below Bound, as unsigned integers.  Bound's lower 32 bits are
// zero, so that the upper halves of the lanes decide (a lane is below it
// exactly when its upper half is below Bound's).
template <std::uint64_t Bound, int N>
PELTRIX_LANE_INLINE BitTest<N> below(const BitLanes<N>& a) {
  static_assert((Bound & 0xffffffffu) == 0, "a bound of whole upper halves");
  if constexpr (N == 1) {
    return BitTest<1>{a.v < Bound};
  } else {
#if PELTRIX_SSE2
    using Vector = typename BitLanes<N>::Vector;
    // Compared as signed numbers with their top bits flipped, which orders
    // them as unsigned ones.  The top bits are flipped by adding them, which
    // joins an addition or a subtraction before it.
    if constexpr (N == 2) {
      // The upper halves, as 32-bit numbers, each in both halves of its lane.
      constexpr auto bound = static_cast<std::int32_t>(static_cast<std::uint32_t>(Bound >> 32) ^ 0x80000000u);
      const LaneHalves h = std::bit_cast<LaneHalves>(a.v + top_bit);
      return BitTest<2>{BitLanes<2>{std::bit_cast<Vector>(__builtin_shufflevector(h, h, 1, 1, 3, 3) < bound)}};
    } else {
      typedef std::int64_t Signed __attribute__((vector_size(8 * N)));
      constexpr auto bound = static_cast<std::int64_t>(Bound ^ top_bit);
      return BitTest<N>{BitLanes<N>{std::bit_cast<Vector>(std::bit_cast<Signed>(a.v + top_bit) < bound)}};
    }
#else
    BitTest<N> r;
    for (int k = 0; k < N; ++k) r.top.set(k, a[k] < Bound ? ~std::uint64_t{0} : 0);
    return r;
#endif
  }
}

// Two packs of bit lanes side by side, 2N values, for tests of both at
// once that reduce with all_pass alone (the lanes of their results are not
// those of the packs): at width 2, the upper halves of the four values in
// one register and their lower halves in another, so that each packed
// 32-bit operation takes four values; elsewhere the two packs.
template <int N>
struct BitPair {
  BitLanes<N> a;
  BitLanes<N> b;

  PELTRIX_LANE_INLINE static BitPair of(const BitLanes<N>& a, const BitLanes<N>& b) { return BitPair{a, b}; }
  PELTRIX_LANE_INLINE static BitPair broadcast(std::uint64_t x) {
    return BitPair{BitLanes<N>::broadcast(x), BitLanes<N>::broadcast(x)};
  }
};

#if PELTRIX_SSE2
template <>
struct BitPair<2> {
  LaneHalves upper;
  LaneHalves lower;

  PELTRIX_LANE_INLINE static BitPair of(const BitLanes<2>& a, const BitLanes<2>& b) {
    const LaneHalves ha = std::bit_cast<LaneHalves>(a.v);
    const LaneHalves hb = std::bit_cast<LaneHalves>(b.v);
    return BitPair{__builtin_shufflevector(ha, hb, 1, 3, 5, 7), __builtin_shufflevector(ha, hb, 0, 2, 4, 6)};
  }
  PELTRIX_LANE_INLINE static BitPair broadcast(std::uint64_t x) {
    return BitPair{LaneHalves{} + static_cast<std::int32_t>(x >> 32), LaneHalves{} + static_cast<std::int32_t>(x)};
  }
};
#endif

#define PELTRIX_PAIR_OP(op)                                                                \
  template <int N>                                                                         \
  PELTRIX_LANE_INLINE BitPair<N> operator op(const BitPair<N>& x, const BitPair<N>& y) {   \
    if constexpr (requires { x.upper; }) {                                                 \
      return BitPair<N>{x.upper op y.upper, x.lower op y.lower};                           \
    } else {                                                                               \
      return BitPair<N>{x.a op y.a, x.b op y.b};                                           \
    }                                                                                      \
  }
PELTRIX_PAIR_OP(&)
PELTRIX_PAIR_OP(|)
PELTRIX_PAIR_OP(^)
#undef PELTRIX_PAIR_OP

// Subtraction modulo 2^64, the borrow of the lower halves taken from the
// upper ones.
template <int N>
PELTRIX_LANE_INLINE BitPair<N> operator-(const BitPair<N>& x, const BitPair<N>& y) {
  if constexpr (requires { x.upper; }) {
    using Halves = decltype(x.lower);
    constexpr auto flip = static_cast<std::int32_t>(0x80000000u);
    const Halves borrow = (x.lower ^ flip) < (y.lower ^ flip);  // all ones, -1, where there is one
    return BitPair<N>{(x.upper - y.upper) + borrow, x.lower - y.lower};
  } else {
    return BitPair<N>{x.a - y.a, x.b - y.b};
  }
}

// The result of a test of a pair: the tests of its two packs or, at width
// 2, one BitTest whose halves are the four values' (lanes passed stand for
// no lane of the packs, but every value passed exactly when every lane
// did).
template <int N>
struct PairTest {
  BitTest<N> a;
  BitTest<N> b;
};

#if PELTRIX_SSE2
template <>
struct PairTest<2> {
  BitTest<2> values;
};
#endif

template <int N>
PELTRIX_LANE_INLINE PairTest<N> operator&(const PairTest<N>& x, const PairTest<N>& y) {
  if constexpr (requires { x.values; }) {
    return PairTest<N>{BitTest<N>{x.values.top & y.values.top}};
  } else {
    return PairTest<N>{x.a & y.a, x.b & y.b};
  }
}

template <int N>
PELTRIX_LANE_INLINE PairTest<N> operator|(const PairTest<N>& x, const PairTest<N>& y) {
  if constexpr (requires { x.values; }) {
    return PairTest<N>{BitTest<N>{x.values.top | y.values.top}};
  } else {
    return PairTest<N>{x.a | y.a, x.b | y.b};
  }
}

// A test that passes every lane exactly when every value of the pair passed.
template <int N>
PELTRIX_LANE_INLINE BitTest<N> every_value(const PairTest<N>& x) {
  if constexpr (requires { x.values; }) {
    return x.values;
  } else {
    return x.a & x.b;
  }
}

template <int N>
PELTRIX_LANE_INLINE PairTest<N> is_zero(const BitPair<N>& x) {
  if constexpr (requires { x.upper; }) {
    using Vector = decltype(BitLanes<N>::v);
    return PairTest<N>{BitTest<N>{BitLanes<N>{std::bit_cast<Vector>((x.upper | x.lower) == 0)}}};
  } else {
    return PairTest<N>{is_zero(x.a), is_zero(x.b)};
  }
}

template <std::uint64_t Bound, int N>
PELTRIX_LANE_INLINE PairTest<N> below(const BitPair<N>& x) {
  if constexpr (requires { x.upper; }) {
    static_assert((Bound & 0xffffffffu) == 0, "a bound of whole upper halves");
    using Vector = decltype(BitLanes<N>::v);
    constexpr auto flip = static_cast<std::int32_t>(0x80000000u);
    constexpr auto bound = static_cast<std::int32_t>(static_cast<std::uint32_t>(Bound >> 32) ^ 0x80000000u);
    return PairTest<N>{BitTest<N>{BitLanes<N>{std::bit_cast<Vector>((x.upper ^ flip) < bound)}}};
  } else {
    return PairTest<N>{below<Bound>(x.a), below<Bound>(x.b)};
  }
}

#undef PELTRIX_LANE_INLINE

}  // namespace peltrix
