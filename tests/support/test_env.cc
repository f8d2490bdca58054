/*
 * Gives tests an Env over a new temporary root, in which calls can be made to fail and answers
 * replaced. Overrides with a fault point ask Fault first and return its nonzero errno without
 * making the real call; Close alone makes it all the same. fd_paths_ ties descriptors to the
 * system paths they were opened by, so that calls taking only a descriptor can be matched by path.
 * Network, clock and identity calls answer from members the test may replace, and mapped_ records
 * pages for SimulateFork.
 */
#include "test_env.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "conf/paths.h"

namespace zantproxy::core::testing {

namespace fs = std::filesystem;

namespace {

// An unset or empty TMPDIR gives /tmp. mkdtemp writes the name it made over the X's in root's own
// buffer, so root is the real path from then on.
std::string MakeRoot() {
  const char* base = std::getenv("TMPDIR");
  std::string root =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/zantproxy-unit.XXXXXX";
  if (::mkdtemp(root.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  fs::create_directories(root + "/etc");
  fs::create_directories(root + "/tmp");
  fs::permissions(root + "/tmp", fs::perms::all | fs::perms::sticky_bit);
  return root;
}

}  // namespace

TestEnv::TestEnv() : RootedEnv(Env::Default(), MakeRoot()) {
  // Until a test replaces it, no name resolves and nothing is looked up.
  resolver = [](const char*, const addrinfo&) -> Result<AddrList> {
    return Status::Error(EAI_NONAME);
  };
  // The descriptor is real but no socket, so the kernel would answer ENOTSOCK to a bind or send on
  // it; a test that wants traffic replaces this.
  socket = [this](int, int, int) -> Result<UniqueFd> {
    int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Status::FromErrno();
    return UniqueFd(*this, fd);
  };
  ioctl = [](int, unsigned long, void*) { return Status::Error(ENODEV); };
  // The RootedEnv:: qualifier matters: a plain Bind would reach TestEnv::Bind, which calls this
  // function again, without end. The same holds for the four below.
  bind = [this](int fd, const sockaddr* address, socklen_t size) {
    return RootedEnv::Bind(fd, address, size);
  };
  getsockname = [this](int fd, sockaddr* address, socklen_t* size) {
    return RootedEnv::GetSockName(fd, address, size);
  };
  send = [this](int fd, const void* buf, size_t size, int flags) {
    return RootedEnv::Send(fd, buf, size, flags);
  };
  recv = [this](int fd, void* buf, size_t size, int flags) {
    return RootedEnv::Recv(fd, buf, size, flags);
  };
  poll = [this](int fd, short events) { return RootedEnv::Poll(fd, events); };
}

TestEnv::~TestEnv() {
  std::error_code ec;
  // Tests may leave read-only or foreign-owned entries behind.
  for (auto& e : fs::recursive_directory_iterator(root(), ec)) {
    std::error_code ignored;
    // The iterator gives a directory before entering it, so the permission added here lets it go
    // in. Links are left out, since changing permissions through one could reach outside the root.
    if (e.is_directory(ignored) && !e.is_symlink(ignored))
      fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::remove_all(root(), ec);
}

bool TestEnv::Exists(const std::string& path) const {
  struct stat st {};
  return ::lstat(Real(path).c_str(), &st) == 0;
}

void TestEnv::Remove(const std::string& path) {
  std::error_code ec;
  fs::remove_all(Real(path), ec);
}

// Finds files by the template's fixed part, whatever its last six characters became, and returns
// bare names. A missing directory throws, as the iterator is given no error code.
std::vector<std::string> TestEnv::StrayCacheTemporaries() const {
  const fs::path made_in(paths::kCacheTemplate);
  std::string stem = made_in.filename().string();
  stem.resize(stem.size() - 6);  // the template's XXXXXX
  std::vector<std::string> out;
  for (auto& e : fs::directory_iterator(Real(made_in.parent_path())))
    if (e.path().filename().string().rfind(stem, 0) == 0) out.push_back(e.path().filename());
  return out;
}

void TestEnv::Clear() {
  // The three master files go by name, while the cache's directory is emptied of all it holds and
  // itself stays. Replaced functions, identity values and fd_paths_ are not reset.
  for (const char* p : {paths::kMaster, paths::kMasterTemp, paths::kMasterLock}) Remove(p);
  for (auto& e : fs::directory_iterator(Real(fs::path(paths::kCache).parent_path())))
    fs::remove_all(e.path());
  logs.clear();
}

// Empty for a descriptor that did not come through Open or MakeTemp. The path is the one at
// opening: after a Rename, the descriptor is still known by the old name.
std::string TestEnv::PathOf(int fd) const {
  auto it = fd_paths_.find(fd);
  return it == fd_paths_.end() ? std::string() : it->second;
}

Result<UniqueFd> TestEnv::Open(const char* path, int flags, mode_t mode) {
  if (int err = Fault(Op::kOpen, path)) return Status::Error(err);
  auto fd = RootedEnv::Open(path, flags, mode);
  if (fd.ok()) fd_paths_[fd->get()] = path;
  return fd;
}

Result<UniqueFd> TestEnv::MakeTemp(std::string& path_template, int flags) {
  if (int err = Fault(Op::kMakeTemp, path_template)) return Status::Error(err);
  auto fd = RootedEnv::MakeTemp(path_template, flags);
  if (fd.ok()) fd_paths_[fd->get()] = path_template;
  return fd;
}

Result<size_t> TestEnv::Read(int fd, void* buf, size_t size) {
  if (int err = Fault(Op::kRead, PathOf(fd))) return Status::Error(err);
  return RootedEnv::Read(fd, buf, std::min(size, max_read));
}

Result<size_t> TestEnv::Write(int fd, const void* buf, size_t size) {
  if (int err = Fault(Op::kWrite, PathOf(fd))) return Status::Error(err);
  return RootedEnv::Write(fd, buf, size);
}

Status TestEnv::Fsync(int fd) {
  if (int err = Fault(Op::kFsync, PathOf(fd))) return Status::Error(err);
  return RootedEnv::Fsync(fd);
}

// A failed close still closes: the descriptor is gone either way.
Status TestEnv::Close(int fd) {
  // The path is looked up before its entry goes, and the entry goes before the real close: after
  // that, the kernel may give the same number to another open, whose entry would then be lost.
  std::string path = PathOf(fd);
  fd_paths_.erase(fd);
  int err = Fault(Op::kClose, path);
  Status closed = RootedEnv::Close(fd);
  return err != 0 ? Status::Error(err) : closed;
}

Result<struct stat> TestEnv::Ticked(Result<struct stat> st, const std::string& path) const {
  auto tick = file_ticks.find(path.substr(0, path.rfind('/')));
  if (!st.ok() || tick == file_ticks.end()) return st;
  auto round = [tick](timespec& t) {
    long long ns = (t.tv_sec * 1'000'000'000LL + t.tv_nsec) / tick->second * tick->second;
    t = {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
  };
  round(st->st_atim);
  round(st->st_mtim);
  round(st->st_ctim);
  return st;
}

Result<struct stat> TestEnv::Stat(const char* path) {
  if (int err = Fault(Op::kStat, path)) return Status::Error(err);
  return Ticked(RootedEnv::Stat(path), path);
}

Result<struct stat> TestEnv::Fstat(int fd) {
  const std::string path = PathOf(fd);
  if (int err = Fault(Op::kFstat, path)) return Status::Error(err);
  return Ticked(RootedEnv::Fstat(fd), path);
}

Result<std::string> TestEnv::AccessAcl(int fd) {
  if (int err = Fault(Op::kAccessAcl, PathOf(fd))) return Status::Error(err);
  return RootedEnv::AccessAcl(fd);
}

Status TestEnv::SetAccessAcl(int fd, const std::string& acl) {
  if (int err = Fault(Op::kSetAccessAcl, PathOf(fd))) return Status::Error(err);
  return RootedEnv::SetAccessAcl(fd, acl);
}

Result<bool> TestEnv::HasAccessAcl(int fd) {
  const std::string path = PathOf(fd);
  // Shares its fault point with AccessAcl, so one fault can hit both. An entry in access_acls
  // changes only this answer, not the text AccessAcl returns.
  if (int err = Fault(Op::kAccessAcl, path)) return Status::Error(err);
  if (access_acls.count(path) != 0) return true;
  return RootedEnv::HasAccessAcl(fd);
}

Result<struct stat> TestEnv::Lstat(const char* path) {
  if (int err = Fault(Op::kLstat, path)) return Status::Error(err);
  return Ticked(RootedEnv::Lstat(path), path);
}

Status TestEnv::Access(const char* path, int mode) {
  if (int err = Fault(Op::kAccess, path)) return Status::Error(err);
  return RootedEnv::Access(path, mode);
}

Status TestEnv::Rename(const char* from, const char* to) {
  // Matched on the target, not on the source.
  if (int err = Fault(Op::kRename, to)) return Status::Error(err);
  return RootedEnv::Rename(from, to);
}

Status TestEnv::Unlink(const char* path) {
  if (int err = Fault(Op::kUnlink, path)) return Status::Error(err);
  return RootedEnv::Unlink(path);
}

Status TestEnv::Fchmod(int fd, mode_t mode) {
  if (int err = Fault(Op::kFchmod, PathOf(fd))) return Status::Error(err);
  return RootedEnv::Fchmod(fd, mode);
}

Status TestEnv::Fchown(int fd, uid_t uid, gid_t gid) {
  if (int err = Fault(Op::kFchown, PathOf(fd))) return Status::Error(err);
  return RootedEnv::Fchown(fd, uid, gid);
}

Status TestEnv::Flock(int fd, int operation) {
  if (int err = Fault(Op::kFlock, PathOf(fd))) return Status::Error(err);
  return RootedEnv::Flock(fd, operation);
}

uid_t TestEnv::Geteuid() {
  ++identity_asked;
  return euid.value_or(RootedEnv::Geteuid());
}

gid_t TestEnv::Getegid() {
  ++identity_asked;
  return egid.value_or(RootedEnv::Getegid());
}

Result<size_t> TestEnv::Getgroups(gid_t* list, size_t size) {
  ++identity_asked;
  if (!supplementary_groups) return RootedEnv::Getgroups(list, size);
  // As getgroups does: size 0 asks for the count alone and leaves list untouched, and a list too
  // short gets nothing, so three groups with size 2 give EINVAL.
  if (size == 0) return supplementary_groups->size();
  if (size < supplementary_groups->size()) return Status::Error(EINVAL);
  std::copy(supplementary_groups->begin(), supplementary_groups->end(), list);
  return supplementary_groups->size();
}

Result<uint64_t> TestEnv::EffectiveCapabilities() {
  ++identity_asked;
  if (capabilities) return *capabilities;
  return RootedEnv::EffectiveCapabilities();
}

pid_t TestEnv::Getpid() { return pid.value_or(RootedEnv::Getpid()); }

Result<gid_t> TestEnv::GroupId(const char* name) {
  auto it = groups.find(name);
  if (it == groups.end()) return Status::Error(ENOENT);
  return it->second;
}

timespec TestEnv::Now() { return clock ? clock() : RootedEnv::Now(); }

void TestEnv::Log(int priority, const char* text) { logs.push_back({priority, text}); }

Result<AddrList> TestEnv::Resolve(const char* host, const addrinfo& hints) {
  return resolver(host, hints);
}

Result<UniqueFd> TestEnv::Socket(int domain, int type, int protocol) {
  return socket(domain, type, protocol);
}

Status TestEnv::Ioctl(int fd, unsigned long request, void* arg) { return ioctl(fd, request, arg); }

Status TestEnv::Bind(int fd, const sockaddr* address, socklen_t size) {
  return bind(fd, address, size);
}

Status TestEnv::GetSockName(int fd, sockaddr* address, socklen_t* size) {
  return getsockname(fd, address, size);
}

Result<size_t> TestEnv::Send(int fd, const void* buf, size_t size, int flags) {
  return send(fd, buf, size, flags);
}

Result<size_t> TestEnv::Recv(int fd, void* buf, size_t size, int flags) {
  return recv(fd, buf, size, flags);
}

Result<short> TestEnv::Poll(int fd, short events) { return poll(fd, events); }

Result<UniqueFd> TestEnv::EpollCreate() {
  if (int err = Fault(Op::kEpoll, "")) return Status::Error(err);
  return RootedEnv::EpollCreate();
}

Result<int> TestEnv::EpollReady(int epfd, struct epoll_event* events, int size) {
  ++epoll_waits;
  return RootedEnv::EpollReady(epfd, events, size);
}

Result<UniqueFd> TestEnv::InotifyInit() {
  if (int err = Fault(Op::kInotify, "")) return Status::Error(err);
  return RootedEnv::InotifyInit();
}

Result<UniqueFd> TestEnv::OpenMountTable() {
  if (int err = Fault(Op::kMountTable, "")) return Status::Error(err);
  return RootedEnv::OpenMountTable();
}

Result<void*> TestEnv::MapPages(size_t size) {
  if (int err = Fault(Op::kMapPages, "")) return Status::Error(err);
  auto pages = RootedEnv::MapPages(size);
  if (pages.ok()) mapped_[*pages] = {.size = size};
  return pages;
}

Status TestEnv::UnmapPages(void* address, size_t size) {
  // Forgotten before the unmapping, since SimulateFork writes to recorded pages and would crash on
  // ones that are gone.
  mapped_.erase(address);
  return RootedEnv::UnmapPages(address, size);
}

Status TestEnv::WipeOnFork(void* address, size_t size) {
  if (int err = Fault(Op::kWipeOnFork, "")) return Status::Error(err);
  Status st = RootedEnv::WipeOnFork(address, size);
  // The record is found by start address, so address must be the one MapPages returned.
  if (st.ok()) mapped_[address].wiped_on_fork = true;
  return st;
}

Status TestEnv::DontDump(void* address, size_t size) {
  Status st = RootedEnv::DontDump(address, size);
  if (st.ok()) mapped_[address].dont_dump = true;
  return st;
}

// Makes this process look like its own child: pages for which WipeOnFork succeeded are zeroed over
// their whole mapped size, as the kernel does in a real child, and the pid answered goes up by
// one, from 100 to 101, then to 102 on a second call.
void TestEnv::SimulateFork() {
  for (auto& [address, pages] : mapped_)
    if (pages.wiped_on_fork) std::memset(address, 0, pages.size);
  pid = Getpid() + 1;
}

}  // namespace zantproxy::core::testing
