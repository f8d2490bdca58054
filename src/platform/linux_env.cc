/*
 * Carries out Env calls with Linux system and libc calls and turns their outcome into a Status or
 * Result. Calls that a signal may interrupt go through RetryEintr where repeating them is right,
 * and failures are mostly taken from errno straight after the call, before anything else can
 * change it. New descriptors come back as UniqueFd objects tied to this Env, so their close
 * returns to it; PeekDescriptors hands out plain numbers instead. LinuxEnv has no fields and is
 * reached through Env::Default. The UniqueFd methods and WriteAll at the end work on whichever Env
 * they are given, wrappers included.
 */
#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/env.h"
#include "platform/no_destructor.h"

namespace zantproxy::core {
namespace {

// The attribute's value is the kernel's binary form of the ACL; the methods below pass its bytes
// along without parsing them.
constexpr char kAccessAclName[] = "system.posix_acl_access";

// Repeats the call while it fails with EINTR and returns the first other result, with errno still
// as that call left it. It fits calls that report failure as a negative value through errno, not
// those that return the error code itself.
template <class F>
auto RetryEintr(F call) {
  for (;;) {
    auto r = call();
    if (r >= 0 || errno != EINTR) return r;
  }
}

// The one-byte message that carries descriptors between the two ends of a
// socket pair, with room for the most that are ever passed at once; it
// points into itself, so it stays where it was made.
struct DescriptorMessage {
  // The control buffer is sized from this, and SendDescriptors refuses more, so its copy cannot
  // run past the buffer.
  static constexpr size_t kMost = 8;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMost)] = {};
  char byte = 0;
  iovec iov{&byte, 1};
  msghdr msg{};

  DescriptorMessage() {
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
  }
  // A copy would carry pointers to the byte, iovec and control buffer of the original.
  DescriptorMessage(const DescriptorMessage&) = delete;
  DescriptorMessage& operator=(const DescriptorMessage&) = delete;
};

class LinuxEnv final : public Env {
 public:
  Result<UniqueFd> Open(const char* path, int flags, mode_t mode) override {
    // The flags go in as given, so close-on-exec is for the caller to ask for, unlike in Socket,
    // which adds it.
    int fd = RetryEintr([&] { return ::open(path, flags, mode); });
    if (fd < 0) return Status::FromErrno();
    return UniqueFd(*this, fd);
  }

  // mkostemp replaces the trailing XXXXXX inside the caller's string, so after success
  // path_template holds the name of the file created.
  Result<UniqueFd> MakeTemp(std::string& path_template, int flags) override {
    int fd = ::mkostemp(path_template.data(), flags);
    if (fd < 0) return Status::FromErrno();
    return UniqueFd(*this, fd);
  }

  // May return fewer bytes than asked; zero for a nonzero size means end of file.
  Result<size_t> Read(int fd, void* buf, size_t size) override {
    ssize_t n = RetryEintr([&] { return ::read(fd, buf, size); });
    if (n < 0) return Status::FromErrno();
    return static_cast<size_t>(n);
  }

  // May take only part of the data; WriteAll is the loop that finishes the job.
  Result<size_t> Write(int fd, const void* buf, size_t size) override {
    ssize_t n = RetryEintr([&] { return ::write(fd, buf, size); });
    if (n < 0) return Status::FromErrno();
    return static_cast<size_t>(n);
  }

  Status Fsync(int fd) override {
    return RetryEintr([&] { return ::fsync(fd); }) == 0 ? Status() : Status::FromErrno();
  }

  // Not retried: on Linux the descriptor is gone even when close reports EINTR.
  Status Close(int fd) override {
    return ::close(fd) == 0 || errno == EINTR ? Status() : Status::FromErrno();
  }

  Result<struct stat> Stat(const char* path) override {
    struct stat st;
    if (::stat(path, &st) != 0) return Status::FromErrno();
    return st;
  }

  Result<struct stat> Fstat(int fd) override {
    struct stat st;
    if (::fstat(fd, &st) != 0) return Status::FromErrno();
    return st;
  }

