#pragma once
// A run-long array of fixed capacity, zero at start.  Pages that are never
// written cost no memory, so a run on a small grid stays small.

#include <cstdlib>
#include <span>

#include "platform/units.hpp"

namespace peltrix {

template <class T>
class FixedArray {
 public:
  explicit FixedArray(std::size_t n) : p_(static_cast<T*>(std::calloc(n, sizeof(T)))), n_(n) {
    if (p_ == nullptr) units::io_fatal("peltrix: not enough memory for the grid arrays");
  }
  ~FixedArray() { std::free(p_); }
  FixedArray(const FixedArray&) = delete;
  FixedArray& operator=(const FixedArray&) = delete;

  T* data() const { return p_; }
  std::span<T> span() const { return {p_, n_}; }
  std::size_t size() const { return n_; }

 private:
  T* p_;
  std::size_t n_;
};

}  // namespace peltrix
