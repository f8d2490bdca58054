// Reading the password from standard input.
#pragma once

#include <cstddef>
#include <memory>

namespace zantproxy::tool {

// A NUL-terminated text that is wiped when it grows and when it goes.
class Secret {
 public:
  Secret() = default;
  ~Secret();
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;

  void push_back(char c);
  void pop_back();
  const char* c_str() const { return data_ ? data_.get() : ""; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  char back() const { return data_[size_ - 1]; }

 private:
  std::unique_ptr<char[]> data_;
  size_t size_ = 0;
  size_t capacity_ = 0;  // without the NUL
};

enum class ReadResult {
  kLine,     // one line, its line feed and a carriage return before it removed
  kNoLine,   // end of input before any byte
  kTooLong,  // more than kMaxPasswordBytes before the line feed
  kError,    // errno tells why
};

// Far beyond any password a proxy takes; an input without line feeds (a
// device, a stream) ends here instead of filling the memory.
inline constexpr size_t kMaxPasswordBytes = 65536;

// Reads one line from standard input, byte by byte so that nothing of the
// input stays in a stdio buffer. On a terminal it prompts on stderr and
// turns echo off; echo comes back on every way out, signals included.
ReadResult ReadPassword(Secret& out);

}  // namespace zantproxy::tool
