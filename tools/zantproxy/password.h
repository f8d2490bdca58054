// Reading the password from standard input.
#pragma once

#include <cstddef>

#include "wiped_text.h"

namespace zantproxy::tool {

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
ReadResult ReadPassword(WipedText& out);

}  // namespace zantproxy::tool
