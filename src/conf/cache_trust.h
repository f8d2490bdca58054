// Whether the cache copy in the shared /tmp may be believed.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include "conf/files.h"
#include "platform/env.h"

namespace zantproxy::core {

// A copy is believed only when it is a regular file that root or the caller
// (euid) wrote and nobody else can change.
bool IsTrustedCache(const struct stat& st, uid_t euid) noexcept;

// Opens the cache copy without following a link and examines it: EPERM when
// what stands there is not to be believed.
Result<OpenedFile> OpenTrustedCache(Env& env);

}  // namespace zantproxy::core
