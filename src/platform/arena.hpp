#pragma once
// The arrays of a run, carved one after the other out of one mapping as
// their sizes become known, zero when taken.  Each 2 MiB of the mapping that
// arrays cover whole is backed by a large page: a run on the largest grids
// writes tens of megabytes once, and each page touched for the first time
// costs a fault; a large page costs one fault where small ones cost 512, and
// fewer address translations after.  The part of a large page beyond the
// last array stays in small pages, so that only about as much memory becomes
// resident as the run uses, whatever the size of its grids (on small grids
// the rounding up to large pages would otherwise double it).

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <span>

#if defined(__SANITIZE_ADDRESS__)
#define PELTRIX_ARENA_REDZONES 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PELTRIX_ARENA_REDZONES 1
#endif
#endif
#ifdef PELTRIX_ARENA_REDZONES
#include <sanitizer/asan_interface.h>
#endif

namespace peltrix {

class Arena {
 public:
  static constexpr std::size_t large_page_bytes = std::size_t{2} << 20;
  static constexpr std::size_t align = 64;
#ifdef PELTRIX_ARENA_REDZONES
  // Under the address sanitizer every array is followed by bytes no access
  // may reach, so that running off the end of one array into the next is
  // caught.
  static constexpr std::size_t redzone = 64;
#else
  static constexpr std::size_t redzone = 0;
#endif

  // Room for `capacity` bytes of arrays (address space only until written).
  // Throws std::bad_alloc when the system has no room for them, and so does
  // a take() beyond the capacity.
  explicit Arena(std::size_t capacity) : mapped_(round_up(capacity, large_page_bytes) + large_page_bytes) {
    void* m = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (m == MAP_FAILED) throw std::bad_alloc();
    map_ = static_cast<char*>(m);
    const auto at = reinterpret_cast<std::uintptr_t>(map_);
    begin_ = map_ + (round_up(at, large_page_bytes) - at);
    end_ = begin_ + round_up(capacity, large_page_bytes);
    next_ = begin_;
    dirty_ = begin_;
    large_ = begin_;
  }
  ~Arena() { munmap(map_, mapped_); }
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  // The next n elements, all zero.  Memory given back by release() is
  // cleared when taken again; memory never used is zero as mapped.
  template <class T>
  std::span<T> take(std::size_t n) {
    return take_bytes<T>(n, true);
  }
  // The next n elements, with whatever values memory given back left there:
  // for an array whose every element is written before it is read.
  template <class T>
  std::span<T> take_for_overwrite(std::size_t n) {
    return take_bytes<T>(n, false);
  }
  // The next n elements, all zero, in small pages: for an array taken at a
  // size of which a run may use only a little (a buffer for the largest
  // record), so that a run that uses a little costs a little.
  template <class T>
  std::span<T> take_sparse(std::size_t n) {
    return take_bytes<T>(n, true, false);
  }

  // The first n elements of the array taken last; the rest, which must not
  // have been written, is given back.
  template <class T>
  std::span<T> keep(std::span<T> last, std::size_t n) {
    if (n > last.size()) n = last.size();
    char* p = reinterpret_cast<char*>(last.data());
    unpoison(p, next_);
    next_ = p + round_up(n * sizeof(T), align) + redzone;
    poison(p + n * sizeof(T), next_);
    return last.first(n);
  }

  // Where the next array would start; release(mark()) later gives back every
  // array taken in between, to be taken again.
  std::size_t mark() const { return static_cast<std::size_t>(next_ - begin_); }
  void release(std::size_t mark) {
    if (next_ > dirty_) dirty_ = next_;
    next_ = begin_ + mark;
  }

 private:
  template <class T>
  std::span<T> take_bytes(std::size_t n, bool cleared, bool large = true) {
    if (n > capacity_left() / sizeof(T) || round_up(n * sizeof(T), align) + redzone > capacity_left())
      throw std::bad_alloc();
    char* p = next_;
    next_ += round_up(n * sizeof(T), align) + redzone;
    if (next_ - large_ >= static_cast<std::ptrdiff_t>(large_page_bytes)) {
      // The large pages the arrays now cover whole, before any is written.
      char* to = begin_ + (static_cast<std::size_t>(next_ - begin_) / large_page_bytes) * large_page_bytes;
      if (large) (void)madvise(large_, static_cast<std::size_t>(to - large_), MADV_HUGEPAGE);
      large_ = to;
    }
    unpoison(p, next_);
    if (cleared && p < dirty_) std::memset(p, 0, static_cast<std::size_t>((next_ < dirty_ ? next_ : dirty_) - p));
    poison(p + n * sizeof(T), next_);
    return {reinterpret_cast<T*>(p), n};
  }

  static constexpr std::size_t round_up(std::size_t x, std::size_t to) { return (x + to - 1) / to * to; }
#ifdef PELTRIX_ARENA_REDZONES
  static void poison(char* from, char* to) { ASAN_POISON_MEMORY_REGION(from, static_cast<std::size_t>(to - from)); }
  static void unpoison(char* from, char* to) {
    ASAN_UNPOISON_MEMORY_REGION(from, static_cast<std::size_t>(to - from));
  }
#else
  static void poison(char*, char*) {}
  static void unpoison(char*, char*) {}
#endif
  std::size_t capacity_left() const { return static_cast<std::size_t>(end_ - next_); }

 public:
  // Bytes an array of n elements of T takes, padding included: for working
  // out an arena's capacity.
  template <class T>
  static constexpr std::size_t bytes_for(std::size_t n) {
    return round_up(n * sizeof(T), align) + redzone;
  }

 private:
  std::size_t mapped_;
  char* map_ = nullptr;
  char* begin_ = nullptr;
  char* end_ = nullptr;
  char* next_ = nullptr;
  char* dirty_ = nullptr;  // below it, given-back memory may have been written
  char* large_ = nullptr;  // below it, the mapping is backed by large pages
};

}  // namespace peltrix