  // The kernel stores no attribute for an ACL that the mode bits say whole.
  // Having none is an answer, not a failure: errno is left as it was.
  Result<bool> HasAccessAcl(int fd) override {
    const int before = errno;
    // A size of zero asks only for the length of the value, so no buffer is needed to learn that
    // it exists.
    if (::fgetxattr(fd, kAccessAclName, nullptr, 0) >= 0) return true;
    if (errno != ENODATA && errno != EOPNOTSUPP) return Status::FromErrno();
    errno = before;
    return false;
  }

  Result<std::string> AccessAcl(int fd) override {
    const int before = errno;
    // An ACL set anew between the size and the read may have grown.
    for (int attempt = 0; attempt < 3; ++attempt) {
      ssize_t size = ::fgetxattr(fd, kAccessAclName, nullptr, 0);
      if (size < 0 && errno != ENODATA && errno != EOPNOTSUPP) return Status::FromErrno();
      // No ACL, or a filesystem without them, gives an empty string and not an error, with errno
      // put back as in HasAccessAcl.
      if (size <= 0) {
        errno = before;
        return std::string();
      }
      std::string acl(static_cast<size_t>(size), '\0');
      ssize_t n = ::fgetxattr(fd, kAccessAclName, acl.data(), acl.size());
      if (n >= 0) {
        // The ACL may also have shrunk since its size was read; the surplus zero bytes must not be
        // taken for part of it.
        acl.resize(static_cast<size_t>(n));
        return acl;
      }
      if (errno != ERANGE) return Status::FromErrno();
    }
    // Reached when the value outgrew its buffer on all three attempts.
    return Status::Error(ERANGE);
  }

  Status SetAccessAcl(int fd, const std::string& acl) override {
    return ::fsetxattr(fd, kAccessAclName, acl.data(), acl.size(), 0) == 0 ? Status()
                                                                           : Status::FromErrno();
  }

  // Describes a symbolic link itself, where Stat follows it.
  Result<struct stat> Lstat(const char* path) override {
    struct stat st;
    if (::lstat(path, &st) != 0) return Status::FromErrno();
    return st;
  }

  // The kernel judges this by the real user and group ids, not by the effective ones that Geteuid
  // and Getegid return.
  Status Access(const char* path, int mode) override {
    return ::access(path, mode) == 0 ? Status() : Status::FromErrno();
  }

  Status Rename(const char* from, const char* to) override {
    return ::rename(from, to) == 0 ? Status() : Status::FromErrno();
  }

  Status Unlink(const char* path) override {
    return ::unlink(path) == 0 ? Status() : Status::FromErrno();
  }

  Result<std::string> Readlink(const char* path) override {
    // readlink neither terminates the text nor reports that it was cut, so the buffer doubles
    // until some room is left over: 256, 512 and so on up to 4096, which is PATH_MAX on Linux. A
    // text that fills even that gives ENAMETOOLONG.
    std::string text(256, '\0');
    for (;;) {
      ssize_t n = ::readlink(path, text.data(), text.size());
      if (n < 0) return Status::FromErrno();
      // A full buffer may be a text cut short.
      if (static_cast<size_t>(n) < text.size()) {
        text.resize(static_cast<size_t>(n));
        return text;
      }
      if (text.size() >= PATH_MAX) return Status::Error(ENAMETOOLONG);
      text.resize(text.size() * 2);
    }
  }

  Status Fchmod(int fd, mode_t mode) override {
    return ::fchmod(fd, mode) == 0 ? Status() : Status::FromErrno();
  }

  Status Fchown(int fd, uid_t uid, gid_t gid) override {
    return ::fchown(fd, uid, gid) == 0 ? Status() : Status::FromErrno();
  }

  Status Flock(int fd, int operation) override {
    return RetryEintr([&] { return ::flock(fd, operation); }) == 0 ? Status() : Status::FromErrno();
  }

  uid_t Geteuid() override { return ::geteuid(); }

  gid_t Getegid() override { return ::getegid(); }

