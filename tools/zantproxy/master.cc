#include "master.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "conf/cache_copy.h"
#include "conf/files.h"
#include "conf/paths.h"
#include "conf/secret_string.h"
#include "output.h"
#include "platform/env.h"
#include "platform/wiped_registers.h"
#include "wiped_text.h"
#include "zantproxy.h"
#include "zantproxy.hpp"

namespace zantproxy::tool {
namespace {

// The library's rules for the master, as ReadAsMaster tells them.
core::MasterRead AsMaster(const char* path, std::optional<struct stat>& opened) {
  return {.path = path, .look_first = true, .opened = &opened};
}

// Why a read as AsMaster asks failed: refused unopened as no regular file
// (a read's own EINVAL comes after the open), or the errno.
int WhyNot(const core::Status& failed, const std::optional<struct stat>& opened) {
  return failed.error() == EINVAL && !opened ? kNotRegular : failed.error();
}

// 0 when this user can read the master, else why not.
int Readability() {
  std::optional<struct stat> opened;
  auto file = core::OpenMaster(core::Env::Default(), AsMaster(core::paths::kMaster, opened));
  return file.ok() ? 0 : WhyNot(file.status(), opened);
}

// The group whose members may read the configuration without root.
constexpr char kReadersGroup[] = "zantproxy";

bool ReadersMayRead() {
  struct stat st {};
  const group* readers = ::getgrnam(kReadersGroup);
  return readers != nullptr && ::stat(core::paths::kMaster, &st) == 0 &&
         st.st_gid == readers->gr_gid && (st.st_mode & S_IRGRP) != 0;
}

// What lets this user, or a service, read it: the readers' group, once the
// master is the group's to read.
std::string HowToRead() {
  const std::string join = std::string("'adduser USER ") + kReadersGroup +
                           "', or SupplementaryGroups=" + kReadersGroup + " in a systemd unit";
  if (ReadersMayRead())
    return std::string("members of the group ") + kReadersGroup + " may read it: " + join +
           " (see zantproxy(1))";
  return std::string("to let a service read it, root gives it to the group ") + kReadersGroup +
         " ('chgrp " + kReadersGroup + " " + core::paths::kMaster + " && chmod 0640 " +
         core::paths::kMaster + "') and adds the service to the group: " + join +
         " (see zantproxy(1))";
}

}  // namespace

int ReadAsMaster(const char* path, WipedText& text) {
  text.clear();
  core::SecretString read;
  std::optional<struct stat> opened;
  core::Status status =
      core::ReadMasterText(core::Env::Default(), read.buffer(), AsMaster(path, opened));
  if (status.ok()) text.append(read.view());
  // It may hold the password, which the append moved through them.
  core::WipeRegisters();
  return status.ok() ? 0 : WhyNot(status, opened);
}

std::string ReadFailure(std::string_view name, int why) {
  return "cannot read " + Escaped(name) + ": " +
         (why == kNotRegular ? "not a regular file" : std::strerror(why));
}

Master ProbeMaster() {
  int why = Readability();
  if (why == 0) return Master::kReadable;
  if (why == ENOENT) return Master::kAbsent;
  Failure(ReadFailure(core::paths::kMaster, why));
  if (why == EACCES) Note(HowToRead());
  return Master::kUnreadable;
}

std::optional<ZANT_PROXY_FILE_STATE> Files() { return zantproxy::FileState(); }

std::optional<bool> CacheDiffers(const std::optional<ZANT_PROXY_FILE_STATE>& files) {
  if (!files) return std::nullopt;
  switch (files->nCopy) {
    case ZANT_PROXY_COPY_CURRENT:
    case ZANT_PROXY_COPY_ABSENT:
      return false;
    case ZANT_PROXY_COPY_STALE:
    case ZANT_PROXY_COPY_WRITTEN_AFTER:
      return true;
    default:
      return std::nullopt;
  }
}

void NoteWhenCacheStillDiffers() {
  std::optional<ZANT_PROXY_FILE_STATE> files = Files();
  if (!files) return;
  // A stale copy this user may replace that the read left is one of a
  // master still settling: the next read replaces it, so nothing is said.
  const std::string head = std::string(core::paths::kCache) + ", the copy the library reads, ";
  if (files->nCopy == ZANT_PROXY_COPY_WRITTEN_AFTER && files->nMaster == ZANT_PROXY_MASTER_ABSENT) {
    Note(head + "holds entries while there is no " + core::paths::kMaster +
         ": readers read it as it is until a master is made; 'zantproxy reload' empties it");
  } else if (files->nCopy == ZANT_PROXY_COPY_WRITTEN_AFTER) {
    Note(head + "differs from " + core::paths::kMaster +
         " and was written after it: readers read it as it is until the master changes; "
         "'zantproxy reload' replaces it with the master");
  } else if (files->nCopy == ZANT_PROXY_COPY_STALE && files->nCopyErrno != 0) {
    const int why = files->nCopyErrno;
    Note(head + "is older than " + core::paths::kMaster + " and cannot be replaced by this user" +
         (why == EPERM ? std::string(" (it is another user's)")
                       : std::string(" (") + std::strerror(why) + ")") +
         ": readers that cannot replace it read the master itself");
  }
}

std::optional<WipedText> CacheTextReadersRead() {
  std::optional<ZANT_PROXY_FILE_STATE> files = Files();
  const bool read = files && (files->nCopy == ZANT_PROXY_COPY_WRITTEN_AFTER ||
                              (files->nCopy == ZANT_PROXY_COPY_STALE && files->nCopyErrno == 0));
  if (!read) return std::nullopt;
  core::Env& env = core::Env::Default();
  // As readers open it: not through a link, and only when they believe it.
  auto cache = core::OpenTrustedCache(env);
  if (!cache.ok()) return std::nullopt;
  core::SecretString copy;
  const bool whole = core::ReadWholeFile(env, cache->fd.get(), cache->st, copy.buffer()).ok();
  WipedText text;
  if (whole) text.append(copy.view());
  // The copy holds the password, which the append moved through them.
  core::WipeRegisters();
  if (!whole) return std::nullopt;
  return text;
}

bool CacheStaysUnbelieved() {
  std::optional<ZANT_PROXY_FILE_STATE> files = Files();
  return files && files->nCopy == ZANT_PROXY_COPY_UNTRUSTED && files->nCopyErrno != 0;
}

void WarnWhenOthersMayRead() {
  std::optional<ZANT_PROXY_FILE_STATE> files = Files();
  if (!files || !files->bMasterOthersRead) return;
  ZANT_PROXY_SETTING* s = ZANTProxySettingInit();
  bool has_password = s != nullptr && s->szPassword != nullptr && s->szPassword[0] != '\0';
  ZANTProxySettingFree(s);
  if (!has_password) return;
  Note(std::string(core::paths::kMaster) +
       " holds the proxy password and every user may read it; 'chgrp " + kReadersGroup + " " +
       core::paths::kMaster + " && chmod 0640 " + core::paths::kMaster +
       "' keeps it to root and the group " + kReadersGroup);
}

std::optional<std::string> ConfigValue(std::string_view key) {
  struct ListFree {
    void operator()(CONF_KV* head) const { ConfListFree(head); }
  };
  // ConfFile2List gives null for no entries and for a failure alike; the
  // master was found readable, so null is taken for none.
  std::unique_ptr<CONF_KV, ListFree> head(ConfFile2List(nullptr));
  std::string value;
  for (const CONF_KV* kv = head.get(); kv != nullptr; kv = kv->pNext)
    if (kv->szKey != nullptr && kv->szValue != nullptr && kv->szKey == key) value = kv->szValue;
  return value;
}

}  // namespace zantproxy::tool
