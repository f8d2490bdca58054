#include "net/route_netlink.h"

#include <linux/if_addr.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstring>
#include <memory>
#include <string_view>

namespace zantproxy::core {
namespace {

// The largest datagram the kernel makes for a dump.
constexpr size_t kDumpBuffer = 32768;
// A drain that has read this many notifications gives up: the links are
// changing faster than a list of them could stay true.
constexpr int kDrainLimit = 4096;

template <class T>
bool Payload(const rtattr* a, T& out) {
  if (RTA_PAYLOAD(a) < sizeof out) return false;
  std::memcpy(&out, RTA_DATA(a), sizeof out);
  return true;
}

// The attributes that follow a message's fixed header of type Header, and
// their length in len.
template <class Header>
const rtattr* FirstAttribute(const nlmsghdr* h, int& len) {
  len = static_cast<int>(h->nlmsg_len - NLMSG_LENGTH(sizeof(Header)));
  return reinterpret_cast<const rtattr*>(static_cast<const char*>(NLMSG_DATA(h)) +
                                         NLMSG_ALIGN(sizeof(Header)));
}

// A NUL-terminated string attribute into dst; false when it does not fit.
template <size_t N>
bool Text(const rtattr* a, char (&dst)[N]) {
  std::string_view s(static_cast<const char*>(RTA_DATA(a)), RTA_PAYLOAD(a));
  s = s.substr(0, s.find('\0'));
  if (s.size() >= N) return false;
  std::memcpy(dst, s.data(), s.size());
  dst[s.size()] = '\0';
  return true;
}

bool ParseLink(const nlmsghdr* h, LinkRecord& link) {
  if (h->nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg))) return false;
  ifinfomsg ifi;
  std::memcpy(&ifi, NLMSG_DATA(h), sizeof ifi);
  link.index = ifi.ifi_index;
  link.flags = ifi.ifi_flags;
  bool named = false;
  int len = 0;
  for (const rtattr* a = FirstAttribute<ifinfomsg>(h, len); RTA_OK(a, len); a = RTA_NEXT(a, len)) {
    switch (a->rta_type & NLA_TYPE_MASK) {
      case IFLA_IFNAME:
        if (!Text(a, link.name)) return false;
        named = true;
        break;
      case IFLA_MASTER:
        if (!Payload(a, link.master)) return false;
        break;
      case IFLA_LINK:
        if (!Payload(a, link.link)) return false;
        break;
      case IFLA_LINK_NETNSID:
        link.link_elsewhere = true;
        break;
      case IFLA_LINKINFO: {
        int inner = static_cast<int>(RTA_PAYLOAD(a));
        for (const rtattr* i = static_cast<const rtattr*>(RTA_DATA(a)); RTA_OK(i, inner);
             i = RTA_NEXT(i, inner)) {
          // An unknown kind longer than the room is no kind the list asks about.
          if ((i->rta_type & NLA_TYPE_MASK) == IFLA_INFO_KIND && !Text(i, link.kind))
            link.kind[0] = '\0';
        }
        break;
      }
      default:
        break;
    }
  }
  return named && link.index > 0;
}

bool ParseAddress(const nlmsghdr* h, AddressRecord& address, bool& wanted) {
  if (h->nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg))) return false;
  ifaddrmsg ifa;
  std::memcpy(&ifa, NLMSG_DATA(h), sizeof ifa);
  wanted = ifa.ifa_family == AF_INET;
  if (!wanted) return true;
  if (ifa.ifa_prefixlen > 32) return false;
  address.index = static_cast<int>(ifa.ifa_index);
  address.prefix = ifa.ifa_prefixlen;
  // The kernel leaves out an all-zero local address.
  in_addr peer{};
  bool has_local = false;
  int len = 0;
  for (const rtattr* a = FirstAttribute<ifaddrmsg>(h, len); RTA_OK(a, len); a = RTA_NEXT(a, len)) {
    switch (a->rta_type & NLA_TYPE_MASK) {
      case IFA_LOCAL:
        if (!Payload(a, address.local)) return false;
        has_local = true;
        break;
      case IFA_ADDRESS:
        if (!Payload(a, peer)) return false;
        break;
      case IFA_LABEL:
        if (!Text(a, address.label)) return false;
        break;
      default:
        break;
    }
  }
  if (!has_local) address.local = peer;
  return address.index > 0;
}