  Result<size_t> Getgroups(gid_t* groups, size_t size) override {
    // A larger size would not survive the cast to int. With size zero, getgroups writes nothing
    // and returns the number of groups.
    if (size > static_cast<size_t>(INT_MAX)) size = INT_MAX;
    int n = ::getgroups(static_cast<int>(size), groups);
    if (n < 0) return Status::FromErrno();
    return static_cast<size_t>(n);
  }

  // Through the system call itself: libc has no wrapper for it.
  Result<uint64_t> EffectiveCapabilities() override {
    // Version 3 of the interface reports 64 capabilities as two 32-bit words, so data needs two
    // elements; pid 0 means the calling thread.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0) return Status::FromErrno();
    // The second word holds capabilities 32 and up: number 33 is bit 1 of data[1] and becomes bit
    // 33 of the result. The cast comes before the shift because shifting a 32-bit value by 32 is
    // undefined.
    return static_cast<uint64_t>(data[0].effective) | static_cast<uint64_t>(data[1].effective)
                                                          << 32;
  }

  pid_t Getpid() override { return ::getpid(); }

  Result<gid_t> GroupId(const char* name) override {
    // A group with many members needs more than the suggested size.
    constexpr size_t kMaxBuffer = size_t{1} << 20;
    long hint = ::sysconf(_SC_GETGR_R_SIZE_MAX);
    // sysconf returns -1 when it has no suggestion; the buffer then starts at 1024 bytes and can
    // double ten times to reach the 1 MiB limit.
    std::vector<char> buf(hint > 0 ? static_cast<size_t>(hint) : 1024);
    for (;;) {
      group entry{};
      group* found = nullptr;
      // Returns its error code directly, so errno is not consulted and RetryEintr would not work
      // here.
      int rc = ::getgrnam_r(name, &entry, buf.data(), buf.size(), &found);
      if (rc == EINTR) continue;
      if (rc == ERANGE && buf.size() < kMaxBuffer) {
        buf.resize(buf.size() * 2);
        continue;
      }
      if (rc != 0) return Status::Error(rc);
      // An unknown name is reported as success with no entry, which becomes ENOENT here.
      if (found == nullptr) return Status::Error(ENOENT);
      return found->gr_gid;
    }
  }

  timespec Now() override {
    timespec now{};
    (void)::clock_gettime(CLOCK_REALTIME, &now);
    return now;
  }

  // The fixed format keeps percent signs in text from being read as conversions.
  void Log(int priority, const char* text) override { ::syslog(priority, "%s", text); }

  Result<AddrList> Resolve(const char* host, const addrinfo& hints) override {
    addrinfo* head = nullptr;
    int rc = ::getaddrinfo(host, nullptr, &hints, &head);
    // This is a getaddrinfo code of the EAI_ family, not an errno value, so the caller has to read
    // this Status differently from the others.
    if (rc != 0) return Status::Error(rc);
    return AddrList(head, ::freeaddrinfo);
  }

  Result<UniqueFd> Socket(int domain, int type, int protocol) override {
    // Setting close-on-exec in the same call leaves no moment in which another thread could fork
    // and exec with the descriptor still inheritable.
    int fd = ::socket(domain, type | SOCK_CLOEXEC, protocol);
    if (fd < 0) return Status::FromErrno();
    return UniqueFd(*this, fd);
  }

  Status Ioctl(int fd, unsigned long request, void* arg) override {
    return ::ioctl(fd, request, arg) == 0 ? Status() : Status::FromErrno();
  }

  Status Bind(int fd, const sockaddr* address, socklen_t size) override {
    return ::bind(fd, address, size) == 0 ? Status() : Status::FromErrno();
  }

  Status GetSockName(int fd, sockaddr* address, socklen_t* size) override {
    return ::getsockname(fd, address, size) == 0 ? Status() : Status::FromErrno();
  }

  Result<size_t> Send(int fd, const void* buf, size_t size, int flags) override {
    ssize_t n = RetryEintr([&] { return ::send(fd, buf, size, flags); });
    if (n < 0) return Status::FromErrno();
    return static_cast<size_t>(n);
  }

