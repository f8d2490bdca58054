// A vector of plain records that keeps its first N in place and moves to the
// heap only when more arrive, so the usual interface count costs no
// allocation while a large one is never cut short.
#pragma once

#include <cstddef>
#include <type_traits>
#include <vector>

namespace zantproxy::core {

template <class T, size_t N>
class InlineVector {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  InlineVector() = default;
  // data() may point into the object itself.
  InlineVector(const InlineVector&) = delete;
  InlineVector& operator=(const InlineVector&) = delete;

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T* data() { return data_; }
  const T* data() const { return data_; }
  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }
  T* begin() { return data_; }
  T* end() { return data_ + size_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }

  // Appends a zero-filled element. Throws std::bad_alloc only.
  T& Append() {
    if (data_ == inline_) {
      if (size_ < N) {
        inline_[size_] = T{};
        return inline_[size_++];
      }
      heap_.reserve(2 * N);
      heap_.assign(inline_, inline_ + N);
    }
    heap_.emplace_back();
    data_ = heap_.data();
    return heap_[size_++];
  }

  // Makes room for n elements, so that appending up to n cannot fail.
  void Reserve(size_t n) {
    if (n <= N && data_ == inline_) return;
    if (data_ == inline_) heap_.assign(inline_, inline_ + size_);
    heap_.reserve(n);
    data_ = heap_.data();
  }

  // Drops the elements from n on.
  void Truncate(size_t n) {
    if (n >= size_) return;
    size_ = n;
    if (data_ != inline_) heap_.resize(n);
  }

 private:
  T inline_[N];
  std::vector<T> heap_;
  T* data_ = inline_;
  size_t size_ = 0;
};

}  // namespace zantproxy::core
