// What stands at the master's and the cache copy's places, as a caller sees
// them: for status displays and for writers that want to warn.
#pragma once

#include "platform/env.h"

namespace zantproxy::core {

enum class MasterState : unsigned char { kAbsent, kReadable, kUnreadable };

enum class CopyState : unsigned char {
  kCurrent,       // the master's bytes
  kStale,         // other bytes, the master changed after the copy was written
  kAbsent,        // none
  kUntrusted,     // a link, no regular file, a foreign owner, writable by others
  kWrittenAfter,  // other bytes, written after the master's last change, or
                  // entries while there is no master
  kUnknown,       // the master or the copy cannot be read to compare
};

struct FileState {
  MasterState master = MasterState::kAbsent;
  int master_errno = 0;      // why it is kUnreadable; EINVAL for no regular file
  bool others_read = false;  // the master's mode lets others read it
  bool master_link = false;  // the master's name is a symbolic link
  CopyState copy = CopyState::kUnknown;
  // For a kStale or kUntrusted copy: 0 when this caller's next read puts a
  // new copy in its place, else why it cannot (WhyNotReplaceable; that
  // reader reads the master itself): EPERM for another user's in the sticky
  // /tmp, EISDIR for a directory.
  int copy_errno = 0;
};

// Reads both files (their bytes wiped after the comparison) and writes
// nothing. Throws std::bad_alloc only.
FileState ReadFileState(Env& env);

}  // namespace zantproxy::core
