// The seam between the core and the operating system. Every path, system
// call, log line, name lookup and interface query of the library goes
// through an Env, so the core can run against a temporary directory, a
// capturing log, a table resolver and a fake kernel.
//
// Paths are the system's absolute paths ("/etc/proxy.conf"); an Env may keep
// them somewhere else. Calls that can be interrupted are retried on EINTR.
#pragma once

#include <netdb.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "platform/result.h"

namespace zantproxy::core {

class Env;

// Owns one file descriptor opened through an Env.
class UniqueFd {
 public:
  UniqueFd() = default;
  UniqueFd(Env& env, int fd) : env_(&env), fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : env_(other.env_), fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      Reset();
      env_ = other.env_;
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { Reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int Release() { return std::exchange(fd_, -1); }
  // Closes now and reports the result: a failed close can mean lost data.
  Status Close();

 private:
  void Reset();
  Env* env_ = nullptr;
  int fd_ = -1;
};

// Owns a resolver result list; frees it with the function that made it.
class AddrList {
 public:
  using Deleter = void (*)(addrinfo*);
  AddrList() = default;
  AddrList(addrinfo* head, Deleter deleter) : head_(head), deleter_(deleter) {}
  AddrList(AddrList&& other) noexcept
      : head_(std::exchange(other.head_, nullptr)), deleter_(other.deleter_) {}
  AddrList& operator=(AddrList&& other) noexcept {
    if (this != &other) {
      Reset();
      head_ = std::exchange(other.head_, nullptr);
      deleter_ = other.deleter_;
    }
    return *this;
  }
  AddrList(const AddrList&) = delete;
  AddrList& operator=(const AddrList&) = delete;
  ~AddrList() { Reset(); }

  const addrinfo* head() const { return head_; }

 private:
  void Reset() {
    if (head_ != nullptr && deleter_ != nullptr) deleter_(head_);
    head_ = nullptr;
  }
  addrinfo* head_ = nullptr;
  Deleter deleter_ = nullptr;
};

class Env {
 public:
  virtual ~Env() = default;

  // The Env of the running system, with the fixed paths. Stateless, and
  // never destroyed, so that an exit handler or a late thread may use it.
  static Env& Default();

  // Files.
  virtual Result<UniqueFd> Open(const char* path, int flags, mode_t mode = 0) = 0;
  // Creates a private file from a template ending in "XXXXXX" (mkostemp);
  // on success the template holds the name made.
  virtual Result<UniqueFd> MakeTemp(std::string& path_template, int flags) = 0;
  // One read or write; may be short. Zero from Read is end of file.
  virtual Result<size_t> Read(int fd, void* buf, size_t size) = 0;
  virtual Result<size_t> Write(int fd, const void* buf, size_t size) = 0;
  virtual Status Fsync(int fd) = 0;
  virtual Status Close(int fd) = 0;
  virtual Result<struct stat> Stat(const char* path) = 0;
  virtual Result<struct stat> Fstat(int fd) = 0;
  // Whether the file open at fd carries an access ACL (one with entries
  // beyond its mode bits); false where its file system keeps none.
  virtual Result<bool> HasAccessAcl(int fd) = 0;
  // That ACL as the kernel stores it, to be given to another file; empty
  // when there is none.
  virtual Result<std::string> AccessAcl(int fd) = 0;
  virtual Status SetAccessAcl(int fd, const std::string& acl) = 0;
  // Of the path itself, a symbolic link not followed.
  virtual Result<struct stat> Lstat(const char* path) = 0;
  virtual Status Access(const char* path, int mode) = 0;
  virtual Status Rename(const char* from, const char* to) = 0;
  virtual Status Unlink(const char* path) = 0;
  // The text of the symbolic link at path, whole; EINVAL when it is none.
  virtual Result<std::string> Readlink(const char* path) = 0;
  virtual Status Fchmod(int fd, mode_t mode) = 0;
  // Sets the modification time only (futimens).
  virtual Status SetModifiedTime(int fd, const timespec& mtime) = 0;
  virtual Status Fchown(int fd, uid_t uid, gid_t gid) = 0;
  virtual Status Flock(int fd, int operation) = 0;
  virtual uid_t Geteuid() = 0;
  virtual gid_t Getegid() = 0;
  // The supplementary groups into groups (getgroups); their number. EINVAL
  // when they do not fit; a size of 0 only counts them.
  virtual Result<size_t> Getgroups(gid_t* groups, size_t size) = 0;
  // The effective capability set (capget), bit n for capability n.
  virtual Result<uint64_t> EffectiveCapabilities() = 0;
  virtual pid_t Getpid() = 0;
  // The id of the group of that name in the system's group database; ENOENT
  // when there is none.
  virtual Result<gid_t> GroupId(const char* name) = 0;
  // CLOCK_REALTIME, the clock file times are taken from.
  virtual timespec Now() = 0;

