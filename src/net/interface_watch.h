// The decision's interface list kept between calls, exact at every call:
// a route netlink socket subscribed to link and IPv4 address changes tells
// when the list must be made anew.
//
// Each decision first checks, without a lock, that the socket still is the
// one it opened (a caller may have closed or replaced the descriptor) and
// polls it without waiting. Nothing queued means that nothing changed
// since the list was made, because the kernel queues a notification before
// the call that made a change returns. A queued notification or an overflow
// makes the list anew from a dump (one thread at a time; the others walk
// meanwhile). Whatever cannot be made sure of is answered by the full walk
// (InterfaceView, net/interface_view.h).
//
// The list is made over the names of "/proc/net/dev" and with the sysfs
// entries, as the walk is, but those files are read only then, and news of
// addresses alone asks the kernel for the addresses only: a mount over
// /proc or /sys after that shows at the next change of a link the kernel
// announces, since no notification tells of a mount.
#pragma once

#include <sys/types.h>

#include <span>

#include "net/interface_dump.h"
#include "net/interfaces.h"
#include "platform/change_watch.h"
#include "platform/env.h"
#include "platform/published.h"

namespace zantproxy::core {

class InterfaceWatch {
 public:
  // Opens nothing until the first decision.
  // changes, when given, is told of each new subscription and vouches for
  // the list between notifications; it must outlive the watch.
  explicit InterfaceWatch(Env& env, ChangeWatch* changes = nullptr) noexcept
      : env_(env), changes_(changes), lists_(env) {}
  // Closes the socket when the descriptor still is it. No decision may run.
  ~InterfaceWatch();
  InterfaceWatch(const InterfaceWatch&) = delete;
  InterfaceWatch& operator=(const InterfaceWatch&) = delete;

  // For a forked child that starts afresh: closes its copy of the socket
  // when the descriptor still is it, never a descriptor that has become
  // someone else's. The watch is not used again.
  void CloseInherited() noexcept;

  // What leads a published list: the subscription it is true for.
  struct ListHead {
    int fd;
    dev_t dev;
    ino_t ino;
    uint64_t watch_epoch;  // the change watch's links epoch it is true at; 0: none
  };
  using KeptList = Published<ListHead, InterfaceEntry>;

  // The kept list, held for one decision.
  struct Kept {
    KeptList::Ref ref;
    std::span<const InterfaceEntry> entries;
    int fd = -1;  // the subscription, on which a link's flags can be asked
    dev_t dev = 0;
    ino_t ino = 0;
    bool unchecked = false;  // taken on the watch's word, fd not looked at
  };
  // Whether kept's descriptor is still the subscription.
  bool IsOurs(const Kept& kept) noexcept { return IsOurs(kept.fd, kept.dev, kept.ino); }
  enum class Taken {
    kKept,  // kept holds the kept list, sure to be right now
    kMade,  // own holds a list made anew, exact
    kNone,  // neither: the caller walks
  };
  // The interfaces for one decision; seen is what the change watch told
  // at the start of the call. Throws std::bad_alloc only.
  Taken Take(Kept& kept, InterfaceList& own, const WatchSeen& seen = {});

 private:
  // As the writer: makes the list into out, publishes it when it can, and
  // returns whether out is exact.
  bool Remake(KeptList::Writer& writer, InterfaceList& out, const WatchSeen& seen);
  // Remakes the list into own as the writer; kNone when another thread
  // writes or wrote since seen was taken, or the list cannot be made exact.
  Taken Rebuild(const KeptList::Ref& seen, InterfaceList& own, const WatchSeen& told);
  bool Publish(KeptList::Writer& writer, const InterfaceList& list, uint64_t epoch) noexcept;
  void Retag(const KeptList::Ref& ref, uint64_t epoch) noexcept;
  bool IsOurs(int fd, dev_t dev, ino_t ino) noexcept;
  bool InOurNamespace() noexcept;

  Env& env_;
  ChangeWatch* const changes_;
  // Its writer drains the socket and makes the list anew.
  KeptList lists_;
  // The subscription; only the list's writer touches these.
  int fd_ = -1;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  DumpedLinks links_;
};

}  // namespace zantproxy::core
