/*
 * Answers interface queries from one in-memory list of interfaces, through functions put into a
 * TestEnv. Ioctls are answered at once from that list, while a netlink dump request puts its whole
 * reply into the socket's queue for later reads to take out. Replacing the list rewrites the files
 * and, if asked, queues change messages for the sockets whose bound groups match. A fake netlink
 * socket is one end of a real socketpair, and a descriptor that isn't such a socket goes on to the
 * real bind, send, recv or poll. The functions capture this object, so it must outlive their use.
 */
#include "fake_kernel.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_addr.h>
#include <linux/if_link.h>
#include <linux/if_vlan.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sockios.h>
#include <net/if_arp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace zantproxy::core::testing {

namespace fs = std::filesystem;

namespace {

constexpr unsigned kLowerUp = 1u << 16;  // IFF_LOWER_UP, beyond the ioctl's word
// Must stay above the indexes IndexOf gives out, which count up from 1, or a parent outside the
// list would look like a listed interface.
constexpr int kOtherNamespaceIndex = 10000;
// Splits a dump over several reads: 7 messages come as datagrams of 3, 3 and 1, then one more with
// NLMSG_DONE.
constexpr size_t kMessagesPerDatagram = 3;

in_addr Address(const std::string& text) {
  in_addr a;
  if (::inet_pton(AF_INET, text.c_str(), &a) != 1)
    throw std::invalid_argument("fake kernel: bad address " + text);
  return a;
}

unsigned char PrefixOf(const std::string& mask) {
  uint32_t m = ntohl(Address(mask).s_addr);
  unsigned char prefix = 0;
  while (prefix < 32 && (m & (0x80000000u >> prefix)) != 0) ++prefix;
  if (prefix < 32 && (m << prefix) != 0)
    throw std::invalid_argument("fake kernel: not a prefix mask " + mask);
  return prefix;
}

// Builds one netlink message: a header, a fixed part, then attributes.
class Message {
 public:
  Message(unsigned short type, unsigned short flags, unsigned seq, const void* fixed, size_t size,
          unsigned port = 0) {
    nlmsghdr h{};
    h.nlmsg_type = type;
    h.nlmsg_flags = flags;
    h.nlmsg_seq = seq;
    h.nlmsg_pid = port;
    Append(&h, sizeof h);
    Append(fixed, size);
  }
  void Attribute(unsigned short type, const void* data, size_t size) {
    rtattr a{};
    a.rta_type = type;
    // The length leaves out the padding that Append adds: "eth0" with its NUL gives 4 + 5 = 9 but
    // takes up 12 bytes.
    a.rta_len = static_cast<unsigned short>(RTA_LENGTH(size));
    Append(&a, sizeof a);
    Append(data, size);
  }
  void Text(unsigned short type, const std::string& s) { Attribute(type, s.c_str(), s.size() + 1); }
  template <class T>
  void Value(unsigned short type, T v) {
    Attribute(type, &v, sizeof v);
  }
  // Starts a nested attribute; End closes it.
  size_t Begin(unsigned short type) {
    // An offset, not a pointer, because later appends may move the string's buffer.
    size_t at = bytes_.size();
    Attribute(type, nullptr, 0);
    return at;
  }
  void End(size_t at) {
    rtattr a;
    std::memcpy(&a, bytes_.data() + at, sizeof a);
    a.rta_len = static_cast<unsigned short>(bytes_.size() - at);
    std::memcpy(bytes_.data() + at, &a, sizeof a);
  }
  std::string Done() {
    nlmsghdr h;
    std::memcpy(&h, bytes_.data(), sizeof h);
    // The length is known only here, after the last attribute; the constructor leaves it zero.
    h.nlmsg_len = static_cast<unsigned>(bytes_.size());
    std::memcpy(bytes_.data(), &h, sizeof h);
    return bytes_;
  }

 private:
  void Append(const void* data, size_t size) {
    bytes_.append(static_cast<const char*>(data), size);
    // Padding after each piece puts the next header on a 4-byte boundary, where a reader looks for
    // it, and lets Request join finished messages end to end.
    bytes_.resize(NLMSG_ALIGN(bytes_.size()), '\0');
  }
  std::string bytes_;
};

}  // namespace

