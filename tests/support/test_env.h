// An Env for unit tests: files live under a private temporary root, log lines
// are captured, and faults can be injected into any file operation. The
// resolver and the kernel interface queries are functions the test sets.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/env.h"
#include "real_files.h"
#include "rooted_env.h"

namespace zantproxy::core::testing {

struct LogLine {
  int priority;
  std::string text;
  bool operator==(const LogLine&) const = default;
};

enum class Op {
  kOpen,
  kMakeTemp,
  kRead,
  kWrite,
  kFsync,
  kClose,
  kStat,
  kFstat,
  kAccess,
  kRename,
  kUnlink,
  kFchmod,
  kFchown,
  kFlock,
  kLstat,
  kWipeOnFork,
  kMapPages,
  kHasAccessAcl,
  kAccessAcl,
  kSetAccessAcl,
  kEpoll,       // making an epoll instance
  kInotify,     // making an inotify instance (EMFILE: max_user_instances)
  kMountTable,  // opening the mount table
};

// The system's Env, rooted in a fresh temporary directory that the
// destructor removes.
class TestEnv : public RootedEnv {
 public:
  TestEnv();
  ~TestEnv() override;

  // Test helpers on system paths, as real_files.h has them on real ones;
  // they bypass fault injection.
  void WriteFile(const std::string& path, const std::string& content, mode_t mode = 0644) {
    testkit::WriteFile(Real(path), content, mode);
  }
  std::optional<std::string> ReadFile(const std::string& path) const {
    return testkit::ReadFile(Real(path));
  }
  mode_t FileMode(const std::string& path) const { return testkit::FileModeOf(Real(path)); }
  mode_t Permissions(const std::string& path) const { return testkit::PermissionsOf(Real(path)); }
  bool Exists(const std::string& path) const;
  void Remove(const std::string& path);
  // The names of the private files a cache copy is made in that are left
  // in /tmp; a copy made or failed leaves none.
  std::vector<std::string> StrayCacheTemporaries() const;
  // No proxy files and an empty /tmp again, the logs forgotten: for an Env
  // used again and again (a fuzz target keeps one).
  void Clear();

  std::vector<LogLine> logs;
  // Looks at the change watch's readiness (EpollReady) so far.
  int epoll_waits = 0;

  // Returns an errno to fail an operation with, or 0 to let it run. path is
  // the system path (for descriptor operations, the path it was opened as).
  std::function<int(Op, const std::string& path)> fault;
  // Each read returns at most this many bytes, as a pipe or a slow device may.
  size_t max_read = SIZE_MAX;
  // The system paths whose files HasAccessAcl says carry an access ACL,
  // besides any the file system reports.
  std::set<std::string> access_acls;
  // The effective uid the core sees; the process's own when unset.
  std::optional<uid_t> euid;
  // The effective gid, the supplementary groups and the effective
  // capabilities the core sees; the process's own when unset.
  std::optional<gid_t> egid;
  std::optional<std::vector<gid_t>> supplementary_groups;
  std::optional<uint64_t> capabilities;
  // How often the core asked for any of these or the euid.
  int identity_asked = 0;
  // The group database the core sees, by name: none unless a test adds
  // them, so that what the machine has installed does not matter.
  std::map<std::string, gid_t> groups;

  std::function<Result<AddrList>(const char* host, const addrinfo& hints)> resolver;
  std::function<Result<UniqueFd>(int domain, int type, int protocol)> socket;
  std::function<Status(int fd, unsigned long request, void* arg)> ioctl;
  // Datagram calls; the system's own unless a fake kernel takes them over.
  std::function<Status(int fd, const sockaddr* address, socklen_t size)> bind;
  std::function<Status(int fd, sockaddr* address, socklen_t* size)> getsockname;
  std::function<Result<size_t>(int fd, const void* buf, size_t size, int flags)> send;
  std::function<Result<size_t>(int fd, void* buf, size_t size, int flags)> recv;
  std::function<Result<short>(int fd, short events)> poll;

  // The pid and the clock the core sees; the system's own when unset.
  std::optional<pid_t> pid;
  std::function<timespec()> clock;
  // The tick of the file clock, in nanoseconds, of the file system a
  // directory ("/etc", "/tmp") is on: the times of its files read rounded
  // down to it, as a coarse clock or whole seconds would store them.
  std::map<std::string, long long> file_ticks;

  // What a fork does to this process's memory as the child sees it: pages
  // marked wipe-on-fork read as zeros, and the pid changes.
  void SimulateFork();

  // The pages the core has mapped and not unmapped, with the advice given
  // on them.
  struct MappedPages {
    size_t size = 0;
    bool dont_dump = false;
    bool wiped_on_fork = false;
  };
  const std::map<void*, MappedPages>& Mapped() const { return mapped_; }

  // Env
  Result<UniqueFd> Open(const char* path, int flags, mode_t mode) override;
  Result<UniqueFd> MakeTemp(std::string& path_template, int flags) override;
  Result<size_t> Read(int fd, void* buf, size_t size) override;
  Result<size_t> Write(int fd, const void* buf, size_t size) override;
  Status Fsync(int fd) override;
  Status Close(int fd) override;
  Result<struct stat> Stat(const char* path) override;
  Result<struct stat> Fstat(int fd) override;
  Result<bool> HasAccessAcl(int fd) override;
  Result<std::string> AccessAcl(int fd) override;
  Status SetAccessAcl(int fd, const std::string& acl) override;
  Result<struct stat> Lstat(const char* path) override;
  Status Access(const char* path, int mode) override;
  Status Rename(const char* from, const char* to) override;
  Status Unlink(const char* path) override;
  Status Fchmod(int fd, mode_t mode) override;
  Status Fchown(int fd, uid_t uid, gid_t gid) override;
  Status Flock(int fd, int operation) override;
  uid_t Geteuid() override;
  gid_t Getegid() override;
  Result<size_t> Getgroups(gid_t* list, size_t size) override;
  Result<uint64_t> EffectiveCapabilities() override;
  pid_t Getpid() override;
  Result<gid_t> GroupId(const char* name) override;
  timespec Now() override;
  void Log(int priority, const char* text) override;
  Result<AddrList> Resolve(const char* host, const addrinfo& hints) override;
  Result<UniqueFd> Socket(int domain, int type, int protocol) override;
  Status Ioctl(int fd, unsigned long request, void* arg) override;
  Status Bind(int fd, const sockaddr* address, socklen_t size) override;
  Status GetSockName(int fd, sockaddr* address, socklen_t* size) override;
  Result<size_t> Send(int fd, const void* buf, size_t size, int flags) override;
  Result<size_t> Recv(int fd, void* buf, size_t size, int flags) override;
  Result<short> Poll(int fd, short events) override;
  Result<UniqueFd> EpollCreate() override;
  Result<int> EpollReady(int epfd, struct epoll_event* events, int size) override;
  Result<UniqueFd> InotifyInit() override;
  Result<UniqueFd> OpenMountTable() override;
  Result<void*> MapPages(size_t size) override;
  Status UnmapPages(void* address, size_t size) override;
  Status WipeOnFork(void* address, size_t size) override;
  Status DontDump(void* address, size_t size) override;

 private:
  int Fault(Op op, const std::string& path) const { return fault ? fault(op, path) : 0; }
  Result<struct stat> Ticked(Result<struct stat> st, const std::string& path) const;
  std::string PathOf(int fd) const;

  std::map<int, std::string> fd_paths_;
  std::map<void*, MappedPages> mapped_;
};

}  // namespace zantproxy::core::testing
