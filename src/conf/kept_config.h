// The configuration text kept between calls, with the identity of the cache
// copy it came from, so that a call that finds the same file at the cache
// path need not read it again. The secret's value is never kept: a load
// that needs it reads the file anew. What the key cannot see (a write
// through a shared mapping of the copy) is told with the rest of what a
// process keeps in zantproxy(3), "What a process keeps".
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string_view>
#include <utility>

#include "conf/config_text.h"
#include "conf/file_clock.h"
#include "conf/read_ground.h"
#include "conf/secret_string.h"
#include "platform/change_watch.h"
#include "platform/env.h"
#include "platform/published.h"

namespace zantproxy::core {

// Everything of a file that a write, a replacement, a change of owner,
// group or mode, or another link changes: all that the trust rule
// (IsTrustedCache) and the ground of a reading (ReadGround) rest on.
struct FileKey {
  dev_t dev;
  ino_t ino;
  off_t size;
  long mtime_sec, mtime_nsec;
  long ctime_sec, ctime_nsec;
  uid_t uid;
  gid_t gid;
  mode_t mode;
  nlink_t nlink;

  static FileKey Of(const struct stat& st) noexcept;
  bool operator==(const FileKey&) const = default;
};

// The master as a kept text was found current against: its key, or none
// (no master, or none to be examined).
struct MasterKey {
  bool found;
  FileKey key;

  static MasterKey Of(const Result<struct stat>& st) noexcept;
  static MasterKey Of(bool found, const struct stat& st) noexcept;
  bool operator==(const MasterKey&) const = default;
};

// What a reading of the configuration leaves out and looks up once.
struct ConfigShape {
  std::string_view secret_key;                // its values are never kept
  std::span<const std::string_view> indexed;  // found once per text (ConfigIndex)
};

// Nothing looked up: for a caller that walks the whole text.
inline constexpr ConfigShape kWholeText{};

// Where a text read anew came from, for a KeptConfig to tell whether it
// may keep it.
struct ConfigOrigin {
  // The text is the whole of the trusted cache copy, as fstat showed it.
  bool whole_cache = false;
  struct stat st {};
  // The clock after that fstat, before the first byte was read.
  timespec read_at{};
  // The master as it was found after the copy was opened (master_st is
  // valid when master_found), and whether the copy was not stale against
  // it (CopyIsStale).
  bool master_found = false;
  struct stat master_st {};
  bool current = false;
  // The file carries an access ACL, or whether it does could not be told.
  bool access_acl = true;
};

// What leads a kept text: the file it is the text of, what the right to
// read it rested on, the text's index, and a number no other text kept by
// the same KeptConfig has, for what is made of the text to be kept beside
// it.
struct KeptHead {
  FileKey key;
  MasterKey master;
  // The files epoch of the change watch this text was last found true at
  // (0: none), and the euid its copy was trusted by, for a copy root did
  // not write.
  uint64_t watch_epoch;
  uid_t trusted_by;
  ReadGround ground;
  uid_t reader;
  // The shape the index was made for: a reading of another takes no part.
  const ConfigShape* shape;
  ConfigIndex index;
  uint64_t serial;
};
using KeptText = Published<KeptHead, char>;

// One reading of the configuration, held for as long as the caller needs
// it: either a kept text or one of its own, with its index.
class ConfigText {
 public:
  ConfigText() = default;
  std::string_view view() const noexcept { return kept_ ? kept_view_ : own_.view(); }
  // The value of the shape's i-th indexed key; nullopt where it is absent.
  std::optional<std::string_view> Value(size_t i) const noexcept { return index_.Value(view(), i); }
  // An error only for a configuration that exists and could not be read in
  // full (permission, no descriptor left, an I/O error, no memory): an
  // answer then fails rather than take defaults that the configuration may
  // contradict. The text holds the whole lines read before the failure
  // (none when memory ran out); a record load takes it whatever this says.
  Status status() const noexcept { return status_; }
  // No configuration at all: neither a cache copy nor a master (ENOENT for
  // a caller that tells it apart). The defaults apply; status() is no error.
  bool absent() const noexcept { return absent_; }
  // The kept text's serial (KeptHead), or 0 for a text of this reading's
  // own.
  uint64_t kept_serial() const noexcept { return kept_ ? kept_.head().serial : 0; }

 private:
  friend class KeptConfig;
  friend ConfigText ReadConfigText(Env& env, const ConfigShape& shape, class KeptConfig* kept,
                                   const WatchSeen& seen) noexcept;
  KeptText::Ref kept_;
  std::string_view kept_view_;
  SecretString own_;
  ConfigIndex index_;
  Status status_;
  bool absent_ = false;
};

// The configuration text kept for a process, read through ReadConfigText
// (conf/config_reader.h). Thread-safe; nothing throws.
class KeptConfig {
 public:
  explicit KeptConfig(Env& env) noexcept : env_(env), kept_(env) {}
  KeptConfig(const KeptConfig&) = delete;
  KeptConfig& operator=(const KeptConfig&) = delete;

  // Wipes and drops the kept text, for a forked child that leaves this one
  // behind.
  void Forget() noexcept { kept_.Abandon(); }

 private:
  friend ConfigText ReadConfigText(Env& env, const ConfigShape& shape, KeptConfig* kept,
                                   const WatchSeen& seen) noexcept;
  // Gives the kept text into text when it still holds: found true at the
  // epoch seen, with seen sure of the files (the watch tells of every
  // change of them); else when the cache copy is the file it came from
  // (same key, still trusted by the reader's rules), the master is as it
  // was then (so the copy is still current), and the caller could still
  // read it on the ground the reading rested on (ReadGround).
  bool Find(const ConfigShape& shape, const WatchSeen& seen, ConfigText& text) noexcept;
  // Keeps text, read anew from origin, when it was the whole of a settled,
  // trusted, current cache copy; without the secret's values.
  void Keep(const ConfigShape& shape, const ConfigOrigin& origin, std::string_view text,
            const WatchSeen& seen) noexcept;
  // Publishes kept again, found true at epoch.
  void Retag(const KeptText::Ref& kept, uint64_t epoch) noexcept;

  Env& env_;
  KeptText kept_;
  uint64_t serials_ = 0;  // only written while a writer holds kept_
};

}  // namespace zantproxy::core
