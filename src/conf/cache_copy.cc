#include "conf/cache_copy.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <string.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <new>
#include <string>

#include "conf/files.h"
#include "conf/paths.h"

namespace zantproxy::core {

bool IsTrustedCache(const struct stat& st, uid_t euid, uid_t master_owner) noexcept {
  bool owner_ok = st.st_uid == 0 || st.st_uid == euid ||
                  (master_owner != kNoOwner && st.st_uid == master_owner);
  // Another name for the same file could bring it back, whatever it held,
  // once a refresh has put a newer copy in its place. No name at all is a
  // copy opened before a refresh replaced it: it was the copy then.
  return S_ISREG(st.st_mode) && st.st_nlink <= 1 && owner_ok &&
         (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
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

bool CopyIsStale(const struct stat& copy, const Result<struct stat>& master) noexcept {
  if (!master.ok() || !S_ISREG(master->st_mode)) return false;
  const timespec& c = copy.st_mtim;
  const timespec& m = master->st_ctim;
  return c.tv_sec < m.tv_sec || (c.tv_sec == m.tv_sec && c.tv_nsec < m.tv_nsec);
}

int WhyNotReplaceable(Env& env, const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return EISDIR;
  const uid_t euid = env.Geteuid();
  if (st.st_uid == euid) return 0;
  auto dir = env.Stat(paths::kCacheDir);
  if (!dir.ok() || (dir->st_mode & S_ISVTX) == 0 || dir->st_uid == euid) return 0;
  auto caps = env.EffectiveCapabilities();
  if (caps.ok() && (*caps & (uint64_t{1} << CAP_FOWNER)) != 0) return 0;
  return EPERM;
}

Result<OpenedFile> OpenTrustedCache(Env& env) {
  auto file = OpenAndStat(env, paths::kCache, kReadFlags | O_NOFOLLOW);
  if (!file.ok()) return file;
  if (!IsTrustedNow(env, file->st)) return Status::Error(EPERM);
  return file;
}
namespace {

Status CopyFd(Env& env, int from, int to) {
  char buf[16384];
  Status st;
  for (;;) {
    auto n = env.Read(from, buf, sizeof buf);
    if (!n.ok()) st = n.status();
    if (!n.ok() || *n == 0) break;
    if (st = WriteAll(env, to, buf, *n); !st.ok()) break;
  }
  explicit_bzero(buf, sizeof buf);  // it held the password
  return st;
}

// Whether the master's name still leads to the file copied, as it was: a
// write in place while the copy was made changes its change time, and the
// copy, which is newer, would otherwise pass for the master's last state.
bool StillTheCopied(const Result<struct stat>& now, const struct stat& copied) {
  return now.ok() && now->st_ino == copied.st_ino && now->st_dev == copied.st_dev &&
         now->st_ctim.tv_sec == copied.st_ctim.tv_sec &&
         now->st_ctim.tv_nsec == copied.st_ctim.tv_nsec && now->st_size == copied.st_size;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_ino == b.st_ino && a.st_dev == b.st_dev && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
         a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// Gives to the access ACL of from, if it has one; false when it has one
// that to could not be given, or when that cannot be told.
bool CarryAcl(Env& env, int from, int to) noexcept {
  try {
    auto acl = env.AccessAcl(from);
    return acl.ok() && (acl->empty() || env.SetAccessAcl(to, *acl).ok());
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace

Status ReplaceCache(Env& env, int source, mode_t mode, uid_t owner, gid_t group,
                    const ReplaceGuard& guard, FileId* made) {
  std::string name = paths::kCacheTemplate;
  auto tmp = env.MakeTemp(name, O_CLOEXEC | O_NOFOLLOW);
  if (!tmp.ok()) return tmp.status();
  Status st;
  if (source >= 0) st = CopyFd(env, source, tmp->get());
  // The master's owner and group, so that its mode bits mean the same for
  // the copy: a service user owning a private master reads the copy too.
  // Without the right to give the owner (not root) the copy keeps ours, and
  // without the right to give the group (not a member) ours as well;
  // readers left out then read the master itself.
  if (st.ok() && (owner != kKeepOwner || group != kNoGroup)) {
    if (!env.Fchown(tmp->get(), owner, group).ok() && owner != kKeepOwner && group != kNoGroup)
      (void)env.Fchown(tmp->get(), kKeepOwner, group);
  }
  // The master's ACL may refuse someone its bits let in, so it goes with
  // the copy (the mode then sets its mask); a copy that cannot carry it is
  // for its owner alone, and the readers it lets in read the master.
  if (st.ok() && source >= 0 && !CarryAcl(env, source, tmp->get())) mode &= S_IRWXU;
  if (st.ok()) st = env.Fchmod(tmp->get(), mode);
  // Without it the copy has the time it is written, later still: only a
  // slow refresh overtaken by a save is then not told.
  if (st.ok() && guard.made_from != nullptr)
    (void)env.SetModifiedTime(tmp->get(), *guard.made_from);
  if (st.ok()) st = env.Fsync(tmp->get());
  // Without it the caller takes the copy for another's, as it may be.
  if (st.ok() && made != nullptr) {
    if (auto done = env.Fstat(tmp->get()); done.ok()) *made = FileId::Of(*done);
  }
  if (Status closed = tmp->Close(); st.ok()) st = closed;
  // Asked last, so that what a slow copy and its fsync overtook is not put
  // over a newer copy.
  if (st.ok() && guard.copied != nullptr &&
      !StillTheCopied(env.Stat(paths::kMaster), *guard.copied))
    st = Status::Error(EAGAIN);
  if (st.ok() && guard.replacing != nullptr) {
    auto there = env.Lstat(paths::kCache);
    if (there.ok() && !SameFile(*there, *guard.replacing)) st = Status::Error(EEXIST);
  }
  if (st.ok()) st = env.Rename(name.c_str(), paths::kCache);
  if (!st.ok()) (void)env.Unlink(name.c_str());
  return st;
}
namespace {

constexpr mode_t kEmptyCacheMode = 0644;
// Copies made again because a save replaced the master meanwhile.
constexpr int kAttempts = 4;

// Copies the master over the cache copy once. The master stays open in
// master, so that its inode number cannot be reused while the caller
// compares it with the master's name.
Status CopyMasterOnce(Env& env, Result<OpenedFile>& master, struct stat& copied, bool last,
                      const struct stat* replacing, FileId* made) {
  master = OpenMaster(env);
  if (!master.ok()) return master.status();
  const struct stat& st = master->st;
  copied = st;
  mode_t mode = st.st_mode & 0777 & ~(S_IWGRP | S_IWOTH);
  // A master read within a tick of its change may change again within that
  // tick and keep its change time: a copy dated with it would pass for the
  // later text. Dated just before, the copy is stale and is made again,
  // until one is made of the master as it settled.
  timespec made_from = copied.st_ctim;
  if (MayChangeWithinItsTick(copied, env.Now())) made_from = JustBefore(made_from);
  return ReplaceCache(
      env, master->fd.get(), mode, st.st_uid, st.st_gid,
      {.copied = last ? nullptr : &copied, .replacing = replacing, .made_from = &made_from}, made);
}

struct Refresh {
  RefreshStatus status;
  bool master_unchanged;  // the master is still the file that was copied
};

// One refresh, and whether a save replaced the master meanwhile.
Refresh RefreshOnce(Env& env, bool last, const struct stat* replacing) {
  Result<OpenedFile> master = Status::Error(EBADF);
  struct stat copied {};
  FileId made;
  const RefreshStep step = RefreshStepNow(env);
  Status done = step == RefreshStep::kCopy
                    ? CopyMasterOnce(env, master, copied, last, replacing, &made)
                    : ReplaceCache(env, -1, kEmptyCacheMode, kKeepOwner, kNoGroup,
                                   {.replacing = replacing}, &made);
  // Another reader's refresh came first: its copy stands.
  if (done.error() == EEXIST && replacing != nullptr) return {{}, true};
  if (done.error() == EAGAIN && !last) return {{}, false};
  if (!done.ok()) return {{done, step}, true};
  auto now = env.Stat(paths::kMaster);
  bool unchanged = step == RefreshStep::kCopy ? StillTheCopied(now, copied) : !now.ok();
  return {{.made = made}, unchanged};
}

}  // namespace

RefreshStep RefreshStepNow(Env& env) {
  return FileExists(env, paths::kMaster) == 1 ? RefreshStep::kCopy : RefreshStep::kCreate;
}

bool DropStaleCache(Env& env) {
  auto file = OpenAndStat(env, paths::kCache, kReadFlags | O_NOFOLLOW);
  // Nothing there, or a symbolic link, which readers never follow.
  if (!file.ok() && (file.error() == ENOENT || file.error() == ELOOP)) return true;
  if (file.ok() && !IsBelievedByAnyReader(file->st)) return true;
  Status removed = env.Unlink(paths::kCache);
  return removed.ok() || removed.error() == ENOENT;
}

// Like a refresh, a copy that a save overtook copies again, so that it does
// not put the older master's text back over the save's own copy.
Status CopyMasterToCache(Env& env) {
  for (int attempt = 1;; ++attempt) {
    Result<OpenedFile> master = Status::Error(EBADF);
    struct stat copied {};
    Status done = CopyMasterOnce(env, master, copied, attempt == kAttempts, nullptr, nullptr);
    if (done.error() == EAGAIN) continue;
    if (!done.ok() || attempt == kAttempts) return done;
    auto now = env.Stat(paths::kMaster);
    if (!now.ok() || StillTheCopied(now, copied)) return done;
  }
}

// A save renames a new master into place and then refreshes the copy. A
// refresh that read the master before such a save can land after the save's
// own refresh; it then finds the master replaced and copies again, so the
// newer copy is the one that stays.
RefreshStatus UpdateCache(Env& env, const struct stat* replacing) {
  for (int attempt = 1;; ++attempt) {
    Refresh r = RefreshOnce(env, attempt == kAttempts, replacing);
    if (!r.status.ok() || r.master_unchanged || attempt == kAttempts) return r.status;
  }
}

RefreshStatus UpdateCacheOrFail(Env& env, const struct stat* replacing) noexcept {
  try {
    return UpdateCache(env, replacing);
  } catch (const std::bad_alloc&) {
    return {Status::Error(ENOMEM), RefreshStepNow(env)};
  }
}

}  // namespace zantproxy::core
