// The selection on the facts of each link and the addresses it takes for
// each, told three ways: by a source that hands over the facts as written
// here, by the walk's ioctls and by the kept list's dump of the same fake
// kernel. All three list the same.
#include <arpa/inet.h>
#include <linux/netlink.h>
#include <net/if.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_kernel.h"
#include "net/interface_dump.h"
#include "net/interface_selection.h"
#include "net/interfaces.h"
#include "test_env.h"

namespace zantproxy::core {
namespace {

using testing::FakeInterface;
using testing::FakeKernel;
using testing::kDown;
using testing::kUpNoCarrier;
using testing::kUpRunning;
using testing::TestEnv;
using testing::VlanModule;

// Each fact as the case gives it.
class Facts final : public LinkSource {
 public:
  // Keeps a reference, not a copy: the vector must outlive this object, as c.links does in the
  // loop below.
  explicit Facts(const std::vector<FakeInterface>& links) : links_(links) {}

  // Returns false for a name that is not among the links, such as "ghost0", which the selection
  // must then skip without an entry.
  bool Flags(LinkFacts& f) override {
    const FakeInterface* i = Find(f.name);
    if (i == nullptr) return false;
    f.flags = i->flags;
    return true;
  }
  // Uses the result of Find unchecked, as BridgePort does, so both may be asked only about a name
  // for which Flags returned true. A link counts as a VLAN when it has a parent's name; for a
  // plain link the empty name is copied.
  void Vlan(LinkFacts& f) override {
    const FakeInterface& i = *Find(f.name);
    f.vlan = !i.vlan_parent.empty();
    CopyBounded(f.vlan_parent, i.vlan_parent.c_str(), sizeof f.vlan_parent);
  }
  void BridgePort(LinkFacts& f) override { f.bridge_port = Find(f.name)->bridge_port; }
  // The selection in this test runs in the logical mode and must leave addresses to
  // AttachAddresses, so a call here is a failure of the test.
  void Addresses(LinkFacts&) override { ADD_FAILURE() << "asked for the exported table"; }

  // Every address of the links as the kernel would list them.
  void Own(OwnAddresses& out) const {
    // Takes the links in their given order and leaves none out, so addresses of links that are
    // down or hidden are in the list too. Dropping those is up to AttachAddresses, which the cases
    // on left-out links check.
    for (const auto& i : links_)
      for (const auto& a : FakeKernel::AddressesOf(i)) {
        OwnAddress& o = out.Append();
        CopyBounded(o.label, a.label.c_str(), sizeof o.label);
        ::inet_pton(AF_INET, a.ip.c_str(), &o.address);
        ::inet_pton(AF_INET, a.netmask.c_str(), &o.netmask);
      }
  }

