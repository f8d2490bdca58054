#include "net/interface_dump.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "net/route_netlink.h"

namespace zantproxy::core {
namespace {

constexpr char kVlanModule[] = "/sys/module/8021q";
constexpr short kExcluded = IFF_LOOPBACK | IFF_POINTOPOINT | IFF_SLAVE;

struct Name {
  char text[IFNAMSIZ];
};

const LinkRecord* Find(const RouteDump& dump, int index) {
  for (const LinkRecord& link : dump.links)
    if (link.index == index) return &link;
  return nullptr;
}

in_addr PrefixMask(unsigned prefix) {
  in_addr mask;
  mask.s_addr = prefix == 0 ? 0 : htonl(~0u << (32 - prefix));
  return mask;
}

// SIOCGIFADDR and SIOCGIFNETMASK answer from the link's first address whose
// label is the link's own name, not from one labelled as an alias.
void FillAddress(const RouteDump& dump, const LinkRecord& link, InterfaceEntry& entry) {
  for (const AddressRecord& a : dump.addresses) {
    if (a.index != link.index || std::strcmp(a.label, link.name) != 0) continue;
    entry.has_address = entry.has_netmask = true;
    entry.address = a.local;
    entry.netmask = PrefixMask(a.prefix);
    return;
  }
}

}  // namespace

bool ListInterfacesFromDump(Env& env, int fd, InterfaceList& list) {
  // VLANs count as such only where the walk would ask about them.
  bool vlan = false;
  auto module = env.Stat(kVlanModule);
  if (module.ok()) {
    if (!S_ISDIR(module->st_mode)) return false;
    vlan = true;
  } else if (module.error() != ENOENT) {
    return false;
  }

  RouteDump dump;
  if (!DumpLinksAndAddresses(env, fd, dump).ok() || dump.interrupted) return false;

  InlineVector<Name, 8> parents;
  for (const LinkRecord& link : dump.links) {
    if (std::strstr(link.name, "mon.") != nullptr) continue;
    // The walk's flag word is the low half, sign-extended.
    const short flags = static_cast<short>(link.flags);

    // A VLAN that is down still hides its parent.
    if (vlan && std::strcmp(link.kind, "vlan") == 0) {
      const LinkRecord* parent = link.link_elsewhere ? nullptr : Find(dump, link.link);
      if (parent == nullptr) return false;
      std::memcpy(parents.Append().text, parent->name, IFNAMSIZ);
    }

    if ((flags & IFF_UP) == 0 || (flags & kExcluded) != 0) continue;

    // Only a link with a master can be a bridge port.
    if (link.master != 0) {
      char path[64];
      std::snprintf(path, sizeof path, "/sys/class/net/%s/brport", link.name);
      const bool port = env.Access(path, R_OK).ok();
      const LinkRecord* master = Find(dump, link.master);
      const bool bridged = master != nullptr && std::strcmp(master->kind, "bridge") == 0;
      if (port != bridged) return false;
      if (port) continue;
    }

    InterfaceEntry& entry = list.Append();
    std::memcpy(entry.name, link.name, IFNAMSIZ);
    entry.flags = flags;
    entry.link_state = (flags & IFF_RUNNING) != 0 ? 2 : 0;
    FillAddress(dump, link, entry);
  }

  // The walk's parent removal: each noted parent takes out one entry of its
  // name, and only when there are at least as many entries as parents.
  size_t n = list.size();
  if (!parents.empty() && n >= parents.size()) {
    for (const Name& parent : parents) {
      for (size_t k = 0; k < n; ++k) {
        if (std::strcmp(list[k].name, parent.text) != 0) continue;
        --n;
        if (k != n) list[k] = list[n];
        break;
      }
    }
  }
  list.Truncate(n);
  std::sort(list.begin(), list.end(), [](const InterfaceEntry& a, const InterfaceEntry& b) {
    return std::strcmp(a.name, b.name) < 0;
  });
  return true;
}

}  // namespace zantproxy::core
