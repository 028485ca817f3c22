#include "platform/arena.hpp"

#include <gtest/gtest.h>

#include <new>

#include <algorithm>
#include <cstdint>
#include <span>

#include "platform/units.hpp"

namespace peltrix {
namespace {

template <class T>
bool all_zero(std::span<T> s) {
  return std::all_of(s.begin(), s.end(), [](T x) { return x == T{}; });
}

template <class A, class B>
bool apart(std::span<A> a, std::span<B> b) {
  const auto* a0 = reinterpret_cast<const char*>(a.data());
  const auto* b0 = reinterpret_cast<const char*>(b.data());
  return a0 + a.size_bytes() <= b0 || b0 + b.size_bytes() <= a0;
}

TEST(Arena, ArraysAreZeroAlignedAndApart) {
  Arena arena(1 << 20);
  auto d = arena.take<double>(1001);
  auto i = arena.take<std::int32_t>(7);
  auto b = arena.take<std::uint8_t>(3);
  auto e = arena.take<double>(0);
  for (const void* p : {static_cast<const void*>(d.data()), static_cast<const void*>(i.data()),
                        static_cast<const void*>(b.data()), static_cast<const void*>(e.data())}) {
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % Arena::align, 0u);
  }
  EXPECT_EQ(d.size(), 1001u);
  EXPECT_TRUE(all_zero(d) && all_zero(i) && all_zero(b));
  EXPECT_TRUE(apart(d, i) && apart(i, b) && apart(d, b));
}

// Room read into at full size and cut to what was used: the next array
// follows the part kept.
TEST(Arena, KeepGivesBackTheUnusedEnd) {
  Arena arena(1 << 20);
  auto room = arena.take<double>(10000);
  std::fill_n(room.data(), 100, 1.5);
  auto kept = arena.keep(room, 100);
  ASSERT_EQ(kept.size(), 100u);
  auto next = arena.take<double>(50);
  EXPECT_TRUE(apart(kept, next));
  EXPECT_LT(reinterpret_cast<const char*>(next.data()), reinterpret_cast<const char*>(room.data() + 10000));
  EXPECT_EQ(kept[99], 1.5);
  EXPECT_TRUE(all_zero(next));
}

// Arrays given back are taken again, cleared, and what lies below the mark
// keeps its values.
TEST(Arena, ReleasedMemoryIsTakenAgainCleared) {
  Arena arena(1 << 20);
  auto keep = arena.take<double>(64);
  std::fill(keep.begin(), keep.end(), 2.0);
  const std::size_t mark = arena.mark();
  auto work = arena.take<std::int64_t>(5000);
  std::fill(work.begin(), work.end(), -1);
  arena.release(mark);
  auto again = arena.take<double>(3000);
  auto more = arena.take<double>(4000);  // partly over the old work array, partly new
  EXPECT_EQ(reinterpret_cast<void*>(again.data()), reinterpret_cast<void*>(work.data()));
  EXPECT_TRUE(all_zero(again));
  EXPECT_TRUE(all_zero(more));
  EXPECT_TRUE(std::all_of(keep.begin(), keep.end(), [](double x) { return x == 2.0; }));
}

// An array every element of which will be written is not cleared, and the
// arrays after it still are.
TEST(Arena, ArraysForOverwriteAreNotCleared) {
  Arena arena(1 << 20);
  const std::size_t mark = arena.mark();
  auto work = arena.take<std::int64_t>(5000);
  std::fill(work.begin(), work.end(), -1);
  arena.release(mark);
  auto raw = arena.take_for_overwrite<std::int64_t>(1000);
  auto next = arena.take<std::int64_t>(1000);
  EXPECT_EQ(reinterpret_cast<void*>(raw.data()), reinterpret_cast<void*>(work.data()));
  EXPECT_TRUE(std::all_of(raw.begin(), raw.end(), [](std::int64_t x) { return x == -1; }));
  EXPECT_TRUE(apart(raw, next));
  EXPECT_TRUE(all_zero(next));
}

TEST(Arena, TakingBeyondTheRoomThrows) {
  Arena arena(1 << 20);
  // Room is whole large pages; a size whose bytes overflow is refused too.
  EXPECT_THROW(arena.take<double>(Arena::large_page_bytes / sizeof(double) + 1), std::bad_alloc);
  EXPECT_THROW(arena.take<double>(SIZE_MAX / 4), std::bad_alloc);
  // Nothing was taken: the whole room is still there.
  EXPECT_EQ(arena.take<double>(Arena::large_page_bytes / sizeof(double) - 64).size(),
            Arena::large_page_bytes / sizeof(double) - 64);
}

}  // namespace
}  // namespace peltrix
