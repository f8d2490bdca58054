// The one holder of text that may carry the password in the tool.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

namespace zantproxy::tool {

// A NUL-terminated text in a buffer that is wiped when the text grows out of
// it and when it goes, so that no byte of it is left behind in freed memory.
// Move-only: a copy would be one more place to wipe.
class WipedText {
 public:
  WipedText() = default;
  // Empty, with room for capacity bytes and a NUL, all zero: a buffer for a
  // library call to write a text into (then Adopt).
  explicit WipedText(size_t capacity) { reserve(capacity); }
  WipedText(WipedText&& other) noexcept;
  WipedText& operator=(WipedText&& other) noexcept;
  ~WipedText() { Wipe(); }

  // Grows the room; the old buffer is wiped.
  void reserve(size_t capacity);
  WipedText& append(std::string_view text);
  void push_back(char c);
  void pop_back();
  // Wipes every byte and leaves the text empty.
  void clear();

  // The text as the C call that wrote into data() left it: up to its first
  // NUL.
  void Adopt();

  char* data() { return data_ ? data_.get() : nullptr; }
  // Room at data(), the NUL included, for a C call.
  size_t room() const { return data_ ? capacity_ + 1 : 0; }
  const char* c_str() const { return data_ ? data_.get() : ""; }
  std::string_view view() const { return std::string_view(c_str(), size_); }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  char back() const { return data_[size_ - 1]; }

 private:
  void Wipe() noexcept;
  std::unique_ptr<char[]> data_;
  size_t size_ = 0;
  size_t capacity_ = 0;  // without the NUL
};

}  // namespace zantproxy::tool
