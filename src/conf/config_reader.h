// Reading the configuration as its readers see it.
#pragma once

#include <sys/stat.h>
#include <time.h>

#include <string>

#include "platform/env.h"

namespace zantproxy::core {

// Where a LoadConfig text came from, for a caller that keeps it.
struct ConfigOrigin {
  // The text is the whole of the trusted cache copy, as fstat showed it.
  bool whole_cache = false;
  struct stat st {};
  // The clock after that fstat, before the first byte was read.
  timespec read_at{};
  // The master as it was found after the copy was opened (master_st is
  // valid when master_found), and whether the copy was not stale against
  // it (CopyIsStale).
  bool master_found = false;
  struct stat master_st {};
  bool current = false;
  // The file carries an access ACL, or whether it does could not be told.
  bool access_acl = true;
};

// The configuration text: the cache copy when one can be trusted (made anew
// when it is missing, untrusted or stale against the master), else the
// master read directly. A stale copy that is not the caller's to replace
// (another's in a sticky /tmp) is passed over for the master without a log
// line: the answer is the master's all the same; so is a stale copy that
// another refresh put there after this call's own, and one made of the
// master before it settled, while it still may change within the same tick
// (it is made again once the master has settled). Logs
// line 106 when the refresh fails and line 110 when the refreshed copy
// cannot be opened, once the reading is over: the log's socket could take
// the descriptor it needs. On failure text holds the complete lines read
// before it (none when nothing could be opened) and the error is returned;
// a missing master with no usable cache copy is ENOENT. Memory running out
// is a failed refresh while the copy is made anew, and a failed read
// (ENOMEM) while reading.
Status LoadConfig(Env& env, std::string& text, ConfigOrigin* origin = nullptr);

}  // namespace zantproxy::core
