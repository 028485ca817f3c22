#pragma once
// A run-long array of fixed capacity, zero at start.  Pages that are never
// written cost no memory, so a run on a small grid stays small.  The array
// starts on a 2 MiB boundary, so that once the caller knows how much of it a
// run uses, that much of it can be asked to be backed by large pages (fewer
// page faults and address translations for the big grids).

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/units.hpp"

namespace peltrix {

constexpr std::size_t large_page_bytes = std::size_t{2} << 20;

template <class T>
class FixedArray {
 public:
  explicit FixedArray(std::size_t n) : n_(n), mapped_(n * sizeof(T) + large_page_bytes) {
    void* m = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) units::io_fatal("peltrix: not enough memory for the grid arrays");
    map_ = static_cast<char*>(m);
    const auto at = reinterpret_cast<std::uintptr_t>(map_);
    const std::uintptr_t aligned = (at + large_page_bytes - 1) & ~(large_page_bytes - 1);
    p_ = reinterpret_cast<T*>(map_ + (aligned - at));
  }
  ~FixedArray() { munmap(map_, mapped_); }
  FixedArray(const FixedArray&) = delete;
  FixedArray& operator=(const FixedArray&) = delete;

  T* data() const { return p_; }
  std::span<T> span() const { return {p_, n_}; }
  std::size_t size() const { return n_; }

  // The first `used` elements will be written: the whole large pages among
  // them may be backed by large pages.  Only a hint; nothing beyond `used`
  // is touched.
  void will_use(std::size_t used) const {
    const std::size_t bytes = (used < n_ ? used : n_) * sizeof(T);
    const std::size_t whole = bytes / large_page_bytes * large_page_bytes;
    if (whole > 0) (void)madvise(p_, whole, MADV_HUGEPAGE);
  }

 private:
  std::size_t n_;
  std::size_t mapped_;
  char* map_ = nullptr;
  T* p_ = nullptr;
};

}  // namespace peltrix
