#include "conf/proxy_internal_lib_conf.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "conf/config_text.h"
#include "conf/log_line.h"
#include "conf/paths.h"
#include "conf/secret_string.h"

namespace zantproxy {
namespace {

constexpr char kUnit[] = "proxy_internal_lib_conf";
constexpr int kLineCacheUpdateFailed = 106;
constexpr int kLineCacheReopenFailed = 110;

constexpr mode_t kNoGroupOtherWrite = S_IWGRP | S_IWOTH;
constexpr mode_t kEmptyCacheMode = 0644;

// O_NONBLOCK so that a FIFO planted at the path cannot hang the open.
constexpr int kReadFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;

struct OpenedFile {
  UniqueFd fd;
  struct stat st;
};

// Opens path and examines what was opened.
Result<OpenedFile> OpenAndStat(Env& env, const char* path, int flags) {
  auto fd = env.Open(path, flags);
  if (!fd.ok()) return fd.status();
  auto st = env.Fstat(fd->get());
  if (!st.ok()) return st.status();
  return OpenedFile{std::move(*fd), *st};
}

// /tmp is shared with every user: believe the cache copy only when it is a
// regular file that root or we ourselves wrote and nobody else can change.
Result<OpenedFile> OpenTrustedCache(Env& env) {
  auto file = OpenAndStat(env, paths::kCache, kReadFlags | O_NOFOLLOW);
  if (!file.ok()) return file;
  const struct stat& st = file->st;
  bool trusted = S_ISREG(st.st_mode) && (st.st_uid == 0 || st.st_uid == env.Geteuid()) &&
                 (st.st_mode & kNoGroupOtherWrite) == 0;
  if (!trusted) return Status::Error(EPERM);
  return file;
}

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

constexpr gid_t kNoGroup = static_cast<gid_t>(-1);

// Writes a private file in /tmp with the content of source (none when
// source < 0) and renames it over the cache copy. The rename replaces
// whatever stands at the cache path, a symlink included, never its target.
Status ReplaceCache(Env& env, int source, mode_t mode, gid_t group) {
  std::string name = paths::kCacheTemplate;
  auto tmp = env.MakeTemp(name, O_CLOEXEC | O_NOFOLLOW);
  if (!tmp.ok()) return tmp.status();
  Status st;
  if (source >= 0) st = CopyFd(env, source, tmp->get());
  // The master's group, so that its group bits mean the same for the copy.
  // Without the right to give it (not root, not a member) the copy keeps
  // ours; readers of that group then read the master itself.
  if (st.ok() && group != kNoGroup) (void)env.Fchown(tmp->get(), static_cast<uid_t>(-1), group);
  if (st.ok()) st = env.Fchmod(tmp->get(), mode);
  if (st.ok()) st = env.Fsync(tmp->get());
  if (Status closed = tmp->Close(); st.ok()) st = closed;
  if (st.ok()) st = env.Rename(name.c_str(), paths::kCache);
  if (!st.ok()) (void)env.Unlink(name.c_str());
  return st;
}

}  // namespace

int FileExists(Env& env, const char* path) {
  if (path == nullptr) return 0;
  auto st = env.Stat(path);
  return st.ok() && S_ISREG(st->st_mode) ? 1 : 0;
}

namespace {

// Copies the master over the cache copy once. The master stays open in
// master, so that its inode number cannot be reused while the caller
// compares it with the master's name.
int CopyMasterOnce(Env& env, Result<UniqueFd>& master, struct stat& copied) {
  master = env.Open(paths::kMaster, kReadFlags);
  if (!master.ok()) return kCopyFailed;
  auto st = env.Fstat(master->get());
  if (!st.ok() || !S_ISREG(st->st_mode)) return kCopyFailed;
  copied = *st;
  mode_t mode = st->st_mode & 0777 & ~kNoGroupOtherWrite;
  return ReplaceCache(env, master->get(), mode, st->st_gid).ok() ? 0 : kCopyFailed;
}

}  // namespace

int CopyMasterToCache(Env& env) noexcept {
  try {
    Result<UniqueFd> master = Status::Error(EBADF);
    struct stat copied {};
    return CopyMasterOnce(env, master, copied);
  } catch (const std::bad_alloc&) {
    return -1;
  }
}

// A save renames a new master into place and then refreshes the copy. A
// refresh that read the master before such a save can land after the save's
// own refresh; it then finds the master replaced and copies again, so the
// newer copy is the one that stays.
int UpdateCache(Env& env) noexcept {
  constexpr int kAttempts = 4;
  try {
    for (int attempt = 1;; ++attempt) {
      Result<UniqueFd> master = Status::Error(EBADF);
      struct stat copied {};
      bool had_master = FileExists(env, paths::kMaster) == 1;
      if (had_master) {
        if (CopyMasterOnce(env, master, copied) != 0) return ZANT_PROXY_ERR_WRITE;
      } else if (!ReplaceCache(env, -1, kEmptyCacheMode, kNoGroup).ok()) {
        return ZANT_PROXY_ERR_CREATE;
      }
      auto now = env.Stat(paths::kMaster);
      bool unchanged = had_master ? now.ok() && now->st_ino == copied.st_ino &&
                                        now->st_dev == copied.st_dev
                                  : !now.ok();
      if (unchanged || attempt == kAttempts) return ZANT_PROXY_ERR_NONE;
    }
  } catch (const std::bad_alloc&) {
    return FileExists(env, paths::kMaster) == 1 ? ZANT_PROXY_ERR_WRITE : ZANT_PROXY_ERR_CREATE;
  }
}

Status LoadConfig(Env& env, std::string& text) {
  text.clear();
  auto file = OpenTrustedCache(env);
  if (!file.ok()) {
    int status = UpdateCache(env);
    if (status != ZANT_PROXY_ERR_NONE) {
      LogStatusLine(env, kUnit, kLineCacheUpdateFailed, status);
    } else {
      file = OpenTrustedCache(env);
      if (!file.ok()) LogStatusLine(env, kUnit, kLineCacheReopenFailed, ZANT_PROXY_ERR_READ);
    }
  }
  // Without a trusted cache copy the master itself is read, so a broken or
  // hostile /tmp never turns the proxy off behind the caller's back.
  if (!file.ok()) file = OpenAndStat(env, paths::kMaster, kReadFlags);
  if (!file.ok()) return file.status();
  return ReadWholeFile(env, file->fd.get(), file->st, text);
}

Status ReadWholeFile(Env& env, int fd, const struct stat& st, std::string& out) {
  out.clear();
  size_t size = 4096;
  // Known only for a regular file: then a failure after all of it was read
  // cuts nothing.
  size_t file_size = static_cast<size_t>(-1);
  if (S_ISREG(st.st_mode) && st.st_size > 0) {
    file_size = static_cast<size_t>(st.st_size);
    // One byte more than the file, so its end is seen without growing.
    size = file_size + 1;
  }
  size_t used = 0;
  Status status;
  try {
    out.resize(size);
    for (;;) {
      if (used == out.size()) {
        // Grown by hand so that the old block, which may hold the password,
        // is wiped before it is freed.
        std::string bigger(out.size() * 2, '\0');
        std::memcpy(bigger.data(), out.data(), used);
        explicit_bzero(out.data(), out.size());
        out.swap(bigger);
      }
      auto n = env.Read(fd, out.data() + used, out.size() - used);
      if (!n.ok()) {
        status = n.status();
        break;
      }
      if (*n == 0) break;
      used += *n;
    }
  } catch (const std::bad_alloc&) {
    status = Status::Error(ENOMEM);
  }
  if (!status.ok() && used != file_size) {
    // Keep only whole lines: a line cut by the failure is not an entry, and
    // its value would be wrong.
    size_t last_lf = std::string_view(out.data(), used).rfind('\n');
    used = last_lf == std::string_view::npos ? 0 : last_lf + 1;
  }
  out.resize(used);
  return status;
}

CONF_KV* ReadConfList(Env& env) noexcept {
  try {
    SecretString text;
    (void)LoadConfig(env, text.buffer());
    return MakeConfList(text.view());
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

CONF_KV* MakeConfList(std::string_view text) noexcept {
  CONF_KV* head = nullptr;
  CONF_KV** tail = &head;
  bool out_of_memory = false;
  ForEachEntry(text, [&](std::string_view key, std::string_view value) {
    if (out_of_memory) return;
    auto* kv = static_cast<CONF_KV*>(std::calloc(1, sizeof(CONF_KV)));
    if (kv == nullptr) {
      out_of_memory = true;
      return;
    }
    kv->szKey = strndup(key.data(), key.size());
    kv->szValue = strndup(value.data(), value.size());
    *tail = kv;
    tail = &kv->pNext;
  });
  if (out_of_memory) {
    FreeConfList(head);
    return nullptr;
  }
  return head;
}

void FreeConfList(CONF_KV* head) noexcept {
  while (head != nullptr) {
    CONF_KV* next = head->pNext;
    std::free(head->szKey);
    // Values include the password.
    if (head->szValue != nullptr) explicit_bzero(head->szValue, std::strlen(head->szValue));
    std::free(head->szValue);
    std::free(head);
    head = next;
  }
}

}  // namespace zantproxy
