/*
 * Gathers link facts and IPv4 addresses through ioctls on one datagram socket and builds the
 * decision's list from them. ListInterfaces drives the walk: it opens the selection and the
 * source, lets the selection query each name through IoctlSource, sorts the result, then fetches
 * the addresses in one request and attaches them. Flags leaves the link's name in the shared ifr_,
 * which Addresses relies on afterwards.
 */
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

in_addr InetAddress(const sockaddr& sa) {
  // Copied rather than cast, so the bytes are not read through a pointer to an unrelated type.
  sockaddr_in sin;
  std::memcpy(&sin, &sa, sizeof sin);
  return sin.sin_addr;
}

}  // namespace

Status IoctlSource::Open() {
  auto sock = env_.Socket(AF_INET, SOCK_DGRAM, 0);
  if (!sock.ok()) return sock.status();
  socket_ = std::move(*sock);
  return Status();
}

bool IoctlSource::Flags(LinkFacts& f) {
  // Starts from zero so that nothing of the previous link remains in the request.
  ifr_ = ifreq{};
  CopyBounded(ifr_.ifr_name, f.name, sizeof ifr_.ifr_name);
  if (!env_.Ioctl(socket_.get(), SIOCGIFFLAGS, &ifr_).ok()) return false;
  f.flags = ifr_.ifr_flags;
  return true;
}

void IoctlSource::Vlan(LinkFacts& f) {
  vlan_ioctl_args vlan{};
  vlan.cmd = GET_VLAN_REALDEV_NAME_CMD;
  CopyBounded(vlan.device1, f.name, sizeof vlan.device1);
  f.vlan = env_.Ioctl(socket_.get(), SIOCGIFVLAN, &vlan).ok();
  if (f.vlan) CopyBounded(f.vlan_parent, vlan.u.device2, sizeof f.vlan_parent);
}

void IoctlSource::BridgePort(LinkFacts& f) { f.bridge_port = HasBridgePortEntry(env_, f.name); }

Status IoctlSource::OwnAddressesOf(std::span<const InterfaceEntry> links, OwnAddresses& out) {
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
    // The kernel sets ifc_len to the bytes it filled in. With room for 32, a count of 31 is
    // complete, but 32 leads to another try with 64.
    n = static_cast<size_t>(ifc.ifc_len) / sizeof(ifreq);
    // A full buffer may have left some out.
    if (n < room) break;
    if (room >= kMaxAddresses) return Status::Error(EOVERFLOW);
    room *= 2;
  }
  for (size_t k = 0; k < n; ++k) {
    ifreq& r = records[k];
    // LabelNames reads the label as a string, so it must be terminated.
    r.ifr_name[IFNAMSIZ - 1] = '\0';
    if (r.ifr_addr.sa_family != AF_INET) continue;
    bool ours = false;
    for (const InterfaceEntry& link : links) ours = ours || LabelNames(r.ifr_name, link.name);
    if (!ours) continue;
    // The kernel takes the netmask of the address that ifr_addr names.
    ifreq q = r;
    // The reply overwrites the union that holds ifr_addr, hence the copy q: r still has the
    // address below. An address whose netmask can't be had is left out without failing the list.
    if (!env_.Ioctl(socket_.get(), SIOCGIFNETMASK, &q).ok()) continue;
    OwnAddress& a = out.Append();
    std::memcpy(a.label, r.ifr_name, sizeof a.label);
    a.address = InetAddress(r.ifr_addr);
    a.netmask = InetAddress(q.ifr_netmask);
  }
  return Status();
}

// Must follow Flags for the same link, with no other link between: ifr_ still carries its name.
// Each reply overwrites the union but not the name, so each result is copied out before the next
// request.
void IoctlSource::Addresses(LinkFacts& f) {
  f.has_hwaddr = env_.Ioctl(socket_.get(), SIOCGIFHWADDR, &ifr_).ok();
  if (f.has_hwaddr) std::memcpy(f.hwaddr, ifr_.ifr_hwaddr.sa_data, sizeof f.hwaddr);
  f.has_address = env_.Ioctl(socket_.get(), SIOCGIFADDR, &ifr_).ok();
  if (f.has_address) f.address = InetAddress(ifr_.ifr_addr);
  f.has_netmask = env_.Ioctl(socket_.get(), SIOCGIFNETMASK, &ifr_).ok();
  if (f.has_netmask) f.netmask = InetAddress(ifr_.ifr_netmask);
}

int ListInterfaces(Env& env, InterfaceMode mode, InterfaceList& list, Status* error) {
  auto fail = [error](Status why) {
    if (error != nullptr) *error = why;
    return -1;
  };
  InterfaceSelection selection(env, mode);
  IoctlSource source(env);
  if (Status opened = selection.Open(); !opened.ok()) return fail(opened);
  if (Status opened = source.Open(); !opened.ok()) return fail(opened);
  InterfaceList links;
  size_t n =
      selection.Select(source, std::numeric_limits<size_t>::max(), [&] { return &links.Append(); });
  links.Truncate(selection.Finish(links.data(), n));
  OwnAddresses addresses;
  if (Status listed = source.OwnAddressesOf({links.data(), links.size()}, addresses); !listed.ok())
    return fail(listed);
  AttachAddresses({links.data(), links.size()}, {addresses.data(), addresses.size()}, list);
  // Counts entries, not links: a link with three addresses adds 3. An empty list gives 0, which is
  // a success, unlike the -1 of fail.
  return static_cast<int>(list.size());
}

}  // namespace zantproxy::core
