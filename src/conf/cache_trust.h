// Whether the cache copy in the shared /tmp may be believed.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include "conf/files.h"
#include "platform/env.h"

namespace zantproxy::core {

// No master, so nobody owns it.
inline constexpr uid_t kNoOwner = static_cast<uid_t>(-1);

// A copy is believed only when it is a regular file that nobody but its
// owner can change, and its owner is root, the caller (euid), or the
// master's owner (master_owner), who can write the master itself anyway.
bool IsTrustedCache(const struct stat& st, uid_t euid, uid_t master_owner) noexcept;

// Whether some reader believes the copy: its owner, at least.
inline bool IsBelievedByAnyReader(const struct stat& st) noexcept {
  return IsTrustedCache(st, st.st_uid, kNoOwner);
}

// IsTrustedCache for a copy whose stat is st, as this caller sees it now;
// the euid and the master's owner are asked only when they matter.
bool IsTrustedNow(Env& env, const struct stat& st);

// Opens the cache copy without following a link and examines it: EPERM when
// what stands there is not to be believed.
Result<OpenedFile> OpenTrustedCache(Env& env);

}  // namespace zantproxy::core