FakeKernel::FakeKernel(TestEnv& env, std::vector<FakeInterface> interfaces, VlanModule vlan)
    : env_(env), interfaces_(std::move(interfaces)), vlan_(vlan) {
  // Gives out indexes in list order, from 1, before a message that names a master or parent could
  // ask for one first.
  for (const auto& i : interfaces_) (void)IndexOf(i.name);
  WriteFiles();
  switch (vlan_) {
    case VlanModule::kLoaded:
      fs::create_directories(env_.Real("/sys/module/8021q/parameters"));
      break;
    case VlanModule::kAbsent:
      fs::create_directories(env_.Real("/sys/module"));
      break;
    case VlanModule::kPlainFile:
      env_.WriteFile("/sys/module/8021q", "");
      break;
  }
  env_.socket = [this](int domain, int type, int protocol) -> Result<UniqueFd> {
    if (domain == AF_NETLINK) {
      if ((type & ~SOCK_CLOEXEC) != SOCK_RAW || protocol != NETLINK_ROUTE)
        return Status::Error(EPROTONOSUPPORT);
      if (netlink_socket_error != 0) return Status::Error(netlink_socket_error);
      // A real socket of its own, so that its identity is its own too.
      int pair[2];
      if (::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, pair) != 0)
        return Status::FromErrno();
      int fd = pair[0];
      // Device and inode identify this socket, so that Ours can notice when the number has come to
      // mean another file.
      struct stat st {};
      ::fstat(fd, &st);
      // A socket that had this number was closed: its peer goes with it.
      if (auto old = netlinks_.find(fd); old != netlinks_.end() && old->second.peer >= 0)
        ::close(old->second.peer);
      // Replaces the whole record, so groups and queued messages of an earlier socket with this
      // number don't carry over.
      netlinks_[fd] =
          Netlink{.peer = pair[1], .dev = st.st_dev, .ino = st.st_ino, .port = next_port_++};
      ++netlink_sockets_made;
      return UniqueFd(env_, fd);
    }
    if (domain != AF_INET || (type & ~SOCK_CLOEXEC) != SOCK_DGRAM || protocol != 0)
      return Status::Error(EAFNOSUPPORT);
    if (socket_error != 0) return Status::Error(socket_error);
    int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Status::FromErrno();
    ++sockets_made;
    return UniqueFd(env_, fd);
  };
  env_.ioctl = [this](int, unsigned long request, void* arg) {
    int err = Answer(request, arg);
    return err == 0 ? Status() : Status::Error(err);
  };
  env_.bind = [this](int fd, const sockaddr* address, socklen_t size) -> Status {
    Netlink* nl = Ours(fd);
    if (nl == nullptr) return ::bind(fd, address, size) == 0 ? Status() : Status::FromErrno();
    sockaddr_nl local{};
    if (size < sizeof local) return Status::Error(EINVAL);
    std::memcpy(&local, address, sizeof local);
    if (local.nl_family != AF_NETLINK) return Status::Error(EINVAL);
    // Only the groups are taken over: the port was set when the socket was made, and an nl_pid
    // asked for here is ignored. Non-zero groups make the socket a subscriber.
    nl->groups = local.nl_groups;
    return Status();
  };
  env_.getsockname = [this](int fd, sockaddr* address, socklen_t* size) -> Status {
    Netlink* nl = Ours(fd);
    if (nl == nullptr)
      return ::getsockname(fd, address, size) == 0 ? Status() : Status::FromErrno();
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_pid = nl->port;
    local.nl_groups = nl->groups;
    std::memcpy(address, &local, std::min<size_t>(*size, sizeof local));
    *size = sizeof local;
    return Status();
  };
  env_.send = [this](int fd, const void* buf, size_t size, int flags) -> Result<size_t> {
    Netlink* nl = Ours(fd);
    if (nl == nullptr) {
      ssize_t n = ::send(fd, buf, size, flags);
      if (n < 0) return Status::FromErrno();
      return static_cast<size_t>(n);
    }
    return Request(*nl, buf, size);
  };
  env_.recv = [this](int fd, void* buf, size_t size, int flags) -> Result<size_t> {
    Netlink* nl = Ours(fd);
    if (nl == nullptr) {
      ssize_t n = ::recv(fd, buf, size, flags);
      if (n < 0) return Status::FromErrno();
      return static_cast<size_t>(n);
    }
    return Take(*nl, buf, size, flags);
  };
  env_.poll = [this](int fd, short events) -> Result<short> {
    Netlink* nl = Ours(fd);
    if (nl == nullptr) {
      pollfd p{fd, events, 0};
      if (::poll(&p, 1, 0) < 0) return Status::FromErrno();
      return p.revents;
    }
    // POLLERR is reported whether or not it was asked for, as poll does; the next Take clears the
    // overflow.
    short revents = nl->overflowed ? POLLERR : 0;
    if (!nl->queue.empty()) revents |= static_cast<short>(events & POLLIN);
    return revents;
  };
}

