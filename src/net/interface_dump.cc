#include "net/interface_dump.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "net/route_netlink.h"

namespace zantproxy::core {
namespace {

in_addr PrefixMask(unsigned prefix) {
  in_addr mask;
  mask.s_addr = prefix == 0 ? 0 : htonl(~0u << (32 - prefix));
  return mask;
}

// The facts of each link as one dump tells them. Whatever the dump cannot
// tell for sure marks it unsure, and then its list is not used.
class DumpSource final : public LinkSource {
 public:
  DumpSource(Env& env, const RouteDump& dump) : env_(env), dump_(dump) {}

  bool unsure() const { return unsure_; }

  bool Flags(LinkFacts& f) override {
    const LinkRecord* link = Named(f.name);
    if (link == nullptr) return false;
    f.index = link->index;
    // The walk's flag word is the low half.
    f.flags = static_cast<short>(link->flags);
    return true;
  }

  void Vlan(LinkFacts& f) override {
    const LinkRecord& link = *Indexed(f.index);
    f.vlan = std::strcmp(link.kind, "vlan") == 0;
    if (!f.vlan) return;
    const LinkRecord* parent = link.link_elsewhere ? nullptr : Indexed(link.link);
    if (parent == nullptr) {
      unsure_ = true;
      return;
    }
    std::memcpy(f.vlan_parent, parent->name, sizeof f.vlan_parent);
  }

  // Only a link with a master can be a port; the kernel drops the master
  // before the sysfs entry, so a link without one is none, entry or not.
  void BridgePort(LinkFacts& f) override {
    const LinkRecord& link = *Indexed(f.index);
    if (link.master == 0) return;
    const LinkRecord* master = Indexed(link.master);
    const bool bridged = master != nullptr && std::strcmp(master->kind, "bridge") == 0;
    f.bridge_port = HasBridgePortEntry(env_, f.name);
    if (f.bridge_port != bridged) unsure_ = true;
  }

  // The dump makes no exported table.
  void Addresses(LinkFacts&) override {}

  // Every address in the kernel's order. The walk knows an address by its
  // label alone: one whose label does not name its own link (only a raw
  // netlink request makes such a label) is not sure to be read alike.
  void OwnAddressesOf(OwnAddresses& out) {
    for (const AddressRecord& a : dump_.addresses) {
      const LinkRecord* link = Indexed(a.index);
      if (link == nullptr || !LabelNames(a.label, link->name)) {
        unsure_ = true;
        continue;
      }
      // The walk asks the netmask by label and address, and the kernel
      // answers with the first of the same two: one address given twice
      // under a label, each with its own prefix, the walk reads alike.
      for (const OwnAddress& seen : out)
        if (seen.address.s_addr == a.local.s_addr && std::strcmp(seen.label, a.label) == 0)
          unsure_ = true;
      OwnAddress& own = out.Append();
      std::memcpy(own.label, a.label, sizeof own.label);
      own.address = a.local;
      own.netmask = PrefixMask(a.prefix);
    }
  }

 private:
  const LinkRecord* Named(const char* name) const {
    for (const LinkRecord& link : dump_.links)
      if (std::strcmp(link.name, name) == 0) return &link;
    return nullptr;
  }
  const LinkRecord* Indexed(int index) const {
    for (const LinkRecord& link : dump_.links)
      if (link.index == index) return &link;
    return nullptr;
  }

  Env& env_;
  const RouteDump& dump_;
  bool unsure_ = false;
};

}  // namespace

bool ListInterfacesFromDump(Env& env, int fd, InterfaceList& list, DumpedLinks* kept) {
  if (kept != nullptr) kept->valid = false;
  // What the walk reads first, so that its failures stay and a change made
  // meanwhile still interrupts the dump. The walk's datagram socket is its
  // own way of asking, not needed here.
  InterfaceSelection selection(env, InterfaceMode::kLogical);
  if (!selection.Open().ok()) return false;

  RouteDump dump;
  if (!DumpLinksAndAddresses(env, fd, dump).ok() || dump.interrupted) return false;

  DumpSource source(env, dump);
  InterfaceList links;
  size_t n =
      selection.Select(source, std::numeric_limits<size_t>::max(), [&] { return &links.Append(); });
  links.Truncate(selection.Finish(links.data(), n));
  OwnAddresses addresses;
  source.OwnAddressesOf(addresses);
  if (source.unsure()) return false;
  AttachAddresses({links.data(), links.size()}, {addresses.data(), addresses.size()}, list);
  if (kept != nullptr && dump.links.size() <= DumpedLinks::kMost &&
      links.size() <= DumpedLinks::kMost) {
    std::copy(dump.links.begin(), dump.links.end(), kept->records);
    kept->records_size = dump.links.size();
    std::copy(links.begin(), links.end(), kept->selected);
    kept->selected_size = links.size();
    kept->valid = true;
  }
  return true;
}

bool LinkFlagsAsDumped(Env& env, int fd, const DumpedLinks& links) {
  if (!links.valid) return false;
  for (size_t i = 0; i < links.records_size; ++i) {
    const LinkRecord& link = links.records[i];
    ifreq request{};
    CopyBounded(request.ifr_name, link.name, sizeof request.ifr_name);
    if (!env.Ioctl(fd, SIOCGIFFLAGS, &request).ok()) return false;
    if (request.ifr_flags != static_cast<short>(link.flags)) return false;
  }
  return true;
}

bool ListInterfacesFromAddressDump(Env& env, int fd, const DumpedLinks& links,
                                   InterfaceList& list) {
  if (!links.valid) return false;
  RouteDump dump;
  dump.links.assign(links.records, links.records + links.records_size);
  if (!DumpAddresses(env, fd, dump).ok() || dump.interrupted) return false;
  DumpSource source(env, dump);
  OwnAddresses addresses;
  source.OwnAddressesOf(addresses);
  if (source.unsure()) return false;
  AttachAddresses({links.selected, links.selected_size}, {addresses.data(), addresses.size()},
                  list);
  return true;
}

}  // namespace zantproxy::core
