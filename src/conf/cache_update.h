// Bringing the cache copy /tmp/zantproxy.conf up to date with the master.
#pragma once

#include "platform/env.h"

namespace zantproxy::core {

// Copies the master over the cache copy, atomically, and again when a save
// replaced the master while it copied (a few times at most). 0 on success,
// kCopyFailed when the copy ran and failed (no master, not a regular file,
// a read or write error), -1 when it could not start (out of memory).
inline constexpr int kCopyFailed = 256;
int CopyMasterToCache(Env& env) noexcept;

// Brings the cache copy up to date: from the master, or empty (0644) when
// there is no master. ZANT_PROXY_ERR_NONE, _WRITE (the copy failed) or
// _CREATE (the empty copy could not be made). A refresh that finds the
// master replaced while it copied copies again, a few times at most.
int UpdateCache(Env& env) noexcept;

// For a refresh that failed after the master was replaced: removes a copy
// that readers would still believe (IsBelievedByAnyReader), so that they
// read the master instead. False only when a copy readers may believe is
// there and cannot be removed; anything else they pass over anyway.
bool DropStaleCache(Env& env) noexcept;

}  // namespace zantproxy::core
