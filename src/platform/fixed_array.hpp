#pragma once
// A run-long array of fixed capacity, zero at start.  Pages that are never
// written cost no memory, so a run on a small grid stays small.  The memory
// is mapped on a 2 MB boundary and marked for huge pages, so that a large
// array costs a handful of page faults and TLB entries instead of hundreds.

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/units.hpp"

namespace peltrix {

template <class T>
class FixedArray {
 public:
  explicit FixedArray(std::size_t n) : n_(n) {
    constexpr std::size_t huge = std::size_t{2} << 20;
    const std::size_t bytes = n * sizeof(T) > 0 ? n * sizeof(T) : 1;
    map_bytes_ = bytes + huge;
    void* m = ::mmap(nullptr, map_bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) units::io_fatal("peltrix: not enough memory for the grid arrays");
    map_ = static_cast<char*>(m);
    const auto at = reinterpret_cast<std::uintptr_t>(map_);
    char* p = map_ + ((huge - at % huge) % huge);
    (void)::madvise(p, bytes, MADV_HUGEPAGE);
    p_ = reinterpret_cast<T*>(p);
  }
  ~FixedArray() { ::munmap(map_, map_bytes_); }
  FixedArray(const FixedArray&) = delete;
  FixedArray& operator=(const FixedArray&) = delete;

  T* data() const { return p_; }
  std::span<T> span() const { return {p_, n_}; }
  std::size_t size() const { return n_; }

 private:
  char* map_ = nullptr;
  std::size_t map_bytes_ = 0;
  T* p_ = nullptr;
  std::size_t n_;
};

}  // namespace peltrix
