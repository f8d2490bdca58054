/*
 * Cuts a file into lines from a 4096-byte buffer that Fill refills only once Next has used it up,
 * so one line may be pieced together from several reads.
 */
#include "net/line_reader.h"

#include <algorithm>
#include <cstring>

namespace zantproxy::core {

bool LineReader::Next(char (&line)[kLineSize]) {
  size_t n = 0;
  while (n < kLineSize - 1) {
    if (pos_ == len_ && !Fill()) break;
    size_t take = std::min(len_ - pos_, kLineSize - 1 - n);
    const void* nl = std::memchr(buf_ + pos_, '\n', take);
    if (nl != nullptr) take = static_cast<size_t>(static_cast<const char*>(nl) - (buf_ + pos_)) + 1;
    std::memcpy(line + n, buf_ + pos_, take);
    pos_ += take;
    n += take;
    if (nl != nullptr) break;
  }
  line[n] = '\0';
  // A read error drops the part already copied, while at end of file a last line without its line
  // feed still counts.
  return n > 0 && !error_;
}

bool LineReader::Fill() {
  if (eof_ || error_) return false;
  auto got = env_.Read(fd_, buf_, sizeof buf_);
  if (!got.ok()) {
    error_ = true;
    return false;
  }
  if (*got == 0) {
    eof_ = true;
    return false;
  }
  pos_ = 0;
  len_ = *got;
  return true;
}

}  // namespace zantproxy::core