 private:
  // Returns a pointer into links_, or null for an unknown name.
  const FakeInterface* Find(const char* name) const {
    for (const auto& i : links_)
      if (i.name == name) return &i;
    return nullptr;
  }
  const std::vector<FakeInterface>& links_;
};

std::string Entries(const InterfaceList& list) {
  std::string out;
  for (const InterfaceEntry& e : list) {
    char address[INET_ADDRSTRLEN] = "-", netmask[INET_ADDRSTRLEN] = "-";
    if (e.has_address) {
      ::inet_ntop(AF_INET, &e.address, address, sizeof address);
      ::inet_ntop(AF_INET, &e.netmask, netmask, sizeof netmask);
    }
    // The label is shown where it differs from the link's name. Without an address it is not
    // looked at for the output, so a row such as "eth0 -/-; " carries no "@" part whatever its
    // label holds.
    std::string label = std::strcmp(e.label, e.name) == 0 || !e.has_address
                            ? std::string()
                            : std::string("@") + e.label;
    char line[128];
    // Any link state other than 2 prints as ":0", so this text does not tell such states from one
    // another.
    std::snprintf(line, sizeof line, "%s%s %s/%s%s; ", e.name, e.link_state == 2 ? "" : ":0",
                  address, netmask, label.c_str());
    out += line;
  }
  return out;
}

// Links made here share one address, so the cases tell them apart by name. It also shows that two
// links with the same address both stay listed.
FakeInterface Eth(std::string name, short flags = kUpRunning) {
  return {.name = std::move(name), .flags = flags, .ip = "10.1.0.1", .netmask = "255.255.0.0"};
}

// Adds addresses after the link's first one. An empty label in more has to come out as the link's
// own name: the cases that give "" expect no "@" part.
FakeInterface With(FakeInterface i, std::vector<testing::FakeAddress> more) {
  i.more_addresses = std::move(more);
  return i;
}

// i as a member of master: a bridge port or a bond's member.
FakeInterface In(FakeInterface i, std::string master, bool port) {
  i.master = std::move(master);
  i.bridge_port = port;
  return i;
}

FakeInterface Vlan(std::string name, std::string parent, short flags = kUpRunning) {
  FakeInterface i = Eth(std::move(name), flags);
  i.vlan_parent = std::move(parent);
  return i;
}

// Runs each case three ways against one expected text. If only one of the three comparisons fails,
// the fault lies in how that source gathers its facts or addresses; if all fail, look at the
// shared rules or at the case itself.
TEST(InterfaceSelection, DecidesFromTheFactsOfEachLink) {
  constexpr short kLoopback = IFF_UP | IFF_LOOPBACK | IFF_RUNNING;
  constexpr short kPointToPoint = IFF_UP | IFF_POINTOPOINT | IFF_RUNNING | IFF_NOARP;
  constexpr short kSlave = kUpRunning | IFF_SLAVE;
  // The VLAN cases fix an order of decisions: the parent is noted before the VLAN itself is
  // judged. With eth0 and a VLAN eth0.10 that is down, eth0.10 is left out for being down and eth0
  // for being its parent, so the list is empty. A VLAN that /proc/net/dev does not name is not
  // looked at, and its parent stays.
  struct Case {
    const char* what;
    std::vector<FakeInterface> links;
    std::string want;
    VlanModule vlan = VlanModule::kLoaded;
    // What "/proc/net/dev" names, when not the links themselves.
    std::optional<std::vector<std::string>> names = std::nullopt;
    // clang-format off
  } cases[] = {
      {"loopback and point-to-point never",
       {Eth("lo", kLoopback), Eth("tun0", kPointToPoint), Eth("eth0")},
       "eth0 10.1.0.1/255.255.0.0; "},
      {"down never; up without carrier listed as not running",
       {Eth("eth0", kDown), Eth("eth1", kUpNoCarrier)}, "eth1:0 10.1.0.1/255.255.0.0; "},
      {"up without an address listed", {{.name = "eth0"}}, "eth0 -/-; "},
      {"a bond's members never, the bond listed",
       {In(Eth("eth0", kSlave), "bond0", false), Eth("bond0", kUpRunning | IFF_MASTER)},
       "bond0 10.1.0.1/255.255.0.0; "},
      {"a bridge's ports never, the bridge listed",
       {Eth("br0"), In(Eth("p0"), "br0", true)}, "br0 10.1.0.1/255.255.0.0; "},
      {"names holding mon. never", {Eth("mon.wlan0"), Eth("wlan0")},
       "wlan0 10.1.0.1/255.255.0.0; "},
      {"a VLAN hides its parent", {Eth("eth0"), Vlan("eth0.10", "eth0")},
       "eth0.10 10.1.0.1/255.255.0.0; "},
      {"a VLAN that is down still hides its parent",
       {Eth("eth0"), Vlan("eth0.10", "eth0", kDown)}, ""},
      {"a VLAN that is a port still hides its parent",
       {Eth("eth0"), Eth("br0"), In(Vlan("eth0.7", "eth0"), "br0", true)},
       "br0 10.1.0.1/255.255.0.0; "},
      {"without the VLAN module a VLAN is a plain link", {Eth("eth0"), Vlan("eth0.10", "eth0")},
       "eth0 10.1.0.1/255.255.0.0; eth0.10 10.1.0.1/255.255.0.0; ", VlanModule::kAbsent},
      {"a name the kernel does not know is skipped", {Eth("eth0")},
       "eth0 10.1.0.1/255.255.0.0; ", VlanModule::kLoaded, {{"ghost0", "eth0"}}},
      {"a link that /proc/net/dev does not name is not listed", {Eth("eth0"), Eth("eth1")},
       "eth1 10.1.0.1/255.255.0.0; ", VlanModule::kLoaded, {{"eth1"}}},
      {"a name listed twice comes twice", {Eth("eth0")},
       "eth0 10.1.0.1/255.255.0.0; eth0 10.1.0.1/255.255.0.0; ", VlanModule::kLoaded,
       {{"eth0", "eth0"}}},
      {"a VLAN that /proc/net/dev does not name hides nothing",
       {Eth("eth0"), Vlan("eth0.10", "eth0")}, "eth0 10.1.0.1/255.255.0.0; ", VlanModule::kLoaded,
       {{"eth0"}}},
      {"a second address, in the kernel's order",
       {With(Eth("eth0"), {{"203.0.113.1", "255.255.255.0", ""}})},
       "eth0 10.1.0.1/255.255.0.0; eth0 203.0.113.1/255.255.255.0; "},
      {"an alias under a label of its own",
       {With(Eth("eth0"), {{"198.51.100.1", "255.255.255.0", "eth0:1"}})},
       "eth0 10.1.0.1/255.255.0.0; eth0 198.51.100.1/255.255.255.0@eth0:1; "},
      {"an alias without an address of the link's own name",
       {With({.name = "eth0"}, {{"198.51.100.1", "255.255.255.0", "eth0:vip"}})},
       "eth0 198.51.100.1/255.255.255.0@eth0:vip; "},
      {"the addresses of a link that is down never",
       {With(Eth("eth0", kDown), {{"203.0.113.1", "255.255.255.0", "eth0:1"}}), Eth("eth1")},
       "eth1 10.1.0.1/255.255.0.0; "},
      {"the addresses of a link left out by its parent's VLAN never",
       {With(Eth("eth0"), {{"203.0.113.1", "255.255.255.0", ""}}), Vlan("eth0.10", "eth0")},
       "eth0.10 10.1.0.1/255.255.0.0; "},
      {"a /32 and overlapping subnets, each as it is",
       {With(Eth("eth0"), {{"10.1.2.1", "255.255.255.0", ""}, {"192.0.2.9", "255.255.255.255",
                                                               "eth0:9"}}),
        Eth("eth1")},
       "eth0 10.1.0.1/255.255.0.0; eth0 10.1.2.1/255.255.255.0; "
       "eth0 192.0.2.9/255.255.255.255@eth0:9; eth1 10.1.0.1/255.255.0.0; "},
      {"a label names its link, not every link its name begins",
       {With(Eth("eth1"), {{"198.51.100.1", "255.255.255.0", "eth1:0"}}),
        With({.name = "eth10"}, {{"203.0.113.1", "255.255.255.0", ""}})},
       "eth1 10.1.0.1/255.255.0.0; eth1 198.51.100.1/255.255.255.0@eth1:0; "
       "eth10 203.0.113.1/255.255.255.0; "},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestEnv env;
    FakeKernel kernel(env, c.links, c.vlan);
    // Replaces the names alone; the fake kernel keeps its links. With {"eth1"}, eth0 still exists
    // there but must not be listed, and with {"ghost0", "eth0"} the first name has no link behind
    // it.
    if (c.names) kernel.WriteProcNetDev(FakeKernel::ProcNetDev(*c.names));

    InterfaceSelection selection(env, InterfaceMode::kLogical);
    // Open comes before Select. The facts above report a VLAN whatever c.vlan says, so in the case
    // without the VLAN module it is the selection that has to disregard them and keep both links.
    ASSERT_TRUE(selection.Open().ok());
    Facts facts(c.links);
    InterfaceList links, given;
    // The largest size_t means no capacity. The callback supplies a new row for each link taken,
    // so links grows while Select runs.
    size_t n = selection.Select(facts, std::numeric_limits<size_t>::max(),
                                [&] { return &links.Append(); });
    // Finish works on the n rows in place and returns how many remain once the parents of VLANs
    // are gone. The rows behind that count must be cut off before addresses are attached.
    links.Truncate(selection.Finish(links.data(), n));
    OwnAddresses own;
    facts.Own(own);
    // Joins the rows with the addresses. A link with two addresses gives two entries, one without
    // any gives a single entry without an address, and a link that has just an alias gives the
    // alias alone.
    AttachAddresses({links.data(), links.size()}, {own.data(), own.size()}, given);
    EXPECT_EQ(Entries(given), c.want) << "from the facts as given";

    InterfaceList walked;
    // The returned count is checked just for not being a failure; how many entries there are and
    // what they hold is compared through the text below.
    EXPECT_GE(ListInterfaces(env, InterfaceMode::kLogical, walked), 0);
    EXPECT_EQ(Entries(walked), c.want) << "from the walk";

    auto socket = env.Socket(AF_NETLINK, SOCK_RAW, NETLINK_ROUTE);
    ASSERT_TRUE(socket.ok());
    InterfaceList dumped;
    // True means that the dump could be used. False leaves the kernel to the walk, as the next
    // test expects, so it has to be checked before the entries are compared.
    EXPECT_TRUE(ListInterfacesFromDump(env, socket->get(), dumped));
    EXPECT_EQ(Entries(dumped), c.want) << "from the dump";
  }
}

// One address twice on a link, with two prefixes ("ip address add" allows
// it): the walk's netmask query names an address by label and address, so
// it reads the first prefix twice. The kept list leaves such a kernel to
// the walk, or a process's first call and its later ones would differ.
TEST(InterfaceSelection, DumpLeavesToTheWalkAnAddressGivenTwiceUnderOneLabel) {
  TestEnv env;
  FakeKernel kernel(env, {With(Eth("eth0"), {{"10.1.0.1", "255.255.255.0", ""}}), Eth("eth1")});
  InterfaceList walked;
  EXPECT_GE(ListInterfaces(env, InterfaceMode::kLogical, walked), 0);
  EXPECT_EQ(Entries(walked),
            "eth0 10.1.0.1/255.255.0.0; eth0 10.1.0.1/255.255.0.0; eth1 10.1.0.1/255.255.0.0; ");

  auto socket = env.Socket(AF_NETLINK, SOCK_RAW, NETLINK_ROUTE);
  ASSERT_TRUE(socket.ok());
  InterfaceList dumped;
  // The entries in dumped are not looked at here; after false the caller is to use the walk's
  // list.
  EXPECT_FALSE(ListInterfacesFromDump(env, socket->get(), dumped));
}

}  // namespace
}  // namespace zantproxy::core
