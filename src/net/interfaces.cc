#include "net/interfaces.h"

#include <linux/if_vlan.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <span>

namespace zantproxy::core {
namespace {

// The facts of each link as ioctls on one IPv4 datagram socket give them.
// One ifreq per link, as the kernel only reads its name.
class IoctlSource final : public LinkSource {
 public:
  // More addresses than any machine keeps: a list that still grows is
  // failing, not large.
  static constexpr size_t kMaxAddresses = 1 << 20;

  explicit IoctlSource(Env& env) : env_(env) {}

  Status Open() {
    auto sock = env_.Socket(AF_INET, SOCK_DGRAM, 0);
    if (!sock.ok()) return sock.status();
    socket_ = std::move(*sock);
    return Status();
  }

  bool Flags(LinkFacts& f) override {
    ifr_ = ifreq{};
    CopyBounded(ifr_.ifr_name, f.name, sizeof ifr_.ifr_name);
    if (!env_.Ioctl(socket_.get(), SIOCGIFFLAGS, &ifr_).ok()) return false;
    f.flags = ifr_.ifr_flags;
    return true;
  }

  void Vlan(LinkFacts& f) override {
    vlan_ioctl_args vlan{};
    vlan.cmd = GET_VLAN_REALDEV_NAME_CMD;
    CopyBounded(vlan.device1, f.name, sizeof vlan.device1);
    f.vlan = env_.Ioctl(socket_.get(), SIOCGIFVLAN, &vlan).ok();
    if (f.vlan) CopyBounded(f.vlan_parent, vlan.u.device2, sizeof f.vlan_parent);
  }

  void BridgePort(LinkFacts& f) override { f.bridge_port = HasBridgePortEntry(env_, f.name); }

  // Every IPv4 address whose label names one of links, in the kernel's
  // order. An address whose netmask can no longer be had went meanwhile.
  Status OwnAddressesOf(std::span<const InterfaceEntry> links, OwnAddresses& out) {
    InlineVector<ifreq, 32> records;
    size_t room = 32;
    size_t n = 0;
    for (;;) {
      records.Truncate(0);
      while (records.size() < room) records.Append();
      ifconf ifc{};
      ifc.ifc_len = static_cast<int>(room * sizeof(ifreq));
      ifc.ifc_req = records.data();
      if (Status st = env_.Ioctl(socket_.get(), SIOCGIFCONF, &ifc); !st.ok()) return st;
      n = static_cast<size_t>(ifc.ifc_len) / sizeof(ifreq);
      // A full buffer may have left some out.
      if (n < room) break;
      if (room >= kMaxAddresses) return Status::Error(EOVERFLOW);
      room *= 2;
    }
    for (size_t k = 0; k < n; ++k) {
      ifreq& r = records[k];
      r.ifr_name[IFNAMSIZ - 1] = '\0';
      if (r.ifr_addr.sa_family != AF_INET) continue;
      bool ours = false;
      for (const InterfaceEntry& link : links) ours = ours || LabelNames(r.ifr_name, link.name);
      if (!ours) continue;
      // The kernel takes the netmask of the address that ifr_addr names.
      ifreq q = r;
      if (!env_.Ioctl(socket_.get(), SIOCGIFNETMASK, &q).ok()) continue;
      OwnAddress& a = out.Append();
      std::memcpy(a.label, r.ifr_name, sizeof a.label);
      a.address = InetAddress(r.ifr_addr);
      a.netmask = InetAddress(q.ifr_netmask);
    }
    return Status();
  }

  void Addresses(LinkFacts& f) override {
    f.has_hwaddr = env_.Ioctl(socket_.get(), SIOCGIFHWADDR, &ifr_).ok();
    if (f.has_hwaddr) std::memcpy(f.hwaddr, ifr_.ifr_hwaddr.sa_data, sizeof f.hwaddr);
    f.has_address = env_.Ioctl(socket_.get(), SIOCGIFADDR, &ifr_).ok();
    if (f.has_address) f.address = InetAddress(ifr_.ifr_addr);
    f.has_netmask = env_.Ioctl(socket_.get(), SIOCGIFNETMASK, &ifr_).ok();
    if (f.has_netmask) f.netmask = InetAddress(ifr_.ifr_netmask);
  }

 private:
  static in_addr InetAddress(const sockaddr& sa) {
    sockaddr_in sin;
    std::memcpy(&sin, &sa, sizeof sin);
    return sin.sin_addr;
  }

  Env& env_;
  UniqueFd socket_;
  ifreq ifr_{};
};

}  // namespace

int GetInterfaceTable(Env& env, INTERFACE_INFO* table, int capacity, unsigned mode, Status* error) {
  auto fail = [error](Status why) {
    if (error != nullptr) *error = why;
    return -1;
  };
  if (capacity < 0) return fail(Status::Error(EINVAL));
  // The socket is closed before the stream.
  InterfaceSelection selection(env, mode);
  IoctlSource source(env);
  if (Status opened = selection.Open(); !opened.ok()) return fail(opened);
  if (Status opened = source.Open(); !opened.ok()) return fail(opened);
  const auto limit = static_cast<size_t>(capacity);
  if (table == nullptr)
    return static_cast<int>(
        selection.Select(source, limit, [] { return static_cast<INTERFACE_INFO*>(nullptr); }));
  INTERFACE_INFO* next = table;
  size_t n = selection.Select(source, limit, [&] { return next++; });
  return static_cast<int>(selection.Finish(table, n));
}

int ListInterfaces(Env& env, unsigned mode, InterfaceList& list) {
  InterfaceSelection selection(env, mode);
  IoctlSource source(env);
  if (!selection.Open().ok() || !source.Open().ok()) return -1;
  InterfaceList links;
  size_t n =
      selection.Select(source, std::numeric_limits<size_t>::max(), [&] { return &links.Append(); });
  links.Truncate(selection.Finish(links.data(), n));
  OwnAddresses addresses;
  if (!source.OwnAddressesOf({links.data(), links.size()}, addresses).ok()) return -1;
  AttachAddresses({links.data(), links.size()}, {addresses.data(), addresses.size()}, list);
  return static_cast<int>(list.size());
}

}  // namespace zantproxy::core