std::string FakeKernel::ProcNetDev(const std::vector<std::string>& names) {
  std::string out =
      "Inter-|   Receive                                                |  Transmit\n"
      " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets "
      "errs drop fifo colls carrier compressed\n";
  for (const auto& name : names) {
    char line[512];
    std::snprintf(line, sizeof line,
                  "%6s: %7d %7d %4d %4d %4d %5d %10d %9d %8d %7d %4d %4d %4d %5d %7d %10d\n",
                  name.c_str(), 1234, 12, 0, 0, 0, 0, 0, 0, 5678, 34, 0, 0, 0, 0, 0, 0);
    out += line;
  }
  return out;
}

void FakeKernel::WriteProcNetDev(const std::string& text) { env_.WriteFile("/proc/net/dev", text); }

// Only what changed, so that long change sequences stay quick.
void FakeKernel::WriteFiles() {
  // For a name listed twice the map keeps one directory, with the bridge_port of the last, while
  // names keeps both lines for /proc/net/dev.
  std::map<std::string, bool> now;
  std::vector<std::string> names;
  for (const auto& i : interfaces_) {
    names.push_back(i.name);
    now[i.name] = i.bridge_port;
  }
  for (const auto& [name, port] : sysfs_)
    if (now.count(name) == 0) env_.Remove("/sys/class/net/" + name);
  for (const auto& [name, port] : now) {
    auto it = sysfs_.find(name);
    if (it != sysfs_.end() && it->second == port) continue;
    if (port)
      env_.WriteFile("/sys/class/net/" + name + "/brport/state", "3\n");
    else if (it != sysfs_.end())
      env_.Remove("/sys/class/net/" + name + "/brport");
    else
      fs::create_directories(env_.Real("/sys/class/net/" + name));
  }
  sysfs_ = std::move(now);
  WriteProcNetDev(ProcNetDev(names));
}

void FakeKernel::Set(std::vector<FakeInterface> interfaces, bool notify) {
  std::vector<FakeInterface> old = std::move(interfaces_);
  interfaces_ = std::move(interfaces);
  for (const auto& i : interfaces_) (void)IndexOf(i.name);
  WriteFiles();
  if (!notify) return;
  auto find_in = [](const std::vector<FakeInterface>& list, const std::string& name) {
    auto it = std::find_if(list.begin(), list.end(),
                           [&](const FakeInterface& i) { return i.name == name; });
    return it == list.end() ? nullptr : &*it;
  };
  for (const auto& o : old) {
    if (find_in(interfaces_, o.name) != nullptr) continue;
    for (auto& m : AddressMessages(RTM_DELADDR, o, 0)) Queue(RTMGRP_IPV4_IFADDR, m);
    Queue(RTMGRP_LINK, LinkMessage(RTM_DELLINK, o, 0));
    // The delete messages need the old index, so it goes only after them. The same name added
    // later gets a new one, because next_index_ never goes back.
    indexes_.erase(o.name);
  }
  for (const auto& i : interfaces_) {
    const FakeInterface* o = find_in(old, i.name);
    if (o != nullptr && *o == i) continue;
    bool addresses_changed = o == nullptr || o->ip != i.ip || o->netmask != i.netmask ||
                             o->more_addresses != i.more_addresses;
    if (o != nullptr && addresses_changed)
      for (auto& m : AddressMessages(RTM_DELADDR, *o, 0)) Queue(RTMGRP_IPV4_IFADDR, m);
    // As the kernel: a change of addresses alone tells nothing of the link.
    FakeInterface same_link = o != nullptr ? *o : i;
    // With the new addresses put in, whatever still differs from i is a link change: a new ip
    // alone queues no RTM_NEWLINK, while new flags do.
    same_link.ip = i.ip;
    same_link.netmask = i.netmask;
    same_link.more_addresses = i.more_addresses;
    if (o == nullptr || !(same_link == i)) Queue(RTMGRP_LINK, LinkMessage(RTM_NEWLINK, i, 0));
    if (addresses_changed)
      for (auto& m : AddressMessages(RTM_NEWADDR, i, 0)) Queue(RTMGRP_IPV4_IFADDR, m);
  }
}

