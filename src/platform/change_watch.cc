#include "platform/change_watch.h"

#include <pthread.h>
#include <sys/epoll.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include <cstring>
#include <string_view>
#include <type_traits>

#include "platform/no_destructor.h"

namespace zantproxy::core {

namespace {
// Guards every shared socket's life, for all watches alike: a thread's set
// is released at the thread's exit, perhaps after its watch is gone, and
// must not look at a socket number while another thread closes it.
std::mutex& SharedLock() {
  static NoDestructor<std::mutex> lock;
  return lock.get();
}
// Shared sockets closed so far, under SharedLock(): a set made before a
// close never looks at its socket's number again, which may be anyone's.
uint64_t shared_closes = 0;
// Thread sets made so far, under SharedLock().
uint64_t sets_made = 0;

// The members' events carry the set's cookie with one of these mixed in.
constexpr uint64_t kSocketTag = 0x1;
constexpr uint64_t kMountsTag = 0x2;
constexpr uint64_t kFilesTag = 0x3;
constexpr uint64_t kLinksTag = 0x4;
// More threads than this with sets of their own check the old way: each
// set is two descriptors.
constexpr int kMostThreadSets = 64;

constexpr uint32_t kDirEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY |
                                IN_ATTRIB | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF |
                                IN_ONLYDIR;
// On the files themselves, for a change through another link.
constexpr uint32_t kFileEvents =
    IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF;
constexpr uint32_t kAlwaysTold =
    IN_Q_OVERFLOW | IN_IGNORED | IN_UNMOUNT | IN_DELETE_SELF | IN_MOVE_SELF;

std::atomic<uint64_t> next_id{1};
// Of every watch in the process: the bound outlives any one of them.
std::atomic<int> live_thread_sets{0};

}  // namespace

// The calling thread's own part of the set.
struct ChangeWatch::ThreadSet {
  Env* env = nullptr;
  const ChangeWatch* owner = nullptr;
  uint64_t owner_id = 0;
  uint64_t gen = 0;
  Shared shared;
  // The shared cookie with this set's serial mixed in: a look at another
  // thread's set, at a number the caller closed and reopened, is odd.
  uint64_t cookie = 0;
  int epoll = -1;
  int mounts = -1;
  dev_t mounts_dev = 0;
  ino_t mounts_ino = 0;
  pid_t pid = 0;  // of the process that made the set
  bool counted = false;
  uint64_t closes = 0;  // shared_closes when the set was made

