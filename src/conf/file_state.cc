#include "conf/file_state.h"

#include <sys/stat.h>

#include <cerrno>
#include <optional>

#include "conf/cache_copy.h"
#include "conf/files.h"
#include "conf/paths.h"
#include "conf/secret_string.h"

namespace zantproxy::core {

FileState ReadFileState(Env& env) {
  FileState state;
  if (auto link = env.Lstat(paths::kMaster); link.ok()) state.master_link = S_ISLNK(link->st_mode);

  SecretString master_text;
  struct stat master_st {};
  // Looked at before it is opened: opening a device may act on it.
  auto seen = env.Stat(paths::kMaster);
  if (!seen.ok()) {
    state.master = seen.error() == ENOENT ? MasterState::kAbsent : MasterState::kUnreadable;
  } else if (!S_ISREG(seen->st_mode)) {
    state.master = MasterState::kUnreadable;
    state.master_errno = S_ISDIR(seen->st_mode) ? EISDIR : EINVAL;
  } else {
    state.others_read = (seen->st_mode & S_IROTH) != 0;
    std::optional<struct stat> opened;
    Status read = ReadMasterText(env, master_text.buffer(), {.opened = &opened});
    if (read.ok()) {
      state.master = MasterState::kReadable;
      master_st = *opened;
      state.others_read = (master_st.st_mode & S_IROTH) != 0;
    } else {
      state.master = MasterState::kUnreadable;
      state.master_errno = read.error();
    }
  }
  if (state.master == MasterState::kUnreadable && state.master_errno == 0)
    state.master_errno = seen.ok() ? EIO : seen.error();

  auto copy = OpenTrustedCache(env);
  if (!copy.ok()) {
    if (copy.error() == ENOENT)
      state.copy = CopyState::kAbsent;
    else if (copy.error() == EPERM || copy.error() == ELOOP)
      state.copy = CopyState::kUntrusted;
    if (state.copy == CopyState::kUntrusted)
      if (auto there = env.Lstat(paths::kCache); there.ok())
        state.copy_errno = WhyNotReplaceable(env, *there);
    return state;
  }
  if (state.master == MasterState::kUnreadable) return state;
  SecretString copy_text;
  if (!ReadWholeFile(env, copy->fd.get(), copy->st, copy_text.buffer()).ok()) return state;
  if (copy_text.view() == master_text.view()) {
    state.copy = CopyState::kCurrent;
  } else if (state.master == MasterState::kAbsent) {
    // No master changed after it: readers read it as it is until one is
    // made, as by the rule below.
    state.copy = CopyState::kWrittenAfter;
  } else {
    // By the readers' own rule, so that what is told is what they do.
    state.copy = CopyIsStale(copy->st, master_st) ? CopyState::kStale : CopyState::kWrittenAfter;
  }
  if (state.copy == CopyState::kStale) state.copy_errno = WhyNotReplaceable(env, copy->st);
  return state;
}

}  // namespace zantproxy::core