// Sends one dump request and reads its answer to the end, handing each
// message of type to take(). take() returns false for a message it cannot
// parse.
template <class Take>
Status Dump(Env& env, int fd, char* buf, const void* request, size_t size, unsigned port,
            unsigned seq, bool& interrupted, Take take) {
  auto sent = env.Send(fd, request, size, 0);
  if (!sent.ok()) return sent.status();
  if (*sent != size) return Status::Error(EIO);
  for (;;) {
    auto got = env.Recv(fd, buf, kDumpBuffer, MSG_TRUNC);
    if (!got.ok()) return got.status();
    if (*got > kDumpBuffer) return Status::Error(EMSGSIZE);
    if (*got == 0) return Status::Error(EIO);
    // Each message whole inside what was read, or the answer is not used.
    size_t step = 0;
    for (size_t at = 0; at < *got; at += step) {
      const size_t left = *got - at;
      const nlmsghdr* h = reinterpret_cast<const nlmsghdr*>(buf + at);
      if (left < sizeof(nlmsghdr) || h->nlmsg_len < sizeof(nlmsghdr) || h->nlmsg_len > left)
        return Status::Error(EBADMSG);
      step = NLMSG_ALIGN(h->nlmsg_len);
      if (h->nlmsg_pid != port || h->nlmsg_seq != seq) {
        // A notification: something changed while the dump ran.
        interrupted = true;
        continue;
      }
      if ((h->nlmsg_flags & NLM_F_DUMP_INTR) != 0) interrupted = true;
      if (h->nlmsg_type == NLMSG_DONE) return Status();
      if (h->nlmsg_type == NLMSG_ERROR) {
        nlmsgerr err{};
        if (h->nlmsg_len >= NLMSG_LENGTH(sizeof err)) std::memcpy(&err, NLMSG_DATA(h), sizeof err);
        return Status::Error(err.error < 0 ? -err.error : EPROTO);
      }
      if (!take(h)) return Status::Error(EBADMSG);
    }
  }
}

// Whether the datagram of size bytes (of which read fit in buf) holds only
// IPv4 address notifications, whole.
bool OnlyAddresses(const char* buf, size_t size, size_t read) noexcept {
  if (size > read || size < sizeof(nlmsghdr)) return false;
  size_t left = size;
  for (auto* h = reinterpret_cast<const nlmsghdr*>(buf); NLMSG_OK(h, left);
       h = NLMSG_NEXT(h, left)) {
    if (h->nlmsg_type != RTM_NEWADDR && h->nlmsg_type != RTM_DELADDR) return false;
  }
  return left == 0;
}

Status DumpAddressesOn(Env& env, int fd, char* buf, uint32_t port, unsigned seq, RouteDump& dump) {
  dump.addresses.reserve(64);
  struct {
    nlmsghdr h;
    ifaddrmsg ifa;
  } addresses{};
  addresses.h.nlmsg_len = sizeof addresses;
  addresses.h.nlmsg_type = RTM_GETADDR;
  addresses.h.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  addresses.h.nlmsg_seq = seq;
  addresses.ifa.ifa_family = AF_INET;
  return Dump(env, fd, buf, &addresses, sizeof addresses, port, seq, dump.interrupted,
              [&](const nlmsghdr* h) {
                if (h->nlmsg_type != RTM_NEWADDR) return true;
                AddressRecord address;
                bool wanted = false;
                if (!ParseAddress(h, address, wanted)) return false;
                if (wanted) dump.addresses.push_back(address);
                return true;
              });
}

}  // namespace

