#include "record/master_save.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <syslog.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <string>

#include "conf/cache_copy.h"
#include "conf/config_text.h"
#include "conf/files.h"
#include "conf/log_line.h"
#include "conf/paths.h"
#include "conf/secret_string.h"
#include "conf/status_text.h"
#include "record/config_keys.h"

namespace zantproxy::core {
namespace {

// O_NONBLOCK so that a FIFO at the lock's path cannot hang the open.
constexpr int kLockFlags = O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
// Always a new file: whatever stood at the name was removed first, and a
// hard link or FIFO planted since is refused, not written through.
constexpr int kTempFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
// The configuration holds a password.
constexpr mode_t kPrivateMode = 0600;
// Members of this group are trusted with the whole configuration, password
// included: services that decide or reach the proxy without root.
constexpr char kReadersGroup[] = "zantproxy";
constexpr mode_t kReadersMode = 0640;

// Buffers "key=value\n" lines for one descriptor. The buffer never grows
// past its first allocation, so wiping it at the end clears every password
// byte it held.
class EntryWriter {
 public:
  EntryWriter(Env& env, int fd) : env_(env), fd_(fd) { buf_.reserve(kSaveBufferSize); }
  EntryWriter(const EntryWriter&) = delete;
  EntryWriter& operator=(const EntryWriter&) = delete;
  ~EntryWriter() { WipeString(buf_); }

  Status Put(std::string_view key, std::string_view value) {
    Status st = Append(key);
    if (st.ok()) st = Append("=");
    if (st.ok()) st = Append(value);
    if (st.ok()) st = Append("\n");
    return st;
  }

  Status Flush() {
    Status st = WriteAll(env_, fd_, buf_.data(), buf_.size());
    buf_.clear();
    return st;
  }

 private:
  Status Append(std::string_view s) {
    while (!s.empty()) {
      if (buf_.size() == kSaveBufferSize) {
        if (Status st = Flush(); !st.ok()) return st;
      }
      size_t n = std::min(s.size(), kSaveBufferSize - buf_.size());
      buf_.append(s.data(), n);
      s.remove_prefix(n);
    }
    return Status();
  }

