#include "conf/kept_config.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "conf/cache_copy.h"
#include "conf/config_reader.h"
#include "conf/config_snapshot.h"
#include "conf/config_text.h"
#include "conf/paths.h"

namespace zantproxy::core {
namespace {

// What leads a kept text: the file it is the text of, and who read it.
struct KeptHead {
  FileKey key;
  uid_t reader;
};

long long Nanoseconds(const timespec& t) {
  return static_cast<long long>(t.tv_sec) * 1'000'000'000LL + t.tv_nsec;
}

}  // namespace

bool SettledBeforeRead(const struct stat& st, const timespec& read_at) noexcept {
  const long long changed = std::max(Nanoseconds(st.st_mtim), Nanoseconds(st.st_ctim));
  const bool whole_seconds = st.st_mtim.tv_nsec == 0 && st.st_ctim.tv_nsec == 0;
  return Nanoseconds(read_at) - changed >=
         (whole_seconds ? kCoarseSettleNanoseconds : kSettleNanoseconds);
}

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
      KeptHead head;
      std::memcpy(&head, bytes.data(), sizeof head);
      // A reader who is someone else now might not be let open the file.
      if (head.key == FileKey::Of(*st) && head.reader == env_.Geteuid()) {
        text.kept_view_ = std::string_view(
            reinterpret_cast<const char*>(bytes.data()) + sizeof head, bytes.size() - sizeof head);
        text.kept_ = std::move(kept);
        return text;
      }
    }
  }

  ConfigOrigin origin;
  const uid_t reader = env_.Geteuid();
  try {
    Status read = LoadConfig(env_, text.own_.buffer(), &origin);
    // No configuration at all is none to read: the defaults apply.
    text.status_ = read.error() == ENOENT ? Status() : read;
    if (read.ok() && origin.whole_cache && SettledBeforeRead(origin.st, origin.read_at))
      Keep(FileKey::Of(origin.st), reader, text.own_.view());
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
void KeptConfig::Keep(const FileKey& key, uid_t reader, std::string_view text) noexcept {
  if (writing_.exchange(true, std::memory_order_acquire)) return;
  KeptHead head;
  std::memset(&head, 0, sizeof head);
  head.key = key;
  head.reader = reader;
  size_t size = sizeof head;
  ForEachPieceWithout(text, secret_key_, [&](std::string_view piece) { size += piece.size(); });
  if (std::byte* blob = kept_.Prepare(size); blob != nullptr) {
    std::memcpy(blob, &head, sizeof head);
    std::byte* end = blob + sizeof head;
    ForEachPieceWithout(text, secret_key_, [&](std::string_view piece) {
      std::memcpy(end, piece.data(), piece.size());
      end += piece.size();
    });
    kept_.Publish();
  }
  writing_.store(false, std::memory_order_release);
}

}  // namespace zantproxy::core
