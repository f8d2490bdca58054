// The write-back procedure shared by the two record saves.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string_view>

#include "platform/env.h"

namespace zantproxy::core {

// One line the saved record owns. A null value fails the save.
struct OwnedEntry {
  std::string_view key;
  const char* value;
};

// The unit and line numbers a save's log lines carry.
struct SaveLogLines {
  const char* unit;
  int entry_line;   // a preserved entry could not be written
  int rename_line;  // the new master could not be renamed into place
  int cache_line;   // the cache copy could not be refreshed
};

// Entry writes are buffered this much, as a stdio stream would buffer them:
// a failure while flushing during an entry is that entry's failed write.
inline constexpr size_t kSaveBufferSize = 64 * 1024;

// Rewrites the master: the owned entries first, in order, then every other
// entry of the current master in its order (duplicates kept, lines without
// '=' dropped). The master is read under an exclusive flock on the lock file
// beside it, so saves from any thread or process are serialised and none
// loses another's change; the lock is released before the file is closed,
// so a child forked meanwhile does not keep it. The lock file must be a
// regular file of one name (a symlink, FIFO, directory or hard link fails
// the save); it is made 0600 and the saver's own, in place, never replaced.
// The new master is written to the temporary file, created anew (whatever
// stood at its name is removed first, so nothing is written through it),
// made durable and renamed over the old one, keeping its mode and owner (a
// first master is 0640 and of the group "zantproxy" when that group exists
// and the saver may give it, else 0600); the cache copy is then refreshed,
// still under the lock, so readers never see it go back in time.
// A master that is a symbolic link is written through: the temporary file
// (its target's name with "_NEW") is made beside the link's final target
// and renamed over it, the link kept; that directory must be root's or the
// saver's and writable by nobody else (EPERM otherwise, nothing touched).
//
// Fails with the master unchanged, except after the rename: a failed fsync
// of the directory fails the save though the new master is in place,
// and so does a failed refresh of the cache copy when a stale copy that
// readers believe stays there (DropStaleCache). A refresh that failed is
// logged even when the save succeeds. An owned value that is null or
// holds a line feed fails before anything is touched. Only a failed entry,
// a failed rename and a failed refresh are logged. Throws std::bad_alloc
// only.
Status SaveToMaster(Env& env, const SaveLogLines& lines, std::span<const OwnedEntry> owned);

// Looks at the master as the save read it (empty when there is none) and
// tells whether it is to be written anew.
using SaveDecision = std::function<bool(std::string_view former)>;

// kDryRun reads the master without the lock, asks the decision and writes
// nothing, the lock file neither.
enum class SaveMode : unsigned char { kWrite, kDryRun };

// SaveToMaster that first asks decide, under the lock, whether to write;
// when it says no, the save ends there with success and nothing written.
Status SaveToMasterIf(Env& env, const SaveLogLines& lines, std::span<const OwnedEntry> owned,
                      SaveMode mode, const SaveDecision& decide);

}  // namespace zantproxy::core
