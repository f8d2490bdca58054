#include "net/interface_watch.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "net/route_netlink.h"

namespace zantproxy::core {
InterfaceWatch::~InterfaceWatch() { CloseInherited(); }

void InterfaceWatch::CloseInherited() noexcept {
  if (fd_ >= 0 && IsOurs(fd_, dev_, ino_)) (void)env_.Close(fd_);
  fd_ = -1;
}

bool InterfaceWatch::IsOurs(int fd, dev_t dev, ino_t ino) noexcept {
  auto st = env_.Fstat(fd);
  return st.ok() && S_ISSOCK(st->st_mode) && st->st_dev == dev && st->st_ino == ino;
}

// The dump tells of the socket's namespace, the names and sysfs of the
// thread's: a list of both would be true of neither. A thread in another
// namespace leaves the news queued, for the list to be made anew when it
// is back.
bool InterfaceWatch::InOurNamespace() noexcept {
  auto ours = env_.NetNamespaceOf(fd_);
  auto thread = env_.ThreadNetNamespace();
  return ours.ok() && thread.ok() && ours->st_dev == thread->st_dev &&
         ours->st_ino == thread->st_ino;
}

bool InterfaceWatch::Remake(KeptList::Writer& writer, InterfaceList& out, const WatchSeen& seen) {
  // A descriptor that is not our socket any more is the caller's now: it is
  // forgotten, never read or closed.
  if (fd_ >= 0 && !IsOurs(fd_, dev_, ino_)) fd_ = -1;
  if (fd_ < 0) {
    // Subscribed before the dump, so that no change can fall between them.
    auto socket = SubscribeToLinkChanges(env_);
    if (!socket.ok()) return false;
    auto st = env_.Fstat(socket->get());
    if (!st.ok()) return false;
    dev_ = st->st_dev;
    ino_ = st->st_ino;
    fd_ = socket->Release();
    // The watch's epochs move on with it: this list is not tagged.
    if (changes_ != nullptr) changes_->Follow(fd_);
    if (!ListInterfacesFromDump(env_, fd_, out, &links_)) return false;
    (void)Publish(writer, out, 0);
    return true;
  }
  if (!InOurNamespace()) return false;
  bool links_told = false;
  if (DrainChanges(env_, fd_, &links_told) == Pending::kError) {
    links_.valid = false;
    return false;
  }
  // News of addresses alone leaves the links as the last dump found them:
  // only the addresses are asked again. A dump that fails may have taken
  // news of links with it, so the next is whole.
  const bool made = links_.valid && !links_told && LinkFlagsAsDumped(env_, fd_, links_)
                        ? ListInterfacesFromAddressDump(env_, fd_, links_, out)
                        : ListInterfacesFromDump(env_, fd_, out, &links_);
  if (!made) {
    links_.valid = false;
    return false;
  }
  // Exact even when it cannot be kept.
  (void)Publish(writer, out, seen.links_sure ? seen.links : 0);
  return true;
}

bool InterfaceWatch::Publish(KeptList::Writer& writer, const InterfaceList& list,
                             uint64_t epoch) noexcept {
  if (!writer.Prepare(list.size())) {
    writer.Withdraw();
    return false;
  }
  writer.head() = {fd_, dev_, ino_, epoch};
  std::copy(list.data(), list.data() + list.size(), writer.items().data());
  writer.Publish();
  return true;
}

void InterfaceWatch::Retag(const KeptList::Ref& ref, uint64_t epoch) noexcept {
  KeptList::Writer writer = lists_.TryWrite(ref);
  if (!writer) return;
  if (!writer.Prepare(ref.items().size())) {
    writer.Withdraw();
    return;
  }
  writer.head() = ref.head();
  writer.head().watch_epoch = epoch;
  std::copy(ref.items().begin(), ref.items().end(), writer.items().data());
  writer.Publish();
}

InterfaceWatch::Taken InterfaceWatch::Take(Kept& kept, InterfaceList& own, const WatchSeen& seen) {
  // Twice at most: a rebuild that another thread starts while this one
  // looks sends it round once more.
  for (int attempt = 0; attempt < 2; ++attempt) {
    KeptList::Ref ref = lists_.Acquire();
    if (ref.writer_in()) return Taken::kNone;
    if (!ref) return Rebuild(ref, own, seen);
    const ListHead& head = ref.head();
    // No notification since the list was found true: the watch saw the
    // socket's queue empty, and nobody drained it meanwhile (the epoch
    // would have moved).
    const bool vouched = seen.links_sure && head.watch_epoch == seen.links;
    if (!vouched) {
      if (!IsOurs(head.fd, head.dev, head.ino)) return Rebuild(ref, own, seen);
      // Anything queued, or an overflow pending: the drain will see it.
      if (PollChanges(env_, head.fd) != Pending::kNothing) return Rebuild(ref, own, seen);
    }
    // A writer that drained the socket after this one took the list may
    // still be making the next: this one did not see what it drained.
    if (!ref.Unchanged()) continue;
    if (!vouched && seen.links_sure) Retag(ref, seen.links);
    kept.entries = ref.items();
    kept.fd = head.fd;
    kept.dev = head.dev;
    kept.ino = head.ino;
    kept.unchecked = vouched;
    kept.ref = std::move(ref);
    return Taken::kKept;
  }
  return Taken::kNone;
}

InterfaceWatch::Taken InterfaceWatch::Rebuild(const KeptList::Ref& seen, InterfaceList& own,
                                              const WatchSeen& told) {
  KeptList::Writer writer = lists_.TryWrite(seen);
  if (!writer) return Taken::kNone;
  bool exact = false;
  try {
    exact = Remake(writer, own, told);
  } catch (const std::bad_alloc&) {
  }
  if (exact) return Taken::kMade;
  writer.Withdraw();
  return Taken::kNone;
}

}  // namespace zantproxy::core
