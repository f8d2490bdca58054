// One cheap look, per call, that tells whether anything a process keeps may
// have changed: the watched files (inotify on their directories and on the
// files themselves), the mounts (the mount table's poll), and the route
// socket's notifications. The look is one epoll_wait without waiting over
// a set that a caller cannot blind by closing or reusing descriptor
// numbers.
//
// How: each thread has an epoll instance of its own (a shared one makes
// every deciding thread take its lock) and its own open mount table, whose
// poll tells each open file of a mount once, and whose inode no other
// thread's has: a set closes only what it can prove is still its own. The
// inotify instance and the route socket are shared; they ride in flight in
// a datagram queued on a socket of ours, so they live on whatever the
// caller does with numbers, and every use takes a fresh copy of them from
// it (MSG_PEEK). The socket and the mount table are always ready and carry
// a random cookie, with the set's serial mixed in, in their events: a look
// that does not see both cookies is not on the set it made (an epoll
// number closed or reused, a member gone, another thread's set), and the
// caller checks the old way, which is exact, while the set is made anew.
//
// What was seen moves an epoch: files (a watched file or a mount) and
// links (a route notification or a mount). A thread that finds inotify
// news drains the queue and moves the files epoch only for events about
// the watched names; while it drains, a look is not sure, so that no thread
// takes a quiet queue for a quiet system before the drainer has told.
// Route news is drained by the interface list's writer.
//
// Where no inotify instance can be had (max_user_instances), the files are
// not watched (files_sure stays false); where no epoll, mount table or
// socket pair can be had, nothing is (both false). Callers then check the
// old way on every call.
//
// What it cannot see: a thread that enters another mount namespace or
// changes its root after its set was made (its mount table and watches
// stay on the old ones), and a file system whose changes inotify does not
// report (network and FUSE file systems changed from elsewhere).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>

#include "platform/env.h"

namespace zantproxy::core {

// What one look found.
struct WatchSeen {
  bool files_sure = false;  // files tells every change of the watched files
  bool links_sure = false;  // links tells every route notification
  uint64_t files = 0;       // never 0 when sure
  uint64_t links = 0;
};

class ChangeWatch {
 public:
  struct File {
    const char* dir;   // its directory
    const char* name;  // its name there
    const char* path;  // dir/name
  };
  // files must outlive the watch. Opens nothing until the first look.
  ChangeWatch(Env& env, std::span<const File> files) noexcept;
  // Closes what is still ours: the calling thread's set and the socket.
  ~ChangeWatch();
  ChangeWatch(const ChangeWatch&) = delete;
  ChangeWatch& operator=(const ChangeWatch&) = delete;

  // Watches the route socket fd along from now on: the set is made anew
  // with it (each thread's at its next look). Thread-safe.
  void Follow(int fd) noexcept;

  // Once per call. Thread-safe; never throws.
  WatchSeen Look() noexcept;

  // For a forked child: closes its copies of what is still ours, never a
  // descriptor that has become someone else's; the watch is not used again.
  void CloseInherited() noexcept;

 private:
  struct Shared {
    int socket = -1;  // the always-ready member, holding the rest in flight
    dev_t dev = 0;
    ino_t ino = 0;
    uint64_t cookie = 0;
    bool files = false;  // an inotify instance rides along
    bool links = false;  // the route socket rides along
  };

 public:
  struct ThreadSet;

 private:
  // same_files: the files are watched where they were (only the route
  // socket changes), so the inotify instance may be kept.
  bool MakeShared(int route_fd, bool same_files) noexcept;
  void DropShared() noexcept;
  bool SharedNow(Shared& out, uint64_t& gen) noexcept;
  bool IsOurSocket(const Shared& s) noexcept;
  bool Build(ThreadSet& t) noexcept;
  // Copies of the inotify instance and the route socket from flight (-1
  // where none rides along).
  bool Peek(const Shared& s, int& inotify, int& route) noexcept;
  void AddFileWatches(int inotify) noexcept;
  void Drain(const Shared& s) noexcept;

  Env& env_;
  const std::span<const File> files_;
  std::atomic<uint64_t> files_epoch_{1};
  std::atomic<uint64_t> links_epoch_{1};
  std::atomic<int> draining_{0};
  // Each thread set belongs to one generation of the shared set.
  std::atomic<uint64_t> gen_{0};
  std::atomic<int> dir_watch_[2] = {-1, -1};
  // Made and dropped under SharedLock() (change_watch.cc); its fields are
  // read under it, or copied under it by a thread making its own set.
  Shared shared_;
  int route_fd_ = -1;
  bool broken_ = false;  // given up: nothing can be watched here
  const uint64_t id_;    // tells this watch from another at the same address
};

}  // namespace zantproxy::core
