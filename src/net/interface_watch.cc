#include "net/interface_watch.h"

#include <sys/stat.h>

#include <cstring>
#include <new>

#include "net/interface_dump.h"
#include "net/route_netlink.h"

namespace zantproxy::core {
namespace {

// What leads a published list: the subscription it is true for.
struct ListHead {
  int fd;
  dev_t dev;
  ino_t ino;
  size_t count;
};
static_assert(sizeof(ListHead) % alignof(InterfaceEntry) == 0);

}  // namespace

InterfaceWatch::~InterfaceWatch() { CloseInherited(); }

void InterfaceWatch::CloseInherited() noexcept {
  if (fd_ >= 0 && IsOurs(fd_, dev_, ino_)) (void)env_.Close(fd_);
  fd_ = -1;
}

bool InterfaceWatch::IsOurs(int fd, dev_t dev, ino_t ino) noexcept {
  auto st = env_.Fstat(fd);
  return st.ok() && S_ISSOCK(st->st_mode) && st->st_dev == dev && st->st_ino == ino;
}

bool InterfaceWatch::Remake(InterfaceList& out) {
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
  (void)Publish(out);
  return true;
}

bool InterfaceWatch::Publish(const InterfaceList& list) noexcept {
  const size_t size = sizeof(ListHead) + list.size() * sizeof(InterfaceEntry);
  std::byte* blob = lists_.Prepare(size);
  if (blob == nullptr) {
    lists_.Withdraw();
    return false;
  }
  const ListHead head{fd_, dev_, ino_, list.size()};
  std::memcpy(blob, &head, sizeof head);
  if (!list.empty())
    std::memcpy(blob + sizeof head, list.data(), list.size() * sizeof(InterfaceEntry));
  lists_.Publish();
  return true;
}

InterfaceWatch::Taken InterfaceWatch::Take(Kept& kept, InterfaceList& own) {
  // Twice at most: a rebuild that another thread starts while this one
  // looks sends it round once more.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const uint32_t seen = seq_.load(std::memory_order_seq_cst);
    if ((seen & 1) != 0) return Taken::kNone;
    Publication::Ref ref = lists_.Acquire();
    if (!ref) return Rebuild(seen, own);
    ListHead head;
    std::memcpy(&head, ref.bytes().data(), sizeof head);
    if (!IsOurs(head.fd, head.dev, head.ino)) return Rebuild(seen, own);
    // Anything queued, or an overflow pending: the drain will see it.
    if (PollChanges(env_, head.fd) != Pending::kNothing) return Rebuild(seen, own);
    // A thread that drained the socket after this one looked at the
    // sequence may still be making the list: this one did not see what it
    // drained.
    if (seq_.load(std::memory_order_seq_cst) != seen) continue;
    kept.entries = {reinterpret_cast<const InterfaceEntry*>(ref.bytes().data() + sizeof head),
                    head.count};
    kept.fd = head.fd;
    kept.ref = std::move(ref);
    return Taken::kKept;
  }
  return Taken::kNone;
}

InterfaceWatch::Taken InterfaceWatch::Rebuild(uint32_t seen, InterfaceList& own) {
  uint32_t expected = seen;
  if (!seq_.compare_exchange_strong(expected, seen + 1, std::memory_order_seq_cst))
    return Taken::kNone;
  struct Release {
    InterfaceWatch& w;
    uint32_t next;
    ~Release() { w.seq_.store(next, std::memory_order_seq_cst); }
  } release{*this, seen + 2};

  bool exact = false;
  try {
    exact = Remake(own);
  } catch (const std::bad_alloc&) {
  }
  if (exact) return Taken::kMade;
  lists_.Withdraw();
  return Taken::kNone;
}

}  // namespace zantproxy::core