void FakeKernel::Overflow() {
  for (auto& [fd, nl] : netlinks_) {
    if (nl.groups == 0) continue;
    // The queue holds dump replies too, so a dump half read on a subscribed socket is lost as
    // well.
    nl.queue.clear();
    nl.queued = 0;
    nl.overflowed = true;
    Signal(fd, nl);
  }
}

FakeKernel::~FakeKernel() {
  for (auto& [fd, nl] : netlinks_)
    if (nl.peer >= 0) ::close(nl.peer);
}

int FakeKernel::FdOf(const Netlink& nl) const {
  for (const auto& [fd, n] : netlinks_)
    if (&n == &nl) return fd;
  return -1;
}

void FakeKernel::Signal(int fd, Netlink& nl) {
  // At most one byte sits in the real socket, sent from the peer when there is news and read back
  // when there is none. signalled remembers whether it is there, so a second queued message sends
  // nothing.
  const bool news = nl.overflowed || !nl.queue.empty();
  if (news == nl.signalled || nl.peer < 0) return;
  char byte = 0;
  if (news) {
    if (::send(nl.peer, &byte, 1, MSG_DONTWAIT) == 1) nl.signalled = true;
  } else if (::recv(fd, &byte, 1, MSG_DONTWAIT) == 1) {
    nl.signalled = false;
  }
}

std::vector<int> FakeKernel::Subscribers() {
  std::vector<int> out;
  for (auto& [fd, nl] : netlinks_)
    if (nl.groups != 0) out.push_back(fd);
  // Checked after the loop, because Ours erases dead entries and would invalidate the iterator in
  // use.
  std::erase_if(out, [&](int fd) { return Ours(fd) == nullptr; });
  return out;
}

// The first of a repeated name wins, which callers use to skip the others by comparing pointers.
// The result points into interfaces_ and is valid until Set.
const FakeInterface* FakeKernel::Find(const std::string& name) const {
  for (const auto& i : interfaces_)
    if (i.name == name) return &i;
  return nullptr;
}

int FakeKernel::IndexOf(const std::string& name) {
  auto [it, added] = indexes_.try_emplace(name, next_index_);
  if (added) ++next_index_;
  return it->second;
}

// The first match wins, so a VLAN whose flags hold IFF_MASTER is still "vlan". A bridge is known
// only by its ports in the current list: one removed together with all its ports has no kind in
// its RTM_DELLINK.
std::string FakeKernel::KindOf(const FakeInterface& i) const {
  if (!i.kind.empty()) return i.kind;
  if (!i.vlan_parent.empty()) return "vlan";
  if ((i.flags & IFF_MASTER) != 0) return "bond";
  for (const auto& p : interfaces_)
    if (p.bridge_port && p.master == i.name) return "bridge";
  return "";
}

