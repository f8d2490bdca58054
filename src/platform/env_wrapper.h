// An Env that hands every call to another one. Derive from it to change a
// few calls (move paths, inject faults) and keep the rest as the target
// does them.
#pragma once

#include <string>

#include "platform/env.h"

namespace zantproxy::core {

// Passes calls through to the target Env and changes just one thing on the way: who owns a new
// descriptor. Calls that return a UniqueFd go through Adopt, and SocketPair does the same by hand,
// so that the descriptor is tied to this wrapper and its close arrives at Close here, or at a
// derived class's override of it. The other calls return the target's result untouched. Descriptor
// numbers mean the same on both sides, so they need no translation. Calls that the target makes on
// itself do not come back through the wrapper.
class EnvWrapper : public Env {
 public:
  // Keeps a reference and takes no ownership: the target has to outlive the wrapper, and the
  // wrapper has to outlive the descriptors it adopted, since they close through it.
  explicit EnvWrapper(Env& target) : target_(target) {}
  Env& target() const { return target_; }

  Result<UniqueFd> Open(const char* path, int flags, mode_t mode) override {
    return Adopt(target_.Open(path, flags, mode));
  }
  // The template is passed on by reference, so the name that the target writes into it reaches the
  // caller.
  Result<UniqueFd> MakeTemp(std::string& path_template, int flags) override {
    return Adopt(target_.MakeTemp(path_template, flags));
  }
  Result<size_t> Read(int fd, void* buf, size_t size) override {
    return target_.Read(fd, buf, size);
  }
  Result<size_t> Write(int fd, const void* buf, size_t size) override {
    return target_.Write(fd, buf, size);
  }
  Status Fsync(int fd) override { return target_.Fsync(fd); }
  Status Close(int fd) override { return target_.Close(fd); }
  Result<struct stat> Stat(const char* path) override { return target_.Stat(path); }
  Result<struct stat> Fstat(int fd) override { return target_.Fstat(fd); }
  Result<bool> HasAccessAcl(int fd) override { return target_.HasAccessAcl(fd); }
  Result<std::string> AccessAcl(int fd) override { return target_.AccessAcl(fd); }
  Status SetAccessAcl(int fd, const std::string& acl) override {
    return target_.SetAccessAcl(fd, acl);
  }
  Result<struct stat> Lstat(const char* path) override { return target_.Lstat(path); }
  Status Access(const char* path, int mode) override { return target_.Access(path, mode); }
  Status Rename(const char* from, const char* to) override { return target_.Rename(from, to); }
  Status Unlink(const char* path) override { return target_.Unlink(path); }
  Result<std::string> Readlink(const char* path) override { return target_.Readlink(path); }
  Status Fchmod(int fd, mode_t mode) override { return target_.Fchmod(fd, mode); }
  Status SetModifiedTime(int fd, const timespec& mtime) override {
    return target_.SetModifiedTime(fd, mtime);
  }
  Status Fchown(int fd, uid_t uid, gid_t gid) override { return target_.Fchown(fd, uid, gid); }
  Status Flock(int fd, int operation) override { return target_.Flock(fd, operation); }
  uid_t Geteuid() override { return target_.Geteuid(); }
  gid_t Getegid() override { return target_.Getegid(); }
  Result<size_t> Getgroups(gid_t* groups, size_t size) override {
    return target_.Getgroups(groups, size);
  }
  Result<uint64_t> EffectiveCapabilities() override { return target_.EffectiveCapabilities(); }
  pid_t Getpid() override { return target_.Getpid(); }
  Result<gid_t> GroupId(const char* name) override { return target_.GroupId(name); }
  timespec Now() override { return target_.Now(); }
  void Log(int priority, const char* text) override { target_.Log(priority, text); }
  Result<AddrList> Resolve(const char* host, const addrinfo& hints) override {
    return target_.Resolve(host, hints);
  }
  Result<UniqueFd> Socket(int domain, int type, int protocol) override {
    return Adopt(target_.Socket(domain, type, protocol));
  }
  Status Ioctl(int fd, unsigned long request, void* arg) override {
    return target_.Ioctl(fd, request, arg);
  }
  Status Bind(int fd, const sockaddr* address, socklen_t size) override {
    return target_.Bind(fd, address, size);
  }
  // size is both input and output; the pointer goes on as it is, so the target's update lands in
  // the caller's variable.
  Status GetSockName(int fd, sockaddr* address, socklen_t* size) override {
    return target_.GetSockName(fd, address, size);
  }
  Result<size_t> Send(int fd, const void* buf, size_t size, int flags) override {
    return target_.Send(fd, buf, size, flags);
  }
  Result<size_t> Recv(int fd, void* buf, size_t size, int flags) override {
    return target_.Recv(fd, buf, size, flags);
  }
  Result<short> Poll(int fd, short events) override { return target_.Poll(fd, events); }
  Result<UniqueFd> EpollCreate() override { return Adopt(target_.EpollCreate()); }
  Status EpollControl(int epfd, int op, int fd, uint32_t events, uint64_t data) override {
    return target_.EpollControl(epfd, op, fd, events, data);
  }
  Result<int> EpollReady(int epfd, struct epoll_event* events, int size) override {
    return target_.EpollReady(epfd, events, size);
  }
  Result<UniqueFd> InotifyInit() override { return Adopt(target_.InotifyInit()); }
  Result<int> InotifyAddWatch(int fd, const char* path, uint32_t mask) override {
    return target_.InotifyAddWatch(fd, path, mask);
  }
  Status SocketPair(UniqueFd& a, UniqueFd& b) override {
    // The target fills two locals first, so a failure returns before a and b are touched.
    UniqueFd ta, tb;
    Status st = target_.SocketPair(ta, tb);
    if (!st.ok()) return st;
    // Release takes the number away from the target's object, so that one owner is left to close
    // it. Without the new owner, the close would go straight to the target and skip an override of
    // Close in a derived class.
    a = UniqueFd(*this, ta.Release());
    b = UniqueFd(*this, tb.Release());
    return st;
  }
  Status SendDescriptors(int fd, const int* fds, size_t count) override {
    return target_.SendDescriptors(fd, fds, count);
  }
  // The descriptors arrive as plain numbers with no owner attached, so there is nothing to adopt;
  // closing them is up to the caller.
  Result<size_t> PeekDescriptors(int fd, int* fds, size_t count) override {
    return target_.PeekDescriptors(fd, fds, count);
  }
  Result<UniqueFd> OpenMountTable() override { return Adopt(target_.OpenMountTable()); }
  Status Random(void* buf, size_t size) override { return target_.Random(buf, size); }
  Result<struct stat> NetNamespaceOf(int socket) override { return target_.NetNamespaceOf(socket); }
  Result<struct stat> ThreadNetNamespace() override { return target_.ThreadNetNamespace(); }
  Result<void*> MapPages(size_t size) override { return target_.MapPages(size); }
  Status UnmapPages(void* address, size_t size) override {
    return target_.UnmapPages(address, size);
  }
  Status WipeOnFork(void* address, size_t size) override {
    return target_.WipeOnFork(address, size);
  }
  Status DontDump(void* address, size_t size) override { return target_.DontDump(address, size); }

 protected:
  // A descriptor the target opened, owned through this Env, so that its
  // close comes back here as well.
  Result<UniqueFd> Adopt(Result<UniqueFd> fd) {
    // A failed result holds no descriptor to release, so it goes back as it came, with its status.
    if (!fd.ok()) return fd;
    // Here *this is the full object, so a derived class that overrides Close sees the close of
    // descriptors opened by the inherited methods as well.
    return UniqueFd(*this, fd->Release());
  }

 private:
  Env& target_;
};

}  // namespace zantproxy::core
