// Replacing the cache copy atomically.
#pragma once

#include <sys/types.h>

#include "platform/env.h"

namespace zantproxy::core {

// Leave the owner or the group of the new copy as it is.
inline constexpr uid_t kKeepOwner = static_cast<uid_t>(-1);
inline constexpr gid_t kNoGroup = static_cast<gid_t>(-1);

// Writes a private file in /tmp with the content of the open file source
// (none when source < 0), gives it owner and group where it may (unless
// kKeepOwner, kNoGroup) and mode, makes it durable and renames it over the
// cache copy. The rename replaces whatever stands at the cache path, a
// symlink included, never its target.
// On failure the private file is removed and the cache path is untouched.
Status ReplaceCache(Env& env, int source, mode_t mode, uid_t owner, gid_t group);

}  // namespace zantproxy::core
