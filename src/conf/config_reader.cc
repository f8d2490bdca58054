#include "conf/config_reader.h"

#include <cerrno>
#include <new>
#include <utility>

#include "conf/cache_copy.h"
#include "conf/files.h"
#include "conf/log_line.h"
#include "conf/paths.h"
#include "conf/status_text.h"

namespace zantproxy::core {
namespace {

constexpr char kUnit[] = "proxy_internal_lib_conf";
constexpr int kLineCacheUpdateFailed = 106;
constexpr int kLineCacheReopenFailed = 110;

// The text read anew; on failure text holds the complete lines read before
// it (none when nothing could be opened) and the error is returned: ENOENT
// for a missing master with no usable cache copy. Throws std::bad_alloc
// only.
Status ReadAnew(Env& env, std::string& text, ConfigOrigin* origin) {
  text.clear();
  if (origin != nullptr) origin->whole_cache = false;
  // A failure is logged only once the configuration has been read: the log's
  // socket would otherwise take a descriptor the reading still needs.
  int log_line = 0;
  Failure log_failure = Failure::kNone;
  auto file = OpenTrustedCache(env);
  Result<struct stat> master = Status::Error(ENOENT);
  bool stale = false;
  bool settling = false;
  struct stat stale_st {};
  if (file.ok()) {
    master = env.Stat(paths::kMaster);
    if (CopyIsStale(file->st, master)) {
      stale = true;
      stale_st = file->st;
      file = Status::Error(ESTALE);
      // Made again now, it would be stale again: until the master settles,
      // or for as long as /tmp cuts its times to seconds, the master itself
      // is read.
      settling =
          (IsCopyOfUnsettled(stale_st, *master) && MayChangeWithinItsTick(*master, env.Now())) ||
          IsCopyCutToSeconds(stale_st, *master);
    }
  }
  if (!file.ok() && !settling) {
    // Without a copy the master itself is read, so running out of memory
    // while making one is a failed refresh, not a failed read.
    RefreshStatus refreshed = UpdateCacheOrFail(env, stale ? &stale_st : nullptr);
    if (!refreshed.ok()) {
      const int error = refreshed.status.error();
      if (!stale || (error != EPERM && error != EACCES)) {
        log_line = kLineCacheUpdateFailed;
        log_failure = FailureOf(refreshed.step);
      }
    } else {
      file = OpenTrustedCache(env);
      if (!file.ok()) {
        log_line = kLineCacheReopenFailed;
        log_failure = Failure::kRead;
      } else {
        master = env.Stat(paths::kMaster);
        // A slow refresh of an older master may have landed since ours:
        // another's copy is read only when it is not stale.
        if (!refreshed.made.Is(file->st) && CopyIsStale(file->st, master))
          file = Status::Error(ESTALE);
      }
    }
  }
  // Without a trusted cache copy the master itself is read, so a broken or
  // hostile /tmp never turns the proxy off behind the caller's back.
  Status read;
  if (!file.ok()) {
    read = ReadMasterText(env, text, {.regular_only = false});
  } else {
    if (origin != nullptr) {
      origin->st = file->st;
      auto acl = env.HasAccessAcl(file->fd.get());
      origin->access_acl = !acl.ok() || *acl;
      origin->read_at = env.Now();
      origin->master_found = master.ok();
      if (master.ok()) origin->master_st = *master;
      origin->current = !CopyIsStale(file->st, master);
    }
    read = ReadWholeFile(env, file->fd.get(), file->st, text);
    // Closed before the log line: its socket could take the descriptor.
    file = Status::Error(EBADF);
    if (origin != nullptr) origin->whole_cache = read.ok();
  }
  if (log_line != 0) LogStatusLine(env, kUnit, log_line, log_failure);
  return read;
}

}  // namespace

ConfigText ReadConfigText(Env& env, const ConfigShape& shape, KeptConfig* kept,
                          const WatchSeen& seen) noexcept {
  ConfigText text;
  if (kept != nullptr && kept->Find(shape, seen, text)) return text;
  // Where the text came from is asked only for a keeper.
  ConfigOrigin origin;
  try {
    Status read = ReadAnew(env, text.own_.buffer(), kept != nullptr ? &origin : nullptr);
    // No configuration at all is none to read: the defaults apply.
    text.absent_ = read.error() == ENOENT;
    text.status_ = text.absent_ ? Status() : read;
    text.index_ = ConfigIndex::Of(text.own_.view(), shape.indexed);
    if (kept != nullptr && read.ok()) kept->Keep(shape, origin, text.own_.view(), seen);
  } catch (const std::bad_alloc&) {
    text.own_ = SecretString();
    text.absent_ = false;
    text.status_ = Status::Error(ENOMEM);
  }
  return text;
}

}  // namespace zantproxy::core