  Result<size_t> Recv(int fd, void* buf, size_t size, int flags) override {
    ssize_t n = RetryEintr([&] { return ::recv(fd, buf, size, flags); });
    if (n < 0) return Status::FromErrno();
    return static_cast<size_t>(n);
  }

  Result<short> Poll(int fd, short events) override {
    pollfd p{fd, events, 0};
    // The zero timeout makes this a check that does not wait; with nothing ready the result is 0.
    // Errors and hang-ups can show up in revents without being asked for.
    int n = RetryEintr([&] { return ::poll(&p, 1, 0); });
    if (n < 0) return Status::FromErrno();
    return p.revents;
  }

  Status SetModifiedTime(int fd, const timespec& mtime) override {
    // The access time comes first in the array and is left as it is.
    const timespec times[2] = {{0, UTIME_OMIT}, mtime};
    return ::futimens(fd, times) == 0 ? Status() : Status::FromErrno();
  }

  Result<UniqueFd> EpollCreate() override {
    int fd = ::epoll_create1(EPOLL_CLOEXEC);
    if (fd < 0) return Status::FromErrno();
    return UniqueFd(*this, fd);
  }

  Status EpollControl(int epfd, int op, int fd, uint32_t events, uint64_t data) override {
    epoll_event ev{};
    ev.events = events;
    // The kernel hands this value back unchanged with each event that EpollReady returns for fd.
    ev.data.u64 = data;
    return ::epoll_ctl(epfd, op, fd, &ev) == 0 ? Status() : Status::FromErrno();
  }

  Result<int> EpollReady(int epfd, struct epoll_event* events, int size) override {
    int n = RetryEintr([&] { return ::epoll_wait(epfd, events, size, 0); });
    if (n < 0) return Status::FromErrno();
    return n;
  }

  Result<UniqueFd> InotifyInit() override {
    int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return Status::FromErrno();
    return UniqueFd(*this, fd);
  }

  Result<int> InotifyAddWatch(int fd, const char* path, uint32_t mask) override {
    int wd = ::inotify_add_watch(fd, path, mask);
    if (wd < 0) return Status::FromErrno();
    return wd;
  }

