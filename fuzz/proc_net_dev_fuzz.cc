// The interface table on an arbitrary "/proc/net/dev": it fails or fills at
// most its capacity with NUL-terminated names in ascending order, and the
// decision's own list, an entry per address, agrees with it, walked or made
// from a dump.
#include <linux/netlink.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "capi/interface_table.h"
#include "fake_kernel.h"
#include "net/interface_dump.h"
#include "net/interfaces.h"
#include "zantproxy.h"

using zantproxy::core::testing::FakeInterface;
using zantproxy::core::testing::FakeKernel;
using zantproxy::core::testing::TestEnv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 8192) return 0;
  static TestEnv env;
  static FakeKernel kernel(
      env,
      {
          {.name = "eth0",
           .ip = "10.0.0.2",
           .netmask = "255.255.255.0",
           .more_addresses = {{"10.0.1.2", "255.255.255.0", ""},
                              {"192.0.2.2", "255.255.255.0", "eth0:1"}}},
          {.name = "eth0.10", .ip = "10.0.10.2", .netmask = "255.255.255.0", .vlan_parent = "eth0"},
          {.name = "br0", .ip = "192.168.1.1", .netmask = "255.255.255.0"},
          {.name = "veth1", .bridge_port = true, .master = "br0"},
          {.name = "lo",
           .flags = IFF_UP | IFF_LOOPBACK | IFF_RUNNING,
           .ip = "127.0.0.1",
           .netmask = "255.0.0.0"},
      });
  kernel.WriteProcNetDev(std::string(reinterpret_cast<const char *>(data), size));
  for (unsigned mode : {1u, 2u, 3u}) {
    std::vector<INTERFACE_INFO> table(64);
    int n = zantproxy::core::GetInterfaceTable(env, table.data(), 64,
                                               zantproxy::capi::ToInterfaceMode(mode));
    if (n < -1 || n > 64) abort();
    for (int i = 0; i < n; ++i) {
      if (std::memchr(table[i].szName, '\0', sizeof table[i].szName) == nullptr) abort();
      if (i > 0 && std::strcmp(table[i - 1].szName, table[i].szName) > 0) abort();
    }
    zantproxy::core::InterfaceList list;
    int m = zantproxy::core::ListInterfaces(env, *zantproxy::capi::ToInterfaceMode(mode), list);
    if (m >= 0 && static_cast<size_t>(m) != list.size()) abort();
    // An entry per address: a link's run of entries starts where the name
    // changes or its first address comes again (a name listed twice).
    int links = 0;
    for (size_t i = 0, run = 0; i < list.size(); ++i) {
      const auto &e = list[i], &first = list[run];
      if (i == 0 || std::strcmp(e.name, list[i - 1].name) != 0 || !e.has_address ||
          (e.address.s_addr == first.address.s_addr && std::strcmp(e.label, first.label) == 0)) {
        ++links;
        run = i;
      }
    }
    if (n >= 0 && n < 64 && links != n) abort();
    if (n < 0 && m >= 0) abort();
    if (mode == INTERFACE_SELECT_LOGICAL) {
      auto socket = env.Socket(AF_NETLINK, SOCK_RAW, NETLINK_ROUTE);
      if (!socket.ok()) abort();
      zantproxy::core::InterfaceList dumped;
      // Nothing changes here: the dump is sure exactly where the walk works.
      if (zantproxy::core::ListInterfacesFromDump(env, socket->get(), dumped) != (m >= 0)) abort();
      if (m >= 0 && dumped.size() != list.size()) abort();
      for (size_t i = 0; m >= 0 && i < list.size(); ++i) {
        const auto &a = list[i], &b = dumped[i];
        if (std::strcmp(a.name, b.name) != 0 || a.flags != b.flags ||
            a.link_state != b.link_state || a.has_address != b.has_address ||
            std::strcmp(a.label, b.label) != 0 ||
            (a.has_address &&
             (a.address.s_addr != b.address.s_addr || a.netmask.s_addr != b.netmask.s_addr)))
          abort();
      }
    }
  }
  return 0;
}