std::string FakeKernel::LinkMessage(unsigned short type, const FakeInterface& i, unsigned seq,
                                    unsigned port) {
  // seq tells the two uses apart: notifications pass 0, dumps pass the request's number and get
  // NLM_F_MULTI. A dump request therefore needs a non-zero sequence number to be marked as
  // multipart.
  ifinfomsg ifi{};
  ifi.ifi_family = AF_UNSPEC;
  ifi.ifi_type = (i.flags & IFF_LOOPBACK) != 0 ? ARPHRD_LOOPBACK : ARPHRD_ETHER;
  ifi.ifi_index = IndexOf(i.name);
  // Going through unsigned short keeps a set sign bit out of the upper half. kUpRunning, 0x1043,
  // becomes 0x11043 with kLowerUp.
  ifi.ifi_flags =
      static_cast<unsigned short>(i.flags) | ((i.flags & IFF_RUNNING) != 0 ? kLowerUp : 0u);
  Message m(type, seq != 0 ? NLM_F_MULTI : 0, seq, &ifi, sizeof ifi, port);
  m.Text(IFLA_IFNAME, i.name);
  m.Value<unsigned>(IFLA_MTU, 1500);
  m.Attribute(IFLA_ADDRESS, i.hwaddr.data(), i.hwaddr.size());
  // In a dump, a master missing from the list is an error in the test's data and throws; a
  // notification just leaves the attribute out, as the master may have gone in the same Set.
  if (!i.master.empty()) {
    if (Find(i.master) != nullptr)
      m.Value<int>(IFLA_MASTER, IndexOf(i.master));
    else if (seq != 0)
      throw std::invalid_argument("fake kernel: " + i.name + " has no master " + i.master);
  }
  if (!i.vlan_parent.empty()) {
    if (Find(i.vlan_parent) != nullptr) {
      m.Value<int>(IFLA_LINK, IndexOf(i.vlan_parent));
    } else {
      // The parent is shown as living in another network namespace, so its index must not be
      // looked up among the links here.
      m.Value<int>(IFLA_LINK, kOtherNamespaceIndex);
      m.Value<int>(IFLA_LINK_NETNSID, 1);
    }
  }
  std::string kind = KindOf(i);
  if (!kind.empty()) {
    size_t info = m.Begin(IFLA_LINKINFO);
    m.Text(IFLA_INFO_KIND, kind);
    m.End(info);
  }
  std::string out = m.Done();
  if (seq != 0 && interrupt_dumps) {
    nlmsghdr h;
    std::memcpy(&h, out.data(), sizeof h);
    h.nlmsg_flags |= NLM_F_DUMP_INTR;
    std::memcpy(out.data(), &h, sizeof h);
  }
  return out;
}

std::vector<FakeAddress> FakeKernel::AddressesOf(const FakeInterface& i) {
  std::vector<FakeAddress> all;
  if (!i.ip.empty()) all.push_back({i.ip, i.netmask, i.name});
  // An empty label is filled in here, so that Answer can match labels by plain comparison.
  for (FakeAddress a : i.more_addresses) {
    if (a.label.empty()) a.label = i.name;
    all.push_back(a);
  }
  return all;
}

std::vector<std::string> FakeKernel::AddressMessages(unsigned short type, const FakeInterface& i,
                                                     unsigned seq, unsigned port) {
  std::vector<std::string> out;
  for (const auto& a : AddressesOf(i)) {
    ifaddrmsg ifa{};
    ifa.ifa_family = AF_INET;
    ifa.ifa_prefixlen = PrefixOf(a.netmask);
    ifa.ifa_index = static_cast<unsigned>(IndexOf(i.name));
    Message m(type, seq != 0 ? NLM_F_MULTI : 0, seq, &ifa, sizeof ifa, port);
    in_addr local = Address(a.ip);
    m.Value(IFA_ADDRESS, local);
    if (local.s_addr != 0) m.Value(IFA_LOCAL, local);
    m.Text(IFA_LABEL, a.label);
    out.push_back(m.Done());
  }
  return out;
}

FakeKernel::Netlink* FakeKernel::Ours(int fd) {
  auto it = netlinks_.find(fd);
  if (it == netlinks_.end()) return nullptr;
  // A descriptor that is another file now (closed, or replaced with dup2)
  // is not the fake's any more.
  struct stat st {};
  // The peer is closed here because nothing else would once the entry is gone. The socket
  // functions then fall back to the real call.
  if (::fstat(fd, &st) != 0 || st.st_dev != it->second.dev || st.st_ino != it->second.ino) {
    if (it->second.peer >= 0) ::close(it->second.peer);
    netlinks_.erase(it);
    return nullptr;
  }
  return &it->second;
}

void FakeKernel::Queue(unsigned group, std::string message) {
  for (auto& [fd, nl] : netlinks_) {
    if ((nl.groups & group) == 0) continue;
    // The message that doesn't fit is dropped, but those queued before it stay and can be read
    // after the ENOBUFS.
    if (nl.queued + message.size() > queue_limit) {
      nl.overflowed = true;
      Signal(fd, nl);
      continue;
    }
    nl.queued += message.size();
    nl.queue.push_back(message);
    Signal(fd, nl);
  }
}

