// The cache copy /tmp/zantproxy.conf: whether it may be believed, replacing
// it atomically, and bringing it up to date with the master. What can fail
// here throws std::bad_alloc only.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include "conf/file_clock.h"
#include "conf/files.h"
#include "conf/status_text.h"
#include "platform/env.h"

namespace zantproxy::core {

// No master, so nobody owns it.
inline constexpr uid_t kNoOwner = static_cast<uid_t>(-1);

// A copy is believed only when it is a regular file with no second link
// that nobody but its owner can change, and its owner is root, the caller
// (euid), or the master's owner (master_owner), who can write the master
// itself anyway.
bool IsTrustedCache(const struct stat& st, uid_t euid, uid_t master_owner) noexcept;

// Whether some reader believes the copy: its owner, at least.
inline bool IsBelievedByAnyReader(const struct stat& st) noexcept {
  return IsTrustedCache(st, st.st_uid, kNoOwner);
}

// IsTrustedCache for a copy whose stat is st, as this caller sees it now;
// the euid and the master's owner are asked only when they matter.
bool IsTrustedNow(Env& env, const struct stat& st);

// Whether a copy whose stat is copy is stale: a master (as stat gave it,
// when it did) that is a regular file changed after the copy was made from
// it. The master's change time, which no caller can set: a master that
// keeps an old modification time (cp -p, a file renamed over it) has a new
// one. A copy carries, as its modification time, the change time of the
// master it was made from, so that a copy of an older master that a slow
// refresh puts over a newer one is stale too, or just before it for a
// master read within a tick of that change, which a second change in the
// same tick would not move: such a copy is made again once the master has
// settled. A copy written by hand has the time it was written.
bool CopyIsStale(const struct stat& copy, const Result<struct stat>& master) noexcept;

// Whether copy was made of master (as stat gave it) while master could
// still change within the tick of its last change (dated just before it).
inline bool IsCopyOfUnsettled(const struct stat& copy, const struct stat& master) noexcept {
  const timespec before = JustBefore(master.st_ctim);
  return copy.st_mtim.tv_sec == before.tv_sec && copy.st_mtim.tv_nsec == before.tv_nsec;
}

// Whether copy may be one of master (as stat gave it) dated on a file
// system that keeps whole seconds: its date is the master's change time, or
// just before it, cut to the second. Made again, it would be dated alike.
inline bool IsCopyCutToSeconds(const struct stat& copy, const struct stat& master) noexcept {
  return copy.st_mtim.tv_nsec == 0 && master.st_ctim.tv_nsec != 0 &&
         copy.st_mtim.tv_sec == master.st_ctim.tv_sec;
}

// Opens the cache copy without following a link and examines it: EPERM when
// what stands there is not to be believed.
Result<OpenedFile> OpenTrustedCache(Env& env);

// Leave the owner or the group of the new copy as it is.
inline constexpr uid_t kKeepOwner = static_cast<uid_t>(-1);
inline constexpr gid_t kNoGroup = static_cast<gid_t>(-1);

// What a replacement asks once its file is ready, just before the rename
// (the rest of it, and made_from: the master's change time, which the copy
// takes as its modification time):
// that the master is still the file copied (copied: its fstat at the copy,
// EAGAIN when not), and that the copy still is the one to replace
// (replacing, EEXIST when another has been put there since).
struct ReplaceGuard {
  const struct stat* copied = nullptr;
  const struct stat* replacing = nullptr;
  const timespec* made_from = nullptr;
};

// A file, as the name of a copy led to it.
struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  static FileId Of(const struct stat& st) noexcept { return {st.st_dev, st.st_ino}; }
  bool Is(const struct stat& st) const noexcept { return st.st_ino == ino && st.st_dev == dev; }
};

// Writes a private file in /tmp with the content of the open file source
// (none when source < 0), gives it owner and group where it may (unless
// kKeepOwner, kNoGroup) and mode, makes it durable and renames it over the
// cache copy. The rename replaces whatever stands at the cache path, a
// symlink included, never its target.
// On failure the private file is removed and the cache path is untouched;
// on success made (when given) is the file renamed there.
Status ReplaceCache(Env& env, int source, mode_t mode, uid_t owner, gid_t group,
                    const ReplaceGuard& guard = {}, FileId* made = nullptr);

// Copies the master over the cache copy, atomically, and again when a save
// replaced the master while it copied (a few times at most). Fails when no
// master can be copied (none, not a regular file) or the copy cannot be
// made, with the cache copy left as it was.
Status CopyMasterToCache(Env& env);

// The step a refresh of the cache copy takes: copying the master, or, with
// no master, making the copy empty.
enum class RefreshStep : unsigned char { kCopy, kCreate };

// The step a refresh would take now.
RefreshStep RefreshStepNow(Env& env);

// What the log names for a refresh that failed at step.
constexpr Failure FailureOf(RefreshStep step) {
  return step == RefreshStep::kCopy ? Failure::kWrite : Failure::kCreate;
}

struct [[nodiscard]] RefreshStatus {
  Status status;
  RefreshStep step = RefreshStep::kCopy;  // the one that failed
  FileId made;  // the copy this refresh put there; none when another's stands
  bool ok() const { return status.ok(); }
};

// Brings the cache copy up to date: from the master, or empty (0644) when
// there is no master. A refresh that finds the master replaced while it
// copied copies again, a few times at most. With replacing (the stale
// copy's stat), a copy that another refresh put there meanwhile is left
// standing.
RefreshStatus UpdateCache(Env& env, const struct stat* replacing = nullptr);

// UpdateCache for a caller that goes on whatever the refresh gives: running
// out of memory is then a failed refresh like any other, at the step it
// would have taken.
RefreshStatus UpdateCacheOrFail(Env& env, const struct stat* replacing = nullptr) noexcept;

// For a refresh that failed after the master was replaced: removes a copy
// that readers would still believe (IsBelievedByAnyReader), so that they
// read the master instead. False only when a copy readers may believe is
// there and cannot be removed; anything else they pass over anyway.
bool DropStaleCache(Env& env);

}  // namespace zantproxy::core