  Env& env_;
  int fd_;
  std::string buf_;
};

// Where a save writes: the master, or the final target of a symbolic link
// at its name, with the temporary file beside it.
struct MasterPlace {
  std::string file, temp, dir;
};

// As the kernel allows: more links in a row are a loop.
constexpr int kMaxLinks = 40;

std::string DirOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A link is followed to its end, so that a save replaces the file the link
// names and the link stays (a read-only root with the master kept on a
// persistent mount). The temporary file then lies in the target's
// directory, which must be root's (or the saver's, who could write the
// target anyway) and writable by nobody else: another writer there could
// swap the file between its making and the rename.
Result<MasterPlace> PlaceOfMaster(Env& env) {
  std::string file = paths::kMaster;
  for (int links = 0;; ++links) {
    auto st = env.Lstat(file.c_str());
    if (!st.ok() || !S_ISLNK(st->st_mode)) break;
    if (links == kMaxLinks) return Status::Error(ELOOP);
    auto text = env.Readlink(file.c_str());
    if (!text.ok()) return text.status();
    if (text->empty()) return Status::Error(ENOENT);
    file = (*text)[0] == '/' ? *text : DirOf(file) + "/" + *text;
  }
  if (file == paths::kMaster)
    return MasterPlace{paths::kMaster, paths::kMasterTemp, paths::kEtcDir};
  MasterPlace place{file, file + "_NEW", DirOf(file)};
  auto dir = env.Stat(place.dir.c_str());
  if (!dir.ok()) return dir.status();
  if (!S_ISDIR(dir->st_mode)) return Status::Error(ENOTDIR);
  if ((dir->st_uid != 0 && dir->st_uid != env.Geteuid()) ||
      (dir->st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return Status::Error(EPERM);
  return place;
}

// The exclusive lock on the lock file, held until destruction. flock locks
// belong to the open file, which a child forked meanwhile shares: closing our
// descriptor would leave the lock held as long as such a child lives, so it is
// released explicitly first.
class SaveLock {
 public:
  explicit SaveLock(Env& env) : env_(env) {}
  SaveLock(const SaveLock&) = delete;
  SaveLock& operator=(const SaveLock&) = delete;
  ~SaveLock() {
    if (held_) (void)env_.Flock(fd_.get(), LOCK_UN);
  }

  // The lock file is made private on the descriptor, never replaced: a
  // saver still locking a replaced file would not exclude the next one.
  Status Take() {
    auto fd = env_.Open(paths::kMasterLock, kLockFlags, kPrivateMode);
    if (!fd.ok()) return fd.status();
    fd_ = std::move(*fd);
    auto st = env_.Fstat(fd_.get());
    if (!st.ok()) return st.status();
    // A second name would make it some other file, whose mode and owner
    // are not ours to change.
    if (!S_ISREG(st->st_mode) || st->st_nlink != 1) return Status::Error(EINVAL);
    uid_t self = env_.Geteuid();
    if (st->st_uid != self) {
      if (Status changed = env_.Fchown(fd_.get(), self, static_cast<gid_t>(-1)); !changed.ok())
        return changed;
    }
    // Anyone who can open it can hold the lock, and every save with it.
    if ((st->st_mode & 07777) != kPrivateMode) {
      if (Status changed = env_.Fchmod(fd_.get(), kPrivateMode); !changed.ok()) return changed;
    }
    if (Status locked = env_.Flock(fd_.get(), LOCK_EX); !locked.ok()) return locked;
    held_ = true;
    return Status();
  }

 private:
  Env& env_;
  UniqueFd fd_;
  bool held_ = false;
};

// A saver that may not give the readers' group (not root, not a member)
// leaves the first master private rather than readable by a group of its own.
Status MakeFirstMasterMode(Env& env, int fd) {
  if (auto readers = env.GroupId(kReadersGroup); readers.ok()) {
    if (env.Fchown(fd, kKeepOwner, *readers).ok()) return env.Fchmod(fd, kReadersMode);
  }
  return env.Fchmod(fd, kPrivateMode);
}

Status TakeOverOwnerAndMode(Env& env, int fd, const std::optional<struct stat>& former) {
  if (!former) return MakeFirstMasterMode(env, fd);
  // Owner first: a change of owner may clear the set-id bits.
  if (Status st = env.Fchown(fd, former->st_uid, former->st_gid); !st.ok()) return st;
  return env.Fchmod(fd, former->st_mode & 07777);
}

void LogFailedEntry(Env& env, const SaveLogLines& lines, std::string_view key,
                    std::string_view value) {
  // The password never reaches the log.
  if (key == keys::kPassword.name) value = {};
  std::string text = lines.unit;
  text += ':';
  text += std::to_string(lines.entry_line);
  text += ' ';
  text += FailureMessage(Failure::kWrite);
  text += ", ppKVCurr->szKey=[";
  text += key;
  text += "], ppKVCurr->szValue=[";
  text += value;
  text += ']';
  env.Log(LOG_ERR, text.c_str());
}

// A line feed in a value would smuggle lines of its own into the file.
bool ValuesAreWritable(std::span<const OwnedEntry> owned) {
  return std::all_of(owned.begin(), owned.end(), [](const OwnedEntry& e) {
    return e.value != nullptr && std::strchr(e.value, '\n') == nullptr;
  });
}

// The owned entries in their order, then every other entry of the former
// master in its order, into temp, made durable and closed.
Status WriteNewMaster(Env& env, const SaveLogLines& lines, std::span<const OwnedEntry> owned,
                      std::string_view former, UniqueFd& temp) {
  auto owns = [&](std::string_view key) {
    return std::any_of(owned.begin(), owned.end(),
                       [&](const OwnedEntry& e) { return e.key == key; });
  };
  EntryWriter out(env, temp.get());
  for (const OwnedEntry& e : owned) {
    if (Status put = out.Put(e.key, e.value); !put.ok()) return put;
  }
  Status entries;
  ForEachEntry(former, [&](std::string_view key, std::string_view value) {
    if (!entries.ok() || owns(key)) return;
    entries = out.Put(key, value);
    if (!entries.ok()) LogFailedEntry(env, lines, key, value);
  });
  if (!entries.ok()) return entries;

  // Lines that never reached the disk are lost as surely as lines that never
  // reached the file: a failed flush or fsync is a failed close.
  Status written = out.Flush();
  if (written.ok()) written = env.Fsync(temp.get());
  if (Status closed = temp.Close(); written.ok()) written = closed;
  return written;
}

// Renames the new master into place and makes the cache copy follow it.
Status Publish(Env& env, const SaveLogLines& lines, const MasterPlace& place, const UniqueFd& dir) {
  if (Status renamed = env.Rename(place.temp.c_str(), place.file.c_str()); !renamed.ok()) {
    LogStatusLine(env, lines.unit, lines.rename_line, Failure::kWrite);
    return renamed;
  }
  // Until the directory is synced the rename may not survive a power loss.
  // The master is replaced either way, so the cache copy must follow it.
  Status durable = env.Fsync(dir.get());
  // Running out of memory does not fail the call here: the master is
  // already replaced, and a copy that readers still believe must not
  // outlive it.
  RefreshStatus refreshed = UpdateCacheOrFail(env);
  if (!refreshed.ok()) {
    LogStatusLine(env, lines.unit, lines.cache_line, FailureOf(refreshed.step));
    // The save has happened: readers that find no copy they believe read
    // the master itself. Only a stale copy they go on believing fails it.
    if (!DropStaleCache(env)) return refreshed.status;
  }
  return durable;
}

}  // namespace

Status SaveToMaster(Env& env, const SaveLogLines& lines, std::span<const OwnedEntry> owned) {
  return SaveToMasterIf(env, lines, owned, SaveMode::kWrite, {});
}

Status SaveToMasterIf(Env& env, const SaveLogLines& lines, std::span<const OwnedEntry> owned,
                      SaveMode mode, const SaveDecision& decide) {
  if (!ValuesAreWritable(owned)) return Status::Error(EINVAL);

  // A dry run needs no lock: the master is only ever replaced whole.
  SaveLock lock(env);
  if (mode == SaveMode::kWrite) {
    if (Status locked = lock.Take(); !locked.ok()) return locked;
  }

  // A master that cannot be read in full must not be replaced by what
  // little of it was read.
  auto place = PlaceOfMaster(env);
  if (!place.ok()) return place.status();
  SecretString former;
  std::optional<struct stat> former_st;
  // No master yet is none to keep lines of.
  Status read =
      ReadMasterText(env, former.buffer(), {.path = place->file.c_str(), .opened = &former_st});
  if (!read.ok() && !(read.error() == ENOENT && !former_st)) return read;
  if (decide && !decide(former.view())) return Status();
  if (mode == SaveMode::kDryRun) return Status();

  // Opened before the rename, so that nothing but the fsync itself can fail
  // once the new master is in place.
  auto dir = env.Open(place->dir.c_str(), kDirFlags);
  if (!dir.ok()) return dir.status();

  // A FIFO left there would hang the save while it holds the lock, and a
  // hard link would have the configuration written into another file.
  (void)env.Unlink(place->temp.c_str());
  auto temp = env.Open(place->temp.c_str(), kTempFlags, kPrivateMode);
  if (!temp.ok()) return temp.status();
  if (Status taken = TakeOverOwnerAndMode(env, temp->get(), former_st); !taken.ok()) return taken;
  if (Status written = WriteNewMaster(env, lines, owned, former.view(), *temp); !written.ok())
    return written;

  return Publish(env, lines, *place, *dir);
}

}  // namespace zantproxy::core
