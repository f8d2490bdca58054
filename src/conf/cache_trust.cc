#include "conf/cache_trust.h"

#include "conf/paths.h"

namespace zantproxy::core {

bool IsTrustedCache(const struct stat& st, uid_t euid) noexcept {
  return S_ISREG(st.st_mode) && (st.st_uid == 0 || st.st_uid == euid) &&
         (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

Result<OpenedFile> OpenTrustedCache(Env& env) {
  auto file = OpenAndStat(env, paths::kCache, kReadFlags | O_NOFOLLOW);
  if (!file.ok()) return file;
  if (!IsTrustedCache(file->st, env.Geteuid())) return Status::Error(EPERM);
  return file;
}

}  // namespace zantproxy::core