Result<size_t> FakeKernel::Request(Netlink& nl, const void* buf, size_t size) {
  nlmsghdr h;
  if (size < sizeof h) return Status::Error(EINVAL);
  std::memcpy(&h, buf, sizeof h);
  // NLM_F_DUMP is two bits, so the result is compared with the whole value: a request with only
  // one of them is refused.
  if (h.nlmsg_len > size || (h.nlmsg_flags & NLM_F_DUMP) != NLM_F_DUMP)
    return Status::Error(EINVAL);
  std::vector<std::string> messages;
  if (h.nlmsg_type == RTM_GETLINK) {
    for (const auto& i : interfaces_)
      messages.push_back(LinkMessage(RTM_NEWLINK, i, h.nlmsg_seq, nl.port));
  } else if (h.nlmsg_type == RTM_GETADDR) {
    for (const auto& i : interfaces_) {
      if (Find(i.name) != &i) continue;
      for (auto& m : AddressMessages(RTM_NEWADDR, i, h.nlmsg_seq, nl.port)) {
        if (interrupt_dumps) {
          nlmsghdr mh;
          std::memcpy(&mh, m.data(), sizeof mh);
          mh.nlmsg_flags |= NLM_F_DUMP_INTR;
          std::memcpy(m.data(), &mh, sizeof mh);
        }
        messages.push_back(std::move(m));
      }
    }
  } else {
    return Status::Error(EOPNOTSUPP);
  }
  ++dumps;
  if (garble_dumps && !messages.empty()) {
    nlmsghdr mh;
    std::memcpy(&mh, messages[0].data(), sizeof mh);
    mh.nlmsg_len += 4096;
    std::memcpy(messages[0].data(), &mh, sizeof mh);
  }
  for (size_t k = 0; k < messages.size(); k += kMessagesPerDatagram) {
    std::string datagram;
    for (size_t j = k; j < std::min(messages.size(), k + kMessagesPerDatagram); ++j)
      datagram += messages[j];
    nl.queue.push_back(std::move(datagram));
  }
  int zero = 0;
  // Queued even when the list is empty, so a reader still finds the end of the dump.
  nl.queue.push_back(
      Message(NLMSG_DONE, NLM_F_MULTI, h.nlmsg_seq, &zero, sizeof zero, nl.port).Done());
  return size;
}

Result<size_t> FakeKernel::Take(Netlink& nl, void* buf, size_t size, int flags) {
  // An overflow is told once, peek or not, before anything still queued.
  if (nl.overflowed) {
    nl.overflowed = false;
    Signal(FdOf(nl), nl);
    return Status::Error(ENOBUFS);
  }
  if (nl.queue.empty()) return Status::Error(EAGAIN);
  std::string front = nl.queue.front();
  // A short buffer loses the rest of the datagram unless MSG_PEEK is set. Of 300 bytes read into
  // 100, the result is 100, or 300 with MSG_TRUNC.
  size_t copied = std::min(size, front.size());
  std::memcpy(buf, front.data(), copied);
  if ((flags & MSG_PEEK) == 0) {
    // Dump replies are not added to queued, so the min keeps the subtraction from wrapping below
    // zero.
    nl.queued -= std::min(nl.queued, front.size());
    nl.queue.pop_front();
    Signal(FdOf(nl), nl);
  }
  return (flags & MSG_TRUNC) != 0 ? front.size() : copied;
}