  Status SocketPair(UniqueFd& a, UniqueFd& b) override {
    int fds[2];
    // Datagram sockets keep message boundaries, so the one-byte messages of SendDescriptors are
    // received one at a time.
    if (::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, fds) != 0) return Status::FromErrno();
    a = UniqueFd(*this, fds[0]);
    b = UniqueFd(*this, fds[1]);
    return Status();
  }

  Status SendDescriptors(int fd, const int* fds, size_t count) override {
    if (count == 0 || count > DescriptorMessage::kMost) return Status::Error(EINVAL);
    DescriptorMessage m;
    // Covers only the part in use, so the zeroed rest is not parsed as another header. With three
    // descriptors on a 64-bit system, the space is 32 bytes and cmsg_len, which leaves out the
    // padding, is 28.
    m.msg.msg_controllen = CMSG_SPACE(sizeof(int) * count);
    cmsghdr* c = CMSG_FIRSTHDR(&m.msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int) * count);
    std::memcpy(CMSG_DATA(c), fds, sizeof(int) * count);
    ssize_t n = RetryEintr([&] { return ::sendmsg(fd, &m.msg, MSG_DONTWAIT | MSG_NOSIGNAL); });
    return n == 1 ? Status() : Status::FromErrno();
  }

  // Peeking leaves the message queued, yet gives this process new descriptors at each call. On
  // success the caller owns the first returned count of entries in fds.
  Result<size_t> PeekDescriptors(int fd, int* fds, size_t count) override {
    DescriptorMessage m;
    ssize_t n = RetryEintr(
        [&] { return ::recvmsg(fd, &m.msg, MSG_PEEK | MSG_DONTWAIT | MSG_CMSG_CLOEXEC); });
    if (n < 0) return Status::FromErrno();
    size_t got = 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&m.msg); c != nullptr; c = CMSG_NXTHDR(&m.msg, c)) {
      if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
      // Undoes the sender's length: on a 64-bit system (28 - 16) / 4 gives three descriptors.
      const size_t in = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (size_t i = 0; i < in; ++i) {
        int one;
        std::memcpy(&one, CMSG_DATA(c) + i * sizeof(int), sizeof one);
        // Descriptors beyond the caller's room are already open in this process, so they are
        // closed here or they would leak.
        if (got < count)
          fds[got++] = one;
        else
          ::close(one);
      }
    }
    // The control data did not fit, so the set is incomplete. The ones stored so far are closed,
    // and the numbers left in fds must not be used.
    if ((m.msg.msg_flags & MSG_CTRUNC) != 0) {
      for (size_t i = 0; i < got; ++i) ::close(fds[i]);
      return Status::Error(EMSGSIZE);
    }
    return got;
  }

  Result<UniqueFd> OpenMountTable() override {
    int fd =
        RetryEintr([&] { return ::open("/proc/thread-self/mountinfo", O_RDONLY | O_CLOEXEC); });
    if (fd < 0) return Status::FromErrno();
    return UniqueFd(*this, fd);
  }

  Result<struct stat> NetNamespaceOf(int socket) override {
    // The ioctl opens a new descriptor for the socket's network namespace. Device and inode of its
    // stat identify the namespace and can be compared with those from ThreadNetNamespace.
    int ns = ::ioctl(socket, SIOCGSKNS);
    if (ns < 0) return Status::FromErrno();
    struct stat st;
    const bool ok = ::fstat(ns, &st) == 0;
    // Saved first because close may overwrite errno.
    const int err = errno;
    ::close(ns);
    if (!ok) return Status::Error(err);
    return st;
  }

  Result<struct stat> ThreadNetNamespace() override {
    struct stat st;
    if (::stat("/proc/thread-self/ns/net", &st) != 0) return Status::FromErrno();
    return st;
  }

  Status Random(void* buf, size_t size) override {
    ssize_t n = RetryEintr([&] { return ::getrandom(buf, size, 0); });
    // A short count is a failure too, reported as EIO because errno says nothing about it.
    return n == static_cast<ssize_t>(size) ? Status() : Status::Error(n < 0 ? errno : EIO);
  }

  Result<void*> MapPages(size_t size) override {
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return Status::FromErrno();
    return p;
  }

  Status UnmapPages(void* address, size_t size) override {
    return ::munmap(address, size) == 0 ? Status() : Status::FromErrno();
  }

  Status WipeOnFork(void* address, size_t size) override {
#ifdef MADV_WIPEONFORK
    return ::madvise(address, size, MADV_WIPEONFORK) == 0 ? Status() : Status::FromErrno();
#else
    (void)address;
    (void)size;
    // Built without the constant, this gives the answer of a kernel that does not know the advice,
    // so callers need handle only one case.
    return Status::Error(EINVAL);
#endif
  }

  Status DontDump(void* address, size_t size) override {
    return ::madvise(address, size, MADV_DONTDUMP) == 0 ? Status() : Status::FromErrno();
  }
};

}  // namespace

// The static is built once, at the first call, even when threads race for it. It is not destroyed
// at exit, so descriptors that refer to it can still be closed then.
Env& Env::Default() {
  static NoDestructor<LinuxEnv> env;
  return env.get();
}

Status UniqueFd::Close() {
  if (fd_ < 0) return Status();
  // The number is forgotten before the close, whatever its outcome: a second Close or a Reset does
  // nothing and cannot hit a descriptor that has since reused the number.
  return env_->Close(std::exchange(fd_, -1));
}

void UniqueFd::Reset() {
  if (fd_ >= 0) (void)env_->Close(std::exchange(fd_, -1));
}

// Writes until nothing is left: if Write takes 4 of 10 bytes, the next call starts at byte 4 with
// 6 to go. On failure, part of the data may already be written.
Status WriteAll(Env& env, int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    auto n = env.Write(fd, p, size);
    if (!n.ok()) return n.status();
    // Without this, a Write that keeps taking nothing would loop forever.
    if (*n == 0) return Status::Error(EIO);
    p += *n;
    size -= *n;
  }
  return Status();
}

}  // namespace zantproxy::core
