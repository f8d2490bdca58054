#include "net/interface_watch.h"

#include <linux/sockios.h>
#include <net/if.h>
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

// The bits that decide whether a link is listed at all.
constexpr int kListingFlags = IFF_UP | IFF_LOOPBACK | IFF_POINTOPOINT | IFF_SLAVE;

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

bool InterfaceWatch::View::Load() {
  InterfaceWatch& w = watch_;
  // Twice at most: a rebuild that another thread starts while this one
  // looks sends it round once more.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const uint32_t seen = w.seq_.load(std::memory_order_seq_cst);
    if ((seen & 1) != 0) return Walk();
    Publication::Ref ref = w.lists_.Acquire();
    if (!ref) return Rebuild(seen);
    ListHead head;
    std::memcpy(&head, ref.bytes().data(), sizeof head);
    if (!w.IsOurs(head.fd, head.dev, head.ino)) return Rebuild(seen);
    // Anything queued, or an overflow pending: the drain will see it.
    if (PollChanges(w.env_, head.fd) != Pending::kNothing) return Rebuild(seen);
    // A thread that drained the socket after this one looked at the
    // sequence may still be making the list: this one did not see what it
    // drained.
    if (w.seq_.load(std::memory_order_seq_cst) != seen) continue;
    kept_entries_ = {reinterpret_cast<const InterfaceEntry*>(ref.bytes().data() + sizeof head),
                     head.count};
    kept_fd_ = head.fd;
    kept_ = std::move(ref);
    return true;
  }
  return Walk();
}

bool InterfaceWatch::View::Rebuild(uint32_t seen) {
  InterfaceWatch& w = watch_;
  uint32_t expected = seen;
  if (!w.seq_.compare_exchange_strong(expected, seen + 1, std::memory_order_seq_cst)) return Walk();
  struct Release {
    InterfaceWatch& w;
    uint32_t next;
    ~Release() { w.seq_.store(next, std::memory_order_seq_cst); }
  } release{w, seen + 2};

  bool exact = false;
  try {
    exact = w.Remake(own_);
  } catch (const std::bad_alloc&) {
  }
  if (exact) return true;
  w.lists_.Withdraw();
  return Walk();
}

bool InterfaceWatch::View::Walk() {
  kept_ = Publication::Ref();
  own_.Truncate(0);
  return ListInterfaces(watch_.env_, INTERFACE_SELECT_LOGICAL, own_) >= 0;
}

SubnetMatch InterfaceWatch::View::Find(const in_addr& a) {
  if (kept_) return FindInKept(a);
  return FindInEntries({own_.data(), own_.size()}, a);
}

// The kernel sets a link's running state a moment before it tells about
// it, so the state of a link the answer would rest on is asked again.
SubnetMatch InterfaceWatch::View::FindInKept(const in_addr& a) {
  for (const InterfaceEntry& e : kept_entries_) {
    if ((e.flags & IFF_UP) == 0 || !SubnetHolds(e, a)) continue;
    ifreq ifr{};
    std::memcpy(ifr.ifr_name, e.name, sizeof ifr.ifr_name);
    const bool asked = watch_.env_.Ioctl(kept_fd_, SIOCGIFFLAGS, &ifr).ok();
    if (!asked || ((ifr.ifr_flags ^ e.flags) & kListingFlags) != 0) {
      // The list is behind: this decision goes on with the full walk.
      if (!Walk()) return SubnetMatch::kFailed;
      return FindInEntries({own_.data(), own_.size()}, a);
    }
    if ((ifr.ifr_flags & IFF_RUNNING) != 0) return SubnetMatch::kFound;
  }
  return SubnetMatch::kNone;
}

}  // namespace zantproxy::core
