#include "net/interface_watch.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "net/interface_dump.h"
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

bool InterfaceWatch::Remake(KeptList::Writer& writer, InterfaceList& out) {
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
  } else if (DrainChanges(env_, fd_) == Pending::kError) {
    return false;
  }
  if (!ListInterfacesFromDump(env_, fd_, out)) return false;
  // Exact even when it cannot be kept.
  (void)Publish(writer, out);
  return true;
}

bool InterfaceWatch::Publish(KeptList::Writer& writer, const InterfaceList& list) noexcept {
  if (!writer.Prepare(list.size())) {
    writer.Withdraw();
    return false;
  }
  writer.head() = {fd_, dev_, ino_};
  std::copy(list.data(), list.data() + list.size(), writer.items().data());
  writer.Publish();
  return true;
}

InterfaceWatch::Taken InterfaceWatch::Take(Kept& kept, InterfaceList& own) {
  // Twice at most: a rebuild that another thread starts while this one
  // looks sends it round once more.
  for (int attempt = 0; attempt < 2; ++attempt) {
    KeptList::Ref ref = lists_.Acquire();
    if (ref.writer_in()) return Taken::kNone;
    if (!ref) return Rebuild(ref, own);
    const ListHead& head = ref.head();
    if (!IsOurs(head.fd, head.dev, head.ino)) return Rebuild(ref, own);
    // Anything queued, or an overflow pending: the drain will see it.
    if (PollChanges(env_, head.fd) != Pending::kNothing) return Rebuild(ref, own);
    // A writer that drained the socket after this one took the list may
    // still be making the next: this one did not see what it drained.
    if (!ref.Unchanged()) continue;
    kept.entries = ref.items();
    kept.fd = head.fd;
    kept.ref = std::move(ref);
    return Taken::kKept;
  }
  return Taken::kNone;
}

InterfaceWatch::Taken InterfaceWatch::Rebuild(const KeptList::Ref& seen, InterfaceList& own) {
  KeptList::Writer writer = lists_.TryWrite(seen);
  if (!writer) return Taken::kNone;
  bool exact = false;
  try {
    exact = Remake(writer, own);
  } catch (const std::bad_alloc&) {
  }
  if (exact) return Taken::kMade;
  writer.Withdraw();
  return Taken::kNone;
}

}  // namespace zantproxy::core