Result<UniqueFd> SubscribeToLinkChanges(Env& env) {
  auto fd = env.Socket(AF_NETLINK, SOCK_RAW, NETLINK_ROUTE);
  if (!fd.ok()) return fd;
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR;
  if (Status st = env.Bind(fd->get(), reinterpret_cast<const sockaddr*>(&local), sizeof local);
      !st.ok())
    return st;
  return fd;
}

// A poll, not a peek: it leaves an overflow for the drain to see, and it
// does not take the queue's lock, which every deciding thread would share.
Pending PollChanges(Env& env, int fd) noexcept {
  auto ready = env.Poll(fd, POLLIN);
  if (!ready.ok() || (*ready & (POLLERR | POLLNVAL | POLLHUP)) != 0) return Pending::kError;
  return (*ready & POLLIN) != 0 ? Pending::kMessages : Pending::kNothing;
}

Pending DrainChanges(Env& env, int fd, bool* links) noexcept {
  // Only whether a link may have changed matters, not how: the list is made
  // anew.
  alignas(nlmsghdr) char buf[512];
  bool lost = false;
  for (int n = 0; n < kDrainLimit; ++n) {
    auto got = env.Recv(fd, buf, sizeof buf, MSG_DONTWAIT | MSG_TRUNC);
    if (got.ok()) {
      if (links != nullptr && !OnlyAddresses(buf, *got, sizeof buf)) *links = true;
      continue;
    }
    if (got.error() == EAGAIN || got.error() == EWOULDBLOCK)
      return lost ? Pending::kOverflow : Pending::kNothing;
    if (got.error() == ENOBUFS) {
      lost = true;
      if (links != nullptr) *links = true;
      continue;
    }
    return Pending::kError;
  }
  return Pending::kError;
}

Status DumpLinksAndAddresses(Env& env, int fd, RouteDump& dump) {
  sockaddr_nl local{};
  socklen_t local_size = sizeof local;
  if (Status st = env.GetSockName(fd, reinterpret_cast<sockaddr*>(&local), &local_size); !st.ok())
    return st;
  // Notifications carry the port of whoever asked for the change, never
  // this socket's.
  const unsigned seq = 1;
  // Not filled first: only what the kernel writes is touched.
  auto buf = std::make_unique_for_overwrite<char[]>(kDumpBuffer);
  dump.links.reserve(64);

  struct {
    nlmsghdr h;
    ifinfomsg ifi;
    rtattr ext;
    __u32 mask;
  } links{};
  links.h.nlmsg_len = sizeof links;
  links.h.nlmsg_type = RTM_GETLINK;
  links.h.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  links.h.nlmsg_seq = seq;
  links.ifi.ifi_family = AF_UNSPEC;
  // Without the counters the messages are a fraction of their size.
  links.ext.rta_type = IFLA_EXT_MASK;
  links.ext.rta_len = RTA_LENGTH(sizeof links.mask);
  links.mask = RTEXT_FILTER_SKIP_STATS;
  Status st = Dump(env, fd, buf.get(), &links, sizeof links, local.nl_pid, seq, dump.interrupted,
                   [&](const nlmsghdr* h) {
                     if (h->nlmsg_type != RTM_NEWLINK) return true;
                     LinkRecord link;
                     if (!ParseLink(h, link)) return false;
                     dump.links.push_back(link);
                     return true;
                   });
  if (!st.ok()) return st;
  return DumpAddressesOn(env, fd, buf.get(), local.nl_pid, seq + 1, dump);
}

Status DumpAddresses(Env& env, int fd, RouteDump& dump) {
  sockaddr_nl local{};
  socklen_t local_size = sizeof local;
  if (Status st = env.GetSockName(fd, reinterpret_cast<sockaddr*>(&local), &local_size); !st.ok())
    return st;
  auto buf = std::make_unique_for_overwrite<char[]>(kDumpBuffer);
  return DumpAddressesOn(env, fd, buf.get(), local.nl_pid, 2, dump);
}

}  // namespace zantproxy::core