int FakeKernel::Answer(unsigned long request, void* arg) {
  // Comes before the ifreq code because arg is a vlan_ioctl_args here.
  if (request == SIOCGIFVLAN) {
    auto* v = static_cast<vlan_ioctl_args*>(arg);
    if (::strnlen(v->device1, sizeof v->device1) == sizeof v->device1) return EFAULT;
    calls.emplace_back(v->device1, request);
    // Without the module even an unknown name gives ENOPKG, though the call is still recorded.
    if (vlan_ != VlanModule::kLoaded) return ENOPKG;
    if (v->cmd != GET_VLAN_REALDEV_NAME_CMD) return EINVAL;
    const FakeInterface* i = Find(v->device1);
    if (i == nullptr) return ENODEV;
    if (std::count(i->failing.begin(), i->failing.end(), request) != 0) return EIO;
    if (i->vlan_parent.empty()) return EINVAL;
    std::memset(v->u.device2, 0, sizeof v->u.device2);
    std::strncpy(v->u.device2, i->vlan_parent.c_str(), sizeof v->u.device2 - 1);
    return 0;
  }

  if (request == SIOCGIFCONF) {
    auto* ifc = static_cast<ifconf*>(arg);
    calls.emplace_back("", request);
    if (ifconf_error != 0) return ifconf_error;
    std::vector<ifreq> all;
    for (const auto& i : interfaces_) {
      // Of a name given twice, the kernel knows the first.
      if (Find(i.name) != &i) continue;
      for (const auto& a : AddressesOf(i)) {
        ifreq r{};
        std::strncpy(r.ifr_name, a.label.c_str(), sizeof r.ifr_name - 1);
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_addr = Address(a.ip);
        std::memcpy(&r.ifr_addr, &sin, sizeof sin);
        all.push_back(r);
      }
    }
    if (ifc->ifc_req == nullptr) {
      ifc->ifc_len = static_cast<int>(all.size() * sizeof(ifreq));
      return 0;
    }
    // Whole entries only, and nothing tells the caller that some were left out: with 40-byte
    // entries, 100 bytes of room take two and ifc_len comes back as 80.
    size_t fit = std::min(all.size(), static_cast<size_t>(ifc->ifc_len) / sizeof(ifreq));
    if (fit != 0) std::memcpy(ifc->ifc_req, all.data(), fit * sizeof(ifreq));
    ifc->ifc_len = static_cast<int>(fit * sizeof(ifreq));
    return 0;
  }

  auto* ifr = static_cast<ifreq*>(arg);
  if (::strnlen(ifr->ifr_name, IFNAMSIZ) == IFNAMSIZ) return EFAULT;
  calls.emplace_back(ifr->ifr_name, request);
  // An alias's label names its device before the colon.
  const std::string label = ifr->ifr_name;
  // "eth0:1" finds eth0; without a colon, find gives npos and the whole name is used.
  const FakeInterface* i = Find(label.substr(0, label.find(':')));
  if (i == nullptr) return ENODEV;
  if (std::count(i->failing.begin(), i->failing.end(), request) != 0) return EIO;

  // The address of that label and of the address the caller gave, when it
  // gave one, else the first of that label.
  std::vector<FakeAddress> all = AddressesOf(*i);
  // Stays null for an unknown alias or an interface with no address; address requests then fail
  // with EADDRNOTAVAIL, while flags and hardware address are still answered.
  const FakeAddress* own = nullptr;
  sockaddr_in given{};
  // ifr_addr shares a union with ifr_netmask, so an entry from SIOCGIFCONF can be passed back
  // unchanged to get the mask that belongs to its address.
  std::memcpy(&given, &ifr->ifr_addr, sizeof given);
  if (given.sin_family == AF_INET)
    for (const auto& a : all)
      if (a.label == label && Address(a.ip).s_addr == given.sin_addr.s_addr) {
        own = &a;
        break;
      }
  if (own == nullptr)
    for (const auto& a : all)
      if (a.label == label) {
        own = &a;
        break;
      }
  auto put_address = [&](sockaddr& sa, bool mask) {
    if (own == nullptr) return EADDRNOTAVAIL;
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr = Address(mask ? own->netmask : own->ip);
    std::memcpy(&sa, &sin, sizeof sin);
    return 0;
  };
  switch (request) {
    case SIOCGIFFLAGS:
      ifr->ifr_flags = i->flags;
      return 0;
    case SIOCGIFHWADDR:
      std::memset(&ifr->ifr_hwaddr, 0, sizeof ifr->ifr_hwaddr);
      ifr->ifr_hwaddr.sa_family = ARPHRD_ETHER;
      std::memcpy(ifr->ifr_hwaddr.sa_data, i->hwaddr.data(), i->hwaddr.size());
      return 0;
    case SIOCGIFADDR:
      return put_address(ifr->ifr_addr, false);
    case SIOCGIFNETMASK:
      return put_address(ifr->ifr_netmask, true);
    default:
      return ENOTTY;
  }
}

}  // namespace zantproxy::core::testing
