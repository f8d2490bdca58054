#include "conf/cache_trust.h"

#include "conf/paths.h"

namespace zantproxy::core {

bool IsTrustedCache(const struct stat& st, uid_t euid, uid_t master_owner) noexcept {
  bool owner_ok = st.st_uid == 0 || st.st_uid == euid ||
                  (master_owner != kNoOwner && st.st_uid == master_owner);
  return S_ISREG(st.st_mode) && owner_ok && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool IsTrustedNow(Env& env, const struct stat& st) {
  // A copy root wrote is believed whoever asks.
  if (st.st_uid == 0) return IsTrustedCache(st, 0, kNoOwner);
  uid_t euid = env.Geteuid();
  uid_t master_owner = kNoOwner;
  // Asked only for a copy that root or the caller did not write.
  if (st.st_uid != euid) {
    if (auto master = env.Stat(paths::kMaster); master.ok()) master_owner = master->st_uid;
  }
  return IsTrustedCache(st, euid, master_owner);
}

Result<OpenedFile> OpenTrustedCache(Env& env) {
  auto file = OpenAndStat(env, paths::kCache, kReadFlags | O_NOFOLLOW);
  if (!file.ok()) return file;
  if (!IsTrustedNow(env, file->st)) return Status::Error(EPERM);
  return file;
}

}  // namespace zantproxy::core
