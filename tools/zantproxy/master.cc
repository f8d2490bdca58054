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

#include "conf/paths.h"
#include "output.h"
#include "platform/wiped_registers.h"
#include "wiped_text.h"
#include "zantproxy.h"
#include "zantproxy.hpp"

namespace zantproxy::tool {
namespace {

// Besides the errno values: something that is not a file at all, which the
// library takes for no configuration.
constexpr int kNotRegular = -1;

int Kind(const struct stat& st) {
  if (S_ISREG(st.st_mode)) return 0;
  return S_ISDIR(st.st_mode) ? EISDIR : kNotRegular;
}

// 0 when this user can read the master, else why not.
int Readability() {
  // Looked at before it is opened: opening a device may act on it.
  struct stat st {};
  if (::stat(core::paths::kMaster, &st) != 0) return errno;
  if (int kind = Kind(st); kind != 0) return kind;
  // O_NONBLOCK: a FIFO put in its place meanwhile must not hang the tool.
  int fd = ::open(core::paths::kMaster, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return errno;
  int why = ::fstat(fd, &st) != 0 ? errno : Kind(st);
  ::close(fd);
  return why;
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

Master ProbeMaster() {
  int why = Readability();
  if (why == 0) return Master::kReadable;
  if (why == ENOENT) return Master::kAbsent;
  Failure(std::string("cannot read ") + core::paths::kMaster + ": " +
          (why == kNotRegular ? "not a regular file" : std::strerror(why)));
  if (why == EACCES) Note(HowToRead());
  return Master::kUnreadable;
}

namespace {

// Closes on every way out.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Reads into buf until it is full or the file ends; -1 on an error.
ssize_t ReadFull(int fd, char* buf, size_t size) {
  size_t got = 0;
  while (got < size) {
    ssize_t n = ::read(fd, buf + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

// A regular file opened for reading, without following a link for the
// cache copy (the library never does); -1 when there is none.
int OpenRegular(const char* path, int extra_flags) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | extra_flags);
  struct stat st {};
  if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    ::close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

}  // namespace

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
  Fd cache{OpenRegular(core::paths::kCache, O_NOFOLLOW)};
  if (cache.fd < 0) return std::nullopt;
  WipedText text;
  char buf[4096];
  ssize_t n = 0;
  while ((n = ReadFull(cache.fd, buf, sizeof buf)) > 0) text.append({buf, static_cast<size_t>(n)});
  ::explicit_bzero(buf, sizeof buf);
  // The copy holds the password, which the appends moved through them.
  core::WipeRegisters();
  if (n < 0) return std::nullopt;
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