  // Closes what is provably still ours, and forgets the rest. The mount
  // table is this thread's own file (no other thread's has its inode); the
  // epoll instance is ours when it holds that file at that number
  // (epoll_ctl finds a member only by its file and number). A forked
  // child shares the mount table's file with its parent, whose news a
  // look at it would take: there the socket vouches for the instance, and
  // the mount table stands on its inode, which no thread of the child's
  // can open again.
  void Release() noexcept {
    if (env != nullptr) {
      std::lock_guard<std::mutex> hold(SharedLock());
      auto same = [&](int fd, dev_t dev, ino_t ino) {
        if (fd < 0) return false;
        auto st = env->Fstat(fd);
        return st.ok() && st->st_dev == dev && st->st_ino == ino;
      };
      const bool forked = env->Getpid() != pid;
      bool mounts_ours = same(mounts, mounts_dev, mounts_ino);
      bool epoll_ours = false;
      if (epoll >= 0 && !forked && mounts_ours)
        epoll_ours =
            env->EpollControl(epoll, EPOLL_CTL_MOD, mounts, EPOLLIN | EPOLLPRI, cookie ^ kMountsTag)
                .ok();
      if (epoll >= 0 && forked && closes == shared_closes &&
          same(shared.socket, shared.dev, shared.ino))
        epoll_ours =
            env->EpollControl(epoll, EPOLL_CTL_MOD, shared.socket, EPOLLIN, cookie ^ kSocketTag)
                .ok();
      // Another file of this thread's mount table, opened by the caller at
      // a number of ours that it closed, is told apart only by our set.
      if (!forked) mounts_ours = mounts_ours && epoll_ours;
      if (epoll_ours) (void)env->Close(epoll);
      if (mounts_ours) (void)env->Close(mounts);
    }
    if (counted) live_thread_sets.fetch_sub(1, std::memory_order_relaxed);
    env = nullptr;
    owner = nullptr;
    owner_id = gen = cookie = 0;
    shared = Shared();
    epoll = mounts = -1;
    pid = 0;
    counted = false;
  }
};

namespace {
// Trivially destroyed: a thread_local with a destructor registers it at its
// first use with an allocation whose failure ends the process. The set is
// released at the thread's end through a key instead.
thread_local ChangeWatch::ThreadSet tls_set;
static_assert(std::is_trivially_destructible_v<ChangeWatch::ThreadSet>);

// The key whose destructor releases a thread's set when the thread ends;
// false where none can be had, and then no thread makes a set.
bool ReleasedAtThreadEnd(ChangeWatch::ThreadSet& t) noexcept {
  static const struct Key {
    pthread_key_t key{};
    bool made = false;
    Key() noexcept {
      made = pthread_key_create(&key, [](void* set) {
               static_cast<ChangeWatch::ThreadSet*>(set)->Release();
             }) == 0;
    }
  } key;
  return key.made && pthread_setspecific(key.key, &t) == 0;
}
}  // namespace

ChangeWatch::ChangeWatch(Env& env, std::span<const File> files) noexcept
    : env_(env), files_(files), id_(next_id.fetch_add(1, std::memory_order_relaxed)) {}

ChangeWatch::~ChangeWatch() {
  if (tls_set.owner == this && tls_set.owner_id == id_) tls_set.Release();
  std::lock_guard<std::mutex> hold(SharedLock());
  DropShared();
}

void ChangeWatch::CloseInherited() noexcept {
  if (tls_set.owner == this && tls_set.owner_id == id_) tls_set.Release();
  std::lock_guard<std::mutex> hold(SharedLock());
  DropShared();
  broken_ = true;
}

bool ChangeWatch::IsOurSocket(const Shared& s) noexcept {
  if (s.socket < 0) return false;
  auto st = env_.Fstat(s.socket);
  return st.ok() && S_ISSOCK(st->st_mode) && st->st_dev == s.dev && st->st_ino == s.ino;
}

void ChangeWatch::DropShared() noexcept {
  if (IsOurSocket(shared_)) {
    (void)env_.Close(shared_.socket);
    ++shared_closes;
  }
  shared_ = Shared();
  gen_.fetch_add(1, std::memory_order_acq_rel);
}

void ChangeWatch::AddFileWatches(int inotify) noexcept {
  for (const File& f : files_) (void)env_.InotifyAddWatch(inotify, f.path, kFileEvents);
}

// Under SharedLock().
bool ChangeWatch::MakeShared(int route_fd, bool same_files) noexcept {
  UniqueFd inotify;
  // The last close of an inotify instance waits out a grace period of the
  // kernel's (tens of milliseconds on a busy machine): one that watches
  // what is still to be watched rides on into the new flight.
  if (same_files && shared_.files) {
    int kept = -1, route = -1;
    if (Peek(shared_, kept, route)) inotify = UniqueFd(env_, kept);
    if (route >= 0) (void)env_.Close(route);
  }
  DropShared();
  Shared s;
  if (inotify) {
    // Its watches stand.
  } else if (auto made = env_.InotifyInit(); made.ok()) {
    inotify = std::move(*made);
    size_t i = 0;
    for (const File& f : files_) {
      auto wd = env_.InotifyAddWatch(inotify.get(), f.dir, kDirEvents);
      if (i < 2) dir_watch_[i++].store(wd.ok() ? *wd : -1, std::memory_order_relaxed);
      if (!wd.ok()) inotify = UniqueFd();
      if (!inotify) break;
    }
    if (inotify) AddFileWatches(inotify.get());
  }
  UniqueFd a, b;
  if (!env_.SocketPair(a, b).ok()) return false;
  int fds[2];
  size_t n = 0;
  if (inotify) fds[n++] = inotify.get();
  if (route_fd >= 0) fds[n++] = route_fd;
  // One datagram, which keeps the socket always ready.
  if (n == 0 || !env_.SendDescriptors(b.get(), fds, n).ok()) return false;
  auto st = env_.Fstat(a.get());
  if (!st.ok()) return false;
  uint64_t cookie = 0;
  if (!env_.Random(&cookie, sizeof cookie).ok()) return false;
  s.cookie = cookie & ~uint64_t{0x7};
  s.dev = st->st_dev;
  s.ino = st->st_ino;
  s.files = static_cast<bool>(inotify);
  s.links = route_fd >= 0;
  s.socket = a.Release();
  shared_ = s;
  route_fd_ = route_fd;
  gen_.fetch_add(1, std::memory_order_acq_rel);
  return true;
}

void ChangeWatch::Follow(int fd) noexcept {
  std::lock_guard<std::mutex> hold(SharedLock());
  if (broken_) return;
  if (!MakeShared(fd, /*same_files=*/true)) DropShared();
  // What the old set may have missed while it was made anew.
  files_epoch_.fetch_add(1, std::memory_order_acq_rel);
  links_epoch_.fetch_add(1, std::memory_order_acq_rel);
}

bool ChangeWatch::Peek(const Shared& s, int& inotify, int& route) noexcept {
  inotify = route = -1;
  if (!s.files && !s.links) return true;
  if (!IsOurSocket(s)) return false;
  int fds[2] = {-1, -1};
  auto n = env_.PeekDescriptors(s.socket, fds, 2);
  const size_t want = (s.files ? 1 : 0) + (s.links ? 1 : 0);
  if (!n.ok() || *n != want) {
    for (size_t i = 0; n.ok() && i < *n; ++i) (void)env_.Close(fds[i]);
    return false;
  }
  size_t i = 0;
  if (s.files) inotify = fds[i++];
  if (s.links) route = fds[i++];
  return true;
}

bool ChangeWatch::Build(ThreadSet& t) noexcept {
  t.Release();
  if (live_thread_sets.load(std::memory_order_relaxed) >= kMostThreadSets) return false;
  if (!ReleasedAtThreadEnd(t)) return false;
  // Held while the shared socket is used, so that another thread's
  // Follow cannot close it between its check and its use.
  std::lock_guard<std::mutex> hold(SharedLock());
  if (broken_) return false;
  if (shared_.socket < 0 || !IsOurSocket(shared_)) {
    if (!MakeShared(route_fd_, /*same_files=*/false)) {
      DropShared();
      return false;
    }
    files_epoch_.fetch_add(1, std::memory_order_acq_rel);
    links_epoch_.fetch_add(1, std::memory_order_acq_rel);
  }
  const Shared s = shared_;
  const uint64_t gen = gen_.load(std::memory_order_acquire);
  const uint64_t cookie = s.cookie ^ (++sets_made << 3);
  auto epoll = env_.EpollCreate();
  if (!epoll.ok()) return false;
  auto mounts = env_.OpenMountTable();
  if (!mounts.ok()) return false;
  auto mst = env_.Fstat(mounts->get());
  if (!mst.ok()) return false;
  const int ep = epoll->get();
  if (!env_.EpollControl(ep, EPOLL_CTL_ADD, s.socket, EPOLLIN, cookie ^ kSocketTag).ok() ||
      !env_.EpollControl(ep, EPOLL_CTL_ADD, mounts->get(), EPOLLIN | EPOLLPRI, cookie ^ kMountsTag)
           .ok())
    return false;
  int inotify = -1, route = -1;
  if (!Peek(s, inotify, route)) return false;
  bool added = true;
  if (inotify >= 0)
    added = env_.EpollControl(ep, EPOLL_CTL_ADD, inotify, EPOLLIN, cookie ^ kFilesTag).ok();
  if (route >= 0 && added)
    added = env_.EpollControl(ep, EPOLL_CTL_ADD, route, EPOLLIN, cookie ^ kLinksTag).ok();
  // The members stay in the set as long as their flight does.
  if (inotify >= 0) (void)env_.Close(inotify);
  if (route >= 0) (void)env_.Close(route);
  if (!added) return false;
  t.env = &env_;
  t.owner = this;
  t.owner_id = id_;
  t.gen = gen;
  t.shared = s;
  t.cookie = cookie;
  t.pid = env_.Getpid();
  t.epoll = epoll->Release();
  t.mounts_dev = mst->st_dev;
  t.mounts_ino = mst->st_ino;
  t.mounts = mounts->Release();
  t.closes = shared_closes;
  t.counted = true;
  live_thread_sets.fetch_add(1, std::memory_order_relaxed);
  return true;
}

void ChangeWatch::Drain(const Shared& s) noexcept {
  draining_.fetch_add(1, std::memory_order_seq_cst);
  // As in Build: the socket stays open while it is peeked at. A set made
  // anew since s was taken is told as a change.
  std::unique_lock<std::mutex> hold(SharedLock());
  int inotify = -1, route = -1;
  bool told = true;
  const bool current = s.socket == shared_.socket && s.dev == shared_.dev && s.ino == shared_.ino;
  if (current && Peek(s, inotify, route) && inotify >= 0) {
    told = false;
    alignas(inotify_event) char buf[4096];
    for (;;) {
      auto n = env_.Read(inotify, buf, sizeof buf);
      if (!n.ok() || *n == 0) break;
      for (size_t at = 0; at + sizeof(inotify_event) <= *n;) {
        inotify_event e;
        std::memcpy(&e, buf + at, sizeof e);
        std::string_view name(buf + at + sizeof e, e.len);
        name = name.substr(0, name.find('\0'));
        const bool in_dir = e.wd == dir_watch_[0].load(std::memory_order_relaxed) ||
                            e.wd == dir_watch_[1].load(std::memory_order_relaxed);
        bool about = !in_dir || name.empty() || (e.mask & kAlwaysTold) != 0;
        for (const File& f : files_) about = about || name == f.name;
        told = told || about;
        at += sizeof e + e.len;
      }
    }
    // A replaced file is another inode, to be watched too.
    if (told) AddFileWatches(inotify);
  }
  if (inotify >= 0) (void)env_.Close(inotify);
  if (route >= 0) (void)env_.Close(route);
  if (told) files_epoch_.fetch_add(1, std::memory_order_seq_cst);
  hold.unlock();
  draining_.fetch_sub(1, std::memory_order_seq_cst);
}

WatchSeen ChangeWatch::Look() noexcept {
  WatchSeen seen;
  ThreadSet& t = tls_set;
  const uint64_t gen = gen_.load(std::memory_order_acquire);
  if (t.owner != this || t.owner_id != id_ || t.gen != gen || t.epoll < 0) {
    if (!Build(t)) return seen;
  }
  epoll_event ev[8];
  auto n = env_.EpollReady(t.epoll, ev, 8);
  if (!n.ok()) {
    // Not ours any more: forgotten, never closed.
    t.epoll = -1;
    t.Release();
    return seen;
  }
  bool socket = false, mounts = false, files = false, links = false, moved = false, odd = false;
  for (int i = 0; i < *n; ++i) {
    switch (ev[i].data.u64 ^ t.cookie) {
      case kSocketTag:
        socket = true;
        break;
      case kMountsTag:
        mounts = true;
        moved = moved || (ev[i].events & (EPOLLPRI | EPOLLERR)) != 0;
        break;
      case kFilesTag:
        files = true;
        break;
      case kLinksTag:
        links = true;
        break;
      default:
        odd = true;
    }
  }
  if (!socket || !mounts || odd || *n == static_cast<int>(std::size(ev))) {
    t.Release();
    return seen;
  }
  if (moved) {
    // Another /tmp or /etc mounted: watched anew from the set up.
    std::lock_guard<std::mutex> hold(SharedLock());
    if (!broken_ && !MakeShared(route_fd_, /*same_files=*/false)) DropShared();
    files_epoch_.fetch_add(1, std::memory_order_seq_cst);
    links_epoch_.fetch_add(1, std::memory_order_seq_cst);
    return seen;
  }
  if (files) Drain(t.shared);
  if (links) links_epoch_.fetch_add(1, std::memory_order_seq_cst);
  if (draining_.load(std::memory_order_seq_cst) != 0) return seen;
  seen.files_sure = t.shared.files;
  seen.links_sure = t.shared.links;
  seen.files = files_epoch_.load(std::memory_order_seq_cst);
  seen.links = links_epoch_.load(std::memory_order_seq_cst);
  return seen;
}

}  // namespace zantproxy::core