  // The system log; the library never opens it itself.
  virtual void Log(int priority, const char* text) = 0;

  // Name resolution; the error is the resolver's EAI_* code.
  virtual Result<AddrList> Resolve(const char* host, const addrinfo& hints) = 0;

  // Kernel interface queries.
  virtual Result<UniqueFd> Socket(int domain, int type, int protocol) = 0;
  virtual Status Ioctl(int fd, unsigned long request, void* arg) = 0;
  // Datagram sockets: the netlink subscription and its dumps. Recv returns
  // the datagram's whole length under MSG_TRUNC, which may exceed size.
  virtual Status Bind(int fd, const sockaddr* address, socklen_t size) = 0;
  virtual Status GetSockName(int fd, sockaddr* address, socklen_t* size) = 0;
  virtual Result<size_t> Send(int fd, const void* buf, size_t size, int flags) = 0;
  virtual Result<size_t> Recv(int fd, void* buf, size_t size, int flags) = 0;
  // The events of fd that are ready now (poll without waiting); reads and
  // clears nothing.
  virtual Result<short> Poll(int fd, short events) = 0;

  // The change watch (platform/change_watch.h).
  virtual Result<UniqueFd> EpollCreate() = 0;
  // epoll_ctl with one event word and its data.
  virtual Status EpollControl(int epfd, int op, int fd, uint32_t events, uint64_t data) = 0;
  // The events ready now, at most size of them, without waiting.
  virtual Result<int> EpollReady(int epfd, struct epoll_event* events, int size) = 0;
  // A non-blocking, close-on-exec inotify instance, and a watch on path.
  virtual Result<UniqueFd> InotifyInit() = 0;
  virtual Result<int> InotifyAddWatch(int fd, const char* path, uint32_t mask) = 0;
  // A close-on-exec pair of connected local datagram sockets.
  virtual Status SocketPair(UniqueFd& a, UniqueFd& b) = 0;
  // Sends the descriptors in one datagram (SCM_RIGHTS), where they stay in
  // flight until it is read.
  virtual Status SendDescriptors(int fd, const int* fds, size_t count) = 0;
  // Copies of the descriptors in the first datagram queued on fd, which
  // stays queued (MSG_PEEK), close-on-exec; their number.
  virtual Result<size_t> PeekDescriptors(int fd, int* fds, size_t count) = 0;
  // The calling thread's mount table (/proc/thread-self/mountinfo), whose
  // poll tells of a mount or unmount; never under another root. Its inode
  // is the thread's own: no other thread's table has it.
  virtual Result<UniqueFd> OpenMountTable() = 0;
  // The network namespace of a socket (SIOCGSKNS) and of the calling
  // thread (/proc/thread-self/ns/net, never under another root), as the
  // stat of their nsfs files: device and inode tell one from another.
  virtual Result<struct stat> NetNamespaceOf(int socket) = 0;
  virtual Result<struct stat> ThreadNetNamespace() = 0;
  // Bytes from the kernel's random source.
  virtual Status Random(void* buf, size_t size) = 0;

  // Private, zero-filled pages outside the heap, for state that outlives a
  // call; the size is rounded up to whole pages.
  virtual Result<void*> MapPages(size_t size) = 0;
  virtual Status UnmapPages(void* address, size_t size) = 0;
  // Marks mapped pages to read as zeros in a forked child (MADV_WIPEONFORK).
  virtual Status WipeOnFork(void* address, size_t size) = 0;
  // Leaves mapped pages out of core dumps (MADV_DONTDUMP).
  virtual Status DontDump(void* address, size_t size) = 0;
};

// Writes all of data, retrying short writes.
Status WriteAll(Env& env, int fd, const void* data, size_t size);

}  // namespace zantproxy::core
