// Line-by-line reading of a file through the Env, as fgets reads a stream.
#pragma once

#include <cstddef>

#include "platform/env.h"

namespace zantproxy::core {

inline constexpr size_t kLineSize = 512;

// Reads a file the way fgets does with a buffer of kLineSize: each line is
// at most kLineSize - 1 bytes, a longer one comes in pieces. End of file
// and a read error are sticky, as a stream's indicators are.
class LineReader {
 public:
  LineReader(Env& env, int fd) : env_(env), fd_(fd) {}

  // The next line with its line feed, NUL-terminated in line; false at the
  // end or on a read error (then error() is set).
  bool Next(char (&line)[kLineSize]);

  bool error() const { return error_; }

 private:
  bool Fill();

  Env& env_;
  int fd_;
  char buf_[4096];
  size_t pos_ = 0;
  size_t len_ = 0;
  bool eof_ = false;
  bool error_ = false;
};

}  // namespace zantproxy::core
