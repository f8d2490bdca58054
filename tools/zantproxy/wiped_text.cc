/*
 * Keeps text in one owned buffer, overwritten before it is freed or replaced, with growth going
 * through reserve and a NUL kept after the text.
 */
#include "wiped_text.h"

#include <string.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace zantproxy::tool {

WipedText::WipedText(WipedText&& other) noexcept
    : data_(std::move(other.data_)), size_(other.size_), capacity_(other.capacity_) {
  // Otherwise view() would pair the old length with the empty string of c_str().
  other.size_ = other.capacity_ = 0;
}

WipedText& WipedText::operator=(WipedText&& other) noexcept {
  if (this != &other) {
    Wipe();
    data_ = std::move(other.data_);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

void WipedText::Wipe() noexcept {
  // The whole buffer, not just size_ bytes: a C call may have written past the text.
  if (data_) ::explicit_bzero(data_.get(), capacity_ + 1);
}

void WipedText::reserve(size_t capacity) {
  if (data_ && capacity <= capacity_) return;
  auto grown = std::make_unique<char[]>(capacity + 1);  // zeroed
  if (data_) std::memcpy(grown.get(), data_.get(), size_);
  Wipe();
  data_ = std::move(grown);
  capacity_ = capacity;
}

WipedText& WipedText::append(std::string_view text) {
  // A first append of 5 bytes makes room for 32; growing to 33 makes it 96.
  if (!data_ || size_ + text.size() > capacity_)
    reserve(std::max(size_ + text.size(), 2 * capacity_ + 32));
  std::memcpy(data_.get() + size_, text.data(), text.size());
  size_ += text.size();
  data_[size_] = '\0';
  return *this;
}

void WipedText::push_back(char c) { append(std::string_view(&c, 1)); }

void WipedText::pop_back() {
  if (size_ > 0) data_[--size_] = '\0';
}

void WipedText::clear() {
  Wipe();
  size_ = 0;
}

void WipedText::Adopt() {
  if (!data_) return;
  // With no NUL within capacity_ bytes, the text is all of them.
  size_ = ::strnlen(data_.get(), capacity_);
  data_[size_] = '\0';
}

}  // namespace zantproxy::tool
