// The configuration text kept between calls, with the identity of the cache
// copy it came from, so that a call that finds the same file at the cache
// path need not read it again. The secret's value is never kept: a load
// that needs it reads the file anew.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <string_view>
#include <utility>

#include "conf/secret_string.h"
#include "platform/env.h"
#include "platform/publication.h"

namespace zantproxy::core {

// Everything of a file that a write, a replacement or a change of owner or
// mode changes.
struct FileKey {
  dev_t dev;
  ino_t ino;
  off_t size;
  long mtime_sec, mtime_nsec;
  long ctime_sec, ctime_nsec;
  uid_t uid;
  mode_t mode;

  static FileKey Of(const struct stat& st) noexcept;
  bool operator==(const FileKey&) const = default;
};

// A file changed this shortly before it was read is not kept: its times
// may come from a coarse clock (one tick of it), so a second write of the
// same size within that tick would leave the key as it was.
inline constexpr long kSettleNanoseconds = 20'000'000;
// Times without a fraction of a second may come from a file system that
// keeps whole seconds (two, for some): the tick is that long.
inline constexpr long long kCoarseSettleNanoseconds = 2'000'000'000LL + kSettleNanoseconds;

// Whether a file of that stat, read from read_at on, changed long enough
// before for any later change to give it other times.
bool SettledBeforeRead(const struct stat& st, const timespec& read_at) noexcept;

// One reading of the configuration, held for as long as the caller needs
// it: either a kept text or one of its own.
class ConfigText {
 public:
  ConfigText() = default;
  ConfigText(SecretString own, Status status) noexcept : own_(std::move(own)), status_(status) {}
  std::string_view view() const noexcept { return kept_ ? kept_view_ : own_.view(); }
  // As ReadConfigForAnswer tells it: an error only for a configuration
  // that exists and could not be read in full. A record load takes the
  // text whatever this says.
  Status status() const noexcept { return status_; }

 private:
  friend class KeptConfig;
  Publication::Ref kept_;
  std::string_view kept_view_;
  SecretString own_;
  Status status_;
};

class KeptConfig {
 public:
  // secret_key names the entry whose value is left out of the kept text.
  KeptConfig(Env& env, std::string_view secret_key) noexcept
      : env_(env), secret_key_(secret_key), kept_(env) {}
  KeptConfig(const KeptConfig&) = delete;
  KeptConfig& operator=(const KeptConfig&) = delete;

  // The text LoadConfig would give now. When the cache copy is the file the
  // kept text came from (same key, and still trusted by the reader's
  // rules) and the caller's effective uid is the one it was read with, that
  // text is given without reading; otherwise the configuration
  // is read the full way, with its refresh and its log lines, and kept when
  // it was the whole of a settled, trusted cache copy. The secret's entries
  // may come with empty values: only for loads that never read them. A
  // failed read gives what ReadConfigForAnswer gives. Thread-safe; nothing
  // throws.
  ConfigText Read() noexcept;

  // Wipes and drops the kept text, for a forked child that leaves this one
  // behind. No other thread may be keeping a text here.
  void Forget() noexcept { kept_.Withdraw(); }

 private:
  void Keep(const FileKey& key, uid_t reader, std::string_view text) noexcept;

  Env& env_;
  std::string_view secret_key_;
  Publication kept_;
  std::atomic<bool> writing_{false};
};

// The configuration for one load that never reads the secret: through kept
// when there is one, else read anew (ReadConfigForAnswer).
ConfigText ReadConfig(Env& env, KeptConfig* kept) noexcept;

}  // namespace zantproxy::core
