#include "conf/files.h"

#include <string.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string_view>

namespace zantproxy::core {
namespace {

// Doubles out's size, keeping its first used bytes. Grown by hand so that
// the old block, which may hold the password, is wiped before it is freed.
void Grow(std::string& out, size_t used) {
  std::string bigger(out.size() * 2, '\0');
  std::memcpy(bigger.data(), out.data(), used);
  explicit_bzero(out.data(), out.size());
  out.swap(bigger);
}

// Reads fd to its end into out from its start; used tells how far it got.
Status ReadToEnd(Env& env, int fd, std::string& out, size_t& used) {
  for (;;) {
    if (used == out.size()) Grow(out, used);
    auto n = env.Read(fd, out.data() + used, out.size() - used);
    if (!n.ok()) return n.status();
    if (*n == 0) return Status();
    used += *n;
  }
}

}  // namespace

Result<OpenedFile> OpenAndStat(Env& env, const char* path, int flags) {
  auto fd = env.Open(path, flags);
  if (!fd.ok()) return fd.status();
  auto st = env.Fstat(fd->get());
  if (!st.ok()) return st.status();
  return OpenedFile{std::move(*fd), *st};
}

Status ReadWholeFile(Env& env, int fd, const struct stat& st, std::string& out) {
  out.clear();
  // Known only for a regular file: then a failure after all of it was read
  // cuts nothing.
  size_t file_size = static_cast<size_t>(-1);
  size_t size = 4096;
  if (S_ISREG(st.st_mode) && st.st_size > 0) {
    file_size = static_cast<size_t>(st.st_size);
    // One byte more than the file, so its end is seen without growing.
    size = file_size + 1;
  }
  size_t used = 0;
  Status status;
  // Out of memory is a read error like any other here: what was read so far
  // is part of the result.
  try {
    out.resize(size);
    status = ReadToEnd(env, fd, out, used);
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

Result<OpenedFile> OpenMaster(Env& env, const MasterRead& how) {
  if (how.opened != nullptr) how.opened->reset();
  int flags = kReadFlags;
  if (how.look_first) {
    auto seen = env.Stat(how.path);
    if (!seen.ok()) return seen.status();
    if (S_ISDIR(seen->st_mode)) return Status::Error(EISDIR);
    if (!S_ISREG(seen->st_mode)) return Status::Error(EINVAL);
    flags |= O_NOCTTY;
  }
  auto file = OpenAndStat(env, how.path, flags);
  if (!file.ok()) return file;
  if ((how.regular_only || how.look_first) && !S_ISREG(file->st.st_mode))
    return Status::Error(EINVAL);
  if (how.opened != nullptr) *how.opened = file->st;
  return file;
}

Status ReadMasterText(Env& env, std::string& text, const MasterRead& how) {
  text.clear();
  auto file = OpenMaster(env, how);
  if (!file.ok()) return file.status();
  return ReadWholeFile(env, file->fd.get(), file->st, text);
}

int FileExists(Env& env, const char* path) {
  if (path == nullptr) return 0;
  auto st = env.Stat(path);
  return st.ok() && S_ISREG(st->st_mode) ? 1 : 0;
}

}  // namespace zantproxy::core
