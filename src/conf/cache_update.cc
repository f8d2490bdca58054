#include "conf/cache_update.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <new>

#include "conf/cache_replace.h"
#include "conf/cache_trust.h"
#include "conf/files.h"
#include "conf/paths.h"
#include "zantproxy.h"

namespace zantproxy::core {
namespace {

constexpr mode_t kEmptyCacheMode = 0644;
// Copies made again because a save replaced the master meanwhile.
constexpr int kAttempts = 4;

// Copies the master over the cache copy once. The master stays open in
// master, so that its inode number cannot be reused while the caller
// compares it with the master's name.
int CopyMasterOnce(Env& env, Result<UniqueFd>& master, struct stat& copied) {
  master = env.Open(paths::kMaster, kReadFlags);
  if (!master.ok()) return kCopyFailed;
  auto st = env.Fstat(master->get());
  if (!st.ok() || !S_ISREG(st->st_mode)) return kCopyFailed;
  copied = *st;
  mode_t mode = st->st_mode & 0777 & ~(S_IWGRP | S_IWOTH);
  return ReplaceCache(env, master->get(), mode, st->st_uid, st->st_gid).ok() ? 0 : kCopyFailed;
}

struct Refresh {
  int status;
  bool master_unchanged;  // the master is still the file that was copied
};

// One refresh, and whether a save replaced the master meanwhile.
Refresh RefreshOnce(Env& env) {
  Result<UniqueFd> master = Status::Error(EBADF);
  struct stat copied {};
  bool had_master = FileExists(env, paths::kMaster) == 1;
  if (had_master) {
    if (CopyMasterOnce(env, master, copied) != 0) return {ZANT_PROXY_ERR_WRITE, true};
  } else if (!ReplaceCache(env, -1, kEmptyCacheMode, kKeepOwner, kNoGroup).ok()) {
    return {ZANT_PROXY_ERR_CREATE, true};
  }
  auto now = env.Stat(paths::kMaster);
  bool unchanged = had_master
                       ? now.ok() && now->st_ino == copied.st_ino && now->st_dev == copied.st_dev
                       : !now.ok();
  return {ZANT_PROXY_ERR_NONE, unchanged};
}

}  // namespace

bool DropStaleCache(Env& env) noexcept {
  try {
    auto file = OpenAndStat(env, paths::kCache, kReadFlags | O_NOFOLLOW);
    // Nothing there, or a symbolic link, which readers never follow.
    if (!file.ok() && (file.error() == ENOENT || file.error() == ELOOP)) return true;
    if (file.ok() && !IsBelievedByAnyReader(file->st)) return true;
    Status removed = env.Unlink(paths::kCache);
    return removed.ok() || removed.error() == ENOENT;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// Like a refresh, a copy that a save overtook copies again, so that it does
// not put the older master's text back over the save's own copy.
int CopyMasterToCache(Env& env) noexcept {
  try {
    for (int attempt = 1;; ++attempt) {
      Result<UniqueFd> master = Status::Error(EBADF);
      struct stat copied {};
      int rc = CopyMasterOnce(env, master, copied);
      if (rc != 0 || attempt == kAttempts) return rc;
      auto now = env.Stat(paths::kMaster);
      bool replaced = now.ok() && (now->st_ino != copied.st_ino || now->st_dev != copied.st_dev);
      if (!replaced) return rc;
    }
  } catch (const std::bad_alloc&) {
    return -1;
  }
}

// A save renames a new master into place and then refreshes the copy. A
// refresh that read the master before such a save can land after the save's
// own refresh; it then finds the master replaced and copies again, so the
// newer copy is the one that stays.
int UpdateCache(Env& env) noexcept {
  try {
    for (int attempt = 1;; ++attempt) {
      Refresh r = RefreshOnce(env);
      if (r.status != ZANT_PROXY_ERR_NONE || r.master_unchanged || attempt == kAttempts)
        return r.status;
    }
  } catch (const std::bad_alloc&) {
    return FileExists(env, paths::kMaster) == 1 ? ZANT_PROXY_ERR_WRITE : ZANT_PROXY_ERR_CREATE;
  }
}

}  // namespace zantproxy::core
