#include "conf/kept_config.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "conf/cache_trust.h"
#include "conf/config_snapshot.h"
#include "conf/paths.h"
#include "conf/proxy_internal_lib_conf.h"

namespace zantproxy::core {
namespace {

long long Nanoseconds(const timespec& t) {
  return static_cast<long long>(t.tv_sec) * 1'000'000'000LL + t.tv_nsec;
}

// Whether the file's last change lies far enough before its read.
bool Settled(const struct stat& st, const timespec& read_at) {
  long long changed = std::max(Nanoseconds(st.st_mtim), Nanoseconds(st.st_ctim));
  return Nanoseconds(read_at) - changed >= kSettleNanoseconds;
}

}  // namespace

FileKey FileKey::Of(const struct stat& st) noexcept {
  FileKey key;
  std::memset(&key, 0, sizeof key);
  key.dev = st.st_dev;
  key.ino = st.st_ino;
  key.size = st.st_size;
  key.mtime_sec = st.st_mtim.tv_sec;
  key.mtime_nsec = st.st_mtim.tv_nsec;
  key.ctime_sec = st.st_ctim.tv_sec;
  key.ctime_nsec = st.st_ctim.tv_nsec;
  key.uid = st.st_uid;
  key.mode = st.st_mode;
  return key;
}

ConfigText KeptConfig::Read() noexcept {
  ConfigText text;
  auto st = env_.Lstat(paths::kCache);
  if (st.ok() && IsTrustedNow(env_, *st)) {
    Publication::Ref kept = kept_.Acquire();
    if (kept) {
      auto bytes = kept.bytes();
      FileKey key;
      std::memcpy(&key, bytes.data(), sizeof key);
      if (key == FileKey::Of(*st)) {
        text.kept_view_ = std::string_view(reinterpret_cast<const char*>(bytes.data()) + sizeof key,
                                           bytes.size() - sizeof key);
        text.kept_ = std::move(kept);
        return text;
      }
    }
  }

  ConfigOrigin origin;
  try {
    Status read = LoadConfig(env_, text.own_.buffer(), &origin);
    // No configuration at all is none to read: the defaults apply.
    text.status_ = read.error() == ENOENT ? Status() : read;
    if (read.ok() && origin.whole_cache && Settled(origin.st, origin.read_at))
      Keep(FileKey::Of(origin.st), text.own_.view());
  } catch (const std::bad_alloc&) {
    text.own_ = SecretString();
    text.status_ = Status::Error(ENOMEM);
  }
  return text;
}

ConfigText ReadConfig(Env& env, KeptConfig* kept) noexcept {
  if (kept != nullptr) return kept->Read();
  SecretString text;
  Status status = ReadConfigForAnswer(env, text);
  return ConfigText(std::move(text), status);
}

// One thread keeps at a time; the others simply do not.
void KeptConfig::Keep(const FileKey& key, std::string_view text) noexcept {
  if (writing_.exchange(true, std::memory_order_acquire)) return;
  if (std::byte* blob = kept_.Prepare(sizeof key + text.size()); blob != nullptr) {
    std::memcpy(blob, &key, sizeof key);
    std::memcpy(blob + sizeof key, text.data(), text.size());
    kept_.Publish();
  }
  writing_.store(false, std::memory_order_release);
}

}  // namespace zantproxy::core
