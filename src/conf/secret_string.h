// Strings that may hold the proxy password: their bytes are cleared before
// their storage goes back to the heap, so no freed block keeps a password.
#pragma once

#include <string.h>

#include <string>
#include <string_view>
#include <utility>

namespace zantproxy::core {

// Clears every byte a string owns, its spare capacity included.
inline void WipeString(std::string& s) noexcept { explicit_bzero(s.data(), s.capacity()); }

class SecretString {
 public:
  SecretString() = default;
  explicit SecretString(std::string_view text) : text_(text) {}
  SecretString(const SecretString& other) : text_(other.text_) {}
  // A moved-from short string keeps its bytes in place; its destructor
  // clears them.
  SecretString(SecretString&& other) noexcept : text_(std::move(other.text_)) {}
  // By value and swapped, so the old text leaves through other's destructor.
  SecretString& operator=(SecretString other) noexcept {
    text_.swap(other.text_);
    return *this;
  }
  ~SecretString() { WipeString(text_); }

  std::string_view view() const noexcept { return text_; }
  const char* c_str() const noexcept { return text_.c_str(); }

  // For filling in place. Fill it once: a reallocation while it grows gives
  // the old storage back uncleared.
  std::string& buffer() noexcept { return text_; }

 private:
  std::string text_;
};

}  // namespace zantproxy::core
