/*
 * Decides when a configuration text held in memory may stand in for reading the cache copy again.
 * Keep stores a freshly read text with the keys of the copy and the master and the ground it was
 * read on. Find checks these against the present state before it gives the text out, and Retag
 * republishes a text under a newer epoch so that the cheaper check can succeed next time.
 */
#include "conf/kept_config.h"

#include <cstring>

#include "conf/cache_copy.h"
#include "conf/config_text.h"
#include "conf/paths.h"

namespace zantproxy::core {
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
  key.gid = st.st_gid;
  key.mode = st.st_mode;
  key.nlink = st.st_nlink;
  return key;
}

MasterKey MasterKey::Of(bool found, const struct stat& st) noexcept {
  MasterKey key;
  std::memset(&key, 0, sizeof key);
  key.found = found;
  // With no master the key stays all zero, so two findings of "none" compare equal.
  if (found) key.key = FileKey::Of(st);
  return key;
}

MasterKey MasterKey::Of(const Result<struct stat>& st) noexcept {
  return st.ok() ? Of(true, *st) : Of(false, {});
}

bool KeptConfig::Find(const ConfigShape& shape, const WatchSeen& seen, ConfigText& text) noexcept {
  auto give = [&](KeptText::Ref& kept) {
    text.kept_view_ = std::string_view(kept.items().data(), kept.items().size());
    text.index_ = kept.head().index;
    text.kept_ = std::move(kept);
    return true;
  };
  // With a sure watch, an equal epoch stands in for the Lstat and both key comparisons. The
  // caller's right to read is still asked, since it can change while no file does.
  if (seen.files_sure) {
    KeptText::Ref kept = kept_.Acquire();
    if (kept) {
      const KeptHead& head = kept.head();
      if (head.shape == &shape && head.watch_epoch == seen.files &&
          (head.key.uid == 0 || env_.Geteuid() == head.trusted_by) &&
          StillHolds(env_, head.ground, head.reader, head.key.uid, head.key.gid, head.key.mode))
        return give(kept);
    }
  }
  auto st = env_.Lstat(paths::kCache);
  if (st.ok() && IsTrustedNow(env_, *st)) {
    KeptText::Ref kept = kept_.Acquire();
    if (kept) {
      const KeptHead& head = kept.head();
      if (head.shape == &shape && head.key == FileKey::Of(*st) &&
          head.master == MasterKey::Of(env_.Stat(paths::kMaster)) &&
          StillHolds(env_, head.ground, head.reader, st->st_uid, st->st_gid, st->st_mode)) {
        // Comes before give, which moves kept away. The next call at this epoch can then pass the
        // first check.
        if (seen.files_sure && head.watch_epoch != seen.files) Retag(kept, seen.files);
        return give(kept);
      }
    }
  }
  return false;
}

// One thread keeps at a time; the others simply do not.
void KeptConfig::Retag(const KeptText::Ref& kept, uint64_t epoch) noexcept {
  KeptText::Writer writer = kept_.TryWrite(kept);
  if (!writer) return;
  if (!writer.Prepare(kept.items().size())) {
    writer.Withdraw();
    return;
  }
  // The serial is copied too: the text is the same, so what was made of it under that number still
  // matches.
  writer.head() = kept.head();
  writer.head().watch_epoch = epoch;
  std::memcpy(writer.items().data(), kept.items().data(), kept.items().size());
  writer.Publish();
}

void KeptConfig::Keep(const ConfigShape& shape, const ConfigOrigin& origin, std::string_view text,
                      const WatchSeen& seen) noexcept {
  if (!origin.whole_cache || !origin.current || !SettledBeforeRead(origin.st, origin.read_at))
    return;
  const struct stat& st = origin.st;
  const bool access_acl = origin.access_acl;
  // Found after the reading: a right lost meanwhile leaves no ground, and
  // the text is not kept.
  const ReadGround ground = GroundOf(env_, st.st_uid, st.st_gid, st.st_mode, access_acl);
  if (ground == ReadGround::kNone) return;
  KeptText::Writer writer = kept_.TryWrite();
  if (!writer) return;
  // Two passes over the same pieces: the first only measures, so pieces of 40 and 25 bytes prepare
  // 65, which the second fills exactly.
  size_t size = 0;
  ForEachPieceWithout(text, shape.secret_key,
                      [&](std::string_view piece) { size += piece.size(); });
  if (!writer.Prepare(size)) return;
  char* end = writer.items().data();
  ForEachPieceWithout(text, shape.secret_key, [&](std::string_view piece) {
    std::memcpy(end, piece.data(), piece.size());
    end += piece.size();
  });
  KeptHead& head = writer.head();
  head.key = FileKey::Of(st);
  head.master = MasterKey::Of(origin.master_found, origin.master_st);
  head.watch_epoch = seen.files_sure ? seen.files : 0;
  head.trusted_by = env_.Geteuid();
  head.ground = ground;
  // StillHolds looks at reader for a capability alone; other grounds store 0.
  head.reader = ground == ReadGround::kCapability ? env_.Geteuid() : 0;
  head.shape = &shape;
  // Made once, of the text as kept, for every call that takes it.
  head.index = ConfigIndex::Of(std::string_view(writer.items().data(), size), shape.indexed);
  // Incremented before use, so the first serial is 1 and 0 stays free for a text that is not kept.
  head.serial = ++serials_;
  writer.Publish();
}

}  // namespace zantproxy::core
