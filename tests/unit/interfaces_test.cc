/*
 * Runs GetInterfaceTable and ListInterfaces against a fake kernel and checks which interfaces they
 * list, in what order, with which fields, and what they do on failure. A test makes a TestEnv,
 * then a FakeKernel on it, then replaces /proc/net/dev or sets a fault where it needs one, and
 * calls the function last. The names come from that file, the facts from ioctls and from paths
 * under /sys, and the fake kernel records the ioctls for tests that check which were made.
 * Environment and kernel are made anew in each test or case, so no state passes between them.
 */
#include <arpa/inet.h>
#include <dirent.h>
#include <linux/sockios.h>

#include <cstring>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "capi/interface_table.h"
#include "fake_kernel.h"
#include "net/interfaces.h"
#include "test_env.h"

namespace zantproxy::core {
namespace {

using capi::ToInterfaceMode;
using ::testing::ElementsAre;
using testing::FakeInterface;
using testing::FakeKernel;
using ::testing::IsEmpty;
using testing::kDown;
using testing::kUpNoCarrier;
using testing::kUpRunning;
using testing::Op;
using testing::TestEnv;
using testing::VlanModule;

// Loopback and point-to-point links are up and running here, so when they are left out it is for
// IFF_LOOPBACK or IFF_POINTOPOINT and not for being down.
constexpr short kLoopback = IFF_UP | IFF_LOOPBACK | IFF_RUNNING;
constexpr short kPointToPoint = IFF_UP | IFF_POINTOPOINT | IFF_RUNNING | IFF_NOARP;
constexpr short kMaster = kUpRunning | IFF_MASTER;
constexpr short kSlave = kUpRunning | IFF_SLAVE;

// Room for every row, filled with a pattern the walk must not disturb
// where it has nothing to write.
struct Table {
  // Has to be at least the largest capacity that is passed along with a Table, which is 40 in the
  // selection cases.
  static constexpr int kSize = 48;
  INTERFACE_INFO e[kSize];
  // The fill comes first and "keep" second. The fill has no zero byte, so without the terminated
  // "keep" a comparison of an unwritten address as a string would run past its field.
  Table() {
    std::memset(e, 0x5a, sizeof e);
    for (auto& entry : e) {
      std::strcpy(entry.szIP, "keep");
      std::strcpy(entry.szNetmask, "keep");
    }
  }
  // Compares every byte with a new Table, padding included. That works because both are filled by
  // memset before the same strings are written, so equal contents mean equal bytes.
  bool Untouched() const { return std::memcmp(e, Table().e, sizeof e) == 0; }
};

// "name" for a running entry, "name:state" otherwise.
std::vector<std::string> Names(const INTERFACE_INFO* e, int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i)
    out.push_back(std::string(e[i].szName) +
                  (e[i].nLinkState == 2 ? "" : ":" + std::to_string(e[i].nLinkState)));
  return out;
}

// Gives the same text as the overload for the table, so one list of expected names serves both
// functions.
std::vector<std::string> Names(const InterfaceList& list) {
  std::vector<std::string> out;
  for (const auto& e : list)
    out.push_back(std::string(e.name) +
                  (e.link_state == 2 ? "" : ":" + std::to_string(e.link_state)));
  return out;
}

// Returns an empty string when there is no address, which the tests write as "" in their expected
// values.
std::string Text(bool has, in_addr a) {
  char text[INET_ADDRSTRLEN] = "";
  if (has) ::inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

FakeInterface Eth(std::string name, short flags = kUpRunning) {
  return {.name = std::move(name), .flags = flags, .ip = "10.1.0.1", .netmask = "255.255.0.0"};
}

FakeInterface Vlan(std::string name, std::string parent, short flags = kUpRunning) {
  FakeInterface i = Eth(std::move(name), flags);
  i.vlan_parent = std::move(parent);
  return i;
}

// Numbers start at 100 so that the names have three digits and their byte order is their numeric
// order: Many(40) is eth100 to eth139, already sorted. Starting at 0 would put eth10 before eth2.
std::vector<FakeInterface> Many(int n) {
  std::vector<FakeInterface> out;
  for (int i = 0; i < n; ++i) out.push_back(Eth("eth" + std::to_string(100 + i)));
  return out;
}

// The names that Many(n) gives. ManyNames(32) is also what Many(40) must yield at capacity 32,
// since the first 32 in file order are taken.
std::vector<std::string> ManyNames(int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back("eth" + std::to_string(100 + i));
  return out;
}

// Checks the rules of selection for each mode, then the sorting and the capacity. Parents of VLANs
// are removed after the rows are gathered: eth0 with three VLANs up makes four rows and loses one,
// leaving three. If the three VLANs are down there is one row but three noted parents, and with
// more parents than rows nothing is removed, so eth0 stays.
TEST(GetInterfaceTable, SelectsAndSortsTheInterfaces) {
  // Bond members are told by IFF_SLAVE and the bond by IFF_MASTER. eth2 belongs to neither and
  // must show up in all three modes.
  const auto bond = [] {
    return std::vector<FakeInterface>{Eth("eth1", kSlave), Eth("bond0", kMaster),
                                      Eth("eth0", kSlave), Eth("eth2")};
  };
  const auto vlan_pair = [] {
    return std::vector<FakeInterface>{Eth("eth0"), Vlan("eth0.10", "eth0")};
  };
  struct Case {
    const char* name;
    std::vector<FakeInterface> interfaces;
    // The raw number as a C caller would pass it. 0 and 4 have no mode and must give -1, while 5
    // and the largest value act as mode 3.
    unsigned mode;
    // Counts rows taken, not names read, and applies before sorting. With eth3, lo, eth1, eth2 and
    // capacity 2, lo takes no place, eth3 and eth1 fill the table, and sorting then gives eth1,
    // eth3. A VLAN behind the last taken row is not seen, so its parent stays.
    int capacity;
    int result;
    std::vector<std::string> entries;
    // With a null table the call just counts. There are no rows to remove a parent from, so eth0
    // with eth0.10 counts as 2 in mode 2, where a real table would get 1.
    bool null_table = false;
    VlanModule vlan = VlanModule::kLoaded;
    // clang-format off
  } cases[] = {
      {"sorted by byte order of the names",
       {Eth("eth2"), Eth("eth10"), Eth("bond0"), Eth("eth1"), Eth("eth0")}, 3, 32, 5,
       {"bond0", "eth0", "eth1", "eth10", "eth2"}},
      {"loopback and point-to-point never, mode 1",
       {{.name = "lo", .flags = kLoopback}, {.name = "tun0", .flags = kPointToPoint}, Eth("eth0")},
       1, 32, 1, {"eth0"}},
      {"loopback and point-to-point never, mode 2",
       {{.name = "lo", .flags = kLoopback}, {.name = "tun0", .flags = kPointToPoint}, Eth("eth0")},
       2, 32, 1, {"eth0"}},
      {"loopback and point-to-point never, mode 3",
       {{.name = "lo", .flags = kLoopback}, {.name = "tun0", .flags = kPointToPoint}, Eth("eth0")},
       3, 32, 1, {"eth0"}},
      {"down never; up without carrier has link state 0",
       {Eth("eth0", kDown), Eth("eth1", kUpNoCarrier), Eth("eth2")}, 2, 32, 2, {"eth1:0", "eth2"}},
      {"up without an IPv4 address is listed", {{.name = "eth0"}}, 2, 32, 1, {"eth0"}},
      {"failing SIOCGIFFLAGS skips the name",
       {{.name = "eth0", .failing = {SIOCGIFFLAGS}}, Eth("eth1")}, 2, 32, 1, {"eth1"}},
      {"bridge listed, its ports not",
       {Eth("br0"), {.name = "veth0", .bridge_port = true}, {.name = "veth1", .bridge_port = true}},
       3, 32, 1, {"br0"}},
      {"names holding mon. never",
       {Eth("mon.wlan0"), Eth("wlan0mon.1"), Eth("wlan0"), Eth("monitor0")}, 3, 32, 2,
       {"monitor0", "wlan0"}},
      {"bond, mode 1: the members", bond(), 1, 32, 3, {"eth0", "eth1", "eth2"}},
      {"bond, mode 2: the master", bond(), 2, 32, 2, {"bond0", "eth2"}},
      {"bond, mode 3: all", bond(), 3, 32, 4, {"bond0", "eth0", "eth1", "eth2"}},
      {"VLAN, mode 2: the parent gives way", vlan_pair(), 2, 32, 1, {"eth0.10"}},
      {"VLAN, mode 1: only the parent", vlan_pair(), 1, 32, 1, {"eth0"}},
      {"VLAN, mode 3: both", vlan_pair(), 3, 32, 2, {"eth0", "eth0.10"}},
      {"VLAN query failing, mode 1: no VLAN, both listed",
       {Eth("eth0"), {.name = "eth0.10", .vlan_parent = "eth0", .failing = {SIOCGIFVLAN}}}, 1, 32,
       2, {"eth0", "eth0.10"}},
      {"VLAN query failing, mode 2: no parent noted",
       {Eth("eth0"), {.name = "eth0.10", .vlan_parent = "eth0", .failing = {SIOCGIFVLAN}}}, 2, 32,
       2, {"eth0", "eth0.10"}},
      {"VLAN, mode 2, null table: counts both", vlan_pair(), 2, 32, 2, {}, true},
      {"a VLAN that is down still removes its parent",
       {Eth("eth0"), Vlan("eth0.10", "eth0", kDown)}, 2, 32, 0, {}},
      {"a VLAN that is a bridge port still removes its parent",
       {Eth("eth0"), {.name = "eth0.7", .vlan_parent = "eth0", .bridge_port = true}, Eth("br0")},
       2, 32, 1, {"br0"}},
      {"three VLANs down: more parents than entries, nothing removed",
       {Eth("eth0"), Vlan("eth0.1", "eth0", kDown), Vlan("eth0.2", "eth0", kDown),
        Vlan("eth0.3", "eth0", kDown)},
       2, 32, 1, {"eth0"}},
      {"three VLANs up: their parent removed once",
       {Eth("eth0"), Vlan("eth0.1", "eth0"), Vlan("eth0.2", "eth0"), Vlan("eth0.3", "eth0")},
       2, 32, 3, {"eth0.1", "eth0.2", "eth0.3"}},
      {"VLAN parent that is a bond member, mode 2",
       {Eth("eth0", kSlave), Eth("bond0", kMaster), Vlan("bond0.5", "bond0")}, 2, 32, 1,
       {"bond0.5"}},
      {"no VLAN module: VLANs are plain interfaces, mode 1", vlan_pair(), 1, 32, 2,
       {"eth0", "eth0.10"}, false, VlanModule::kAbsent},
      {"no VLAN module: no parent removed, mode 2", vlan_pair(), 2, 32, 2, {"eth0", "eth0.10"},
       false, VlanModule::kAbsent},
      {"VLAN module path a plain file", vlan_pair(), 2, 32, -1, {}, false, VlanModule::kPlainFile},
      {"capacity 0", {Eth("eth0")}, 2, 0, 0, {}},
      {"capacity 0, null table", {Eth("eth0")}, 2, 0, 0, {}, true},
      {"negative capacity", {Eth("eth0")}, 2, -1, -1, {}},
      {"negative capacity, null table", {Eth("eth0")}, 2, -1, -1, {}, true},
      {"capacity reached: the first in file order",
       {Eth("eth3"), Eth("lo", kLoopback), Eth("eth1"), Eth("eth2")}, 3, 2, 2, {"eth1", "eth3"}},
      {"capacity reached before the VLAN: its parent stays",
       {Eth("eth0"), Eth("eth1"), Vlan("eth0.10", "eth0")}, 2, 2, 2, {"eth0", "eth1"}},
      {"null table counts up to the capacity", {Eth("eth0"), Eth("eth1"), Eth("eth2")}, 2, 2, 2,
       {}, true},
      {"a name listed twice comes twice", {Eth("eth0"), Eth("eth0")}, 3, 32, 2, {"eth0", "eth0"}},
      {"a name listed twice, parent removed once",
       {Eth("eth0"), Eth("eth0"), Vlan("eth0.10", "eth0")}, 2, 32, 2, {"eth0", "eth0.10"}},
      {"more than 32 names, all of them", Many(40), 2, 40, 40, ManyNames(40)},
      {"more than 32 names, capacity 32", Many(40), 2, 32, 32, ManyNames(32)},
      {"mode 0", {Eth("eth0")}, 0, 32, -1, {}},
      {"mode 4", {Eth("eth0")}, 4, 32, -1, {}},
      {"mode 5 as mode 3", vlan_pair(), 5, 32, 2, {"eth0", "eth0.10"}},
      {"largest mode as mode 3", bond(), 0xffffffffu, 32, 4, {"bond0", "eth0", "eth1", "eth2"}},
  };
  // clang-format on
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestEnv env;
    FakeKernel kernel(env, c.interfaces, c.vlan);
    Table t;
    int got =
        GetInterfaceTable(env, c.null_table ? nullptr : t.e, c.capacity, ToInterfaceMode(c.mode));
    EXPECT_EQ(got, c.result);
    // A failing call must leave the caller's rows as they were; with a null table the local one
    // was not passed at all.
    if (got < 0 || c.null_table) {
      EXPECT_TRUE(t.Untouched());
    } else {
      EXPECT_EQ(Names(t.e, got), c.entries);
    }
    // The decision's own list selects alike where no capacity cuts it.
    if (!c.null_table && c.capacity >= 0 &&
        (got < 0 || static_cast<size_t>(c.capacity) >= c.interfaces.size())) {
      // Many(40) at capacity 40 is compared here but at capacity 32 it is not, as the list would
      // hold all 40. Cases that fail for their mode or for the VLAN module's path are compared
      // too.
      InterfaceList list;
      std::optional<InterfaceMode> mode = ToInterfaceMode(c.mode);
      // ListInterfaces takes a mode, not an optional one, so for a number without a mode -1 stands
      // for the failure and no call is made.
      EXPECT_EQ(mode ? ListInterfaces(env, *mode, list) : -1, got);
      if (got >= 0) {
        EXPECT_EQ(Names(list), c.entries);
      }
    }
  }
}

// The topology that tests/e2e/net_e2e_test.cc builds from real devices;
// both must give the same table.
TEST(GetInterfaceTable, PredictsTheEndToEndTopology) {
  auto with = [](std::string name, short flags, std::string ip = "", std::string mask = "") {
    return FakeInterface{
        .name = std::move(name), .flags = flags, .ip = std::move(ip), .netmask = std::move(mask)};
  };
  FakeInterface vb0 = with("vb0", kUpRunning), vc0 = with("vc0", kUpNoCarrier);
  // Both ends are bridge ports and must go, while their peers vb1 and vc1 are judged by their own
  // flags: vb1 is listed, vc1 is down and is not.
  vb0.bridge_port = vc0.bridge_port = true;
  TestEnv env;
  // Lacks IFF_RUNNING, unlike kPointToPoint above; the link is left out either way.
  const short ptp = IFF_UP | IFF_POINTOPOINT | IFF_NOARP;
  FakeKernel kernel(
      env,
      {with("lo", kLoopback, "127.0.0.1", "255.0.0.0"),
       with("va0", kUpRunning, "203.0.113.1", "255.255.255.0"), with("va1", kUpRunning),
       with("br0", kUpRunning, "192.168.50.1", "255.255.255.0"), vb0, with("vb1", kUpRunning), vc0,
       with("vc1", kDown), with("tun0", ptp, "10.9.0.1", "255.255.255.255"),
       with("mon.vm0", kUpNoCarrier, "172.16.9.1", "255.255.255.0"), with("vm1", kDown),
       with("vn0", kUpNoCarrier, "198.51.100.1", "255.255.255.0"), with("vn1", kDown)},
      VlanModule::kAbsent);
  // With no bond and no VLAN module the modes have nothing to differ in, so all three must give
  // the same five rows of the thirteen links. Left out are lo, tun0, mon.vm0, the ports vb0 and
  // vc0, and vc1, vm1 and vn1, which are down.
  for (unsigned mode : {1u, 2u, 3u}) {
    SCOPED_TRACE(mode);
    // Zeroed instead of filled with a pattern, so that an address the call does not write reads as
    // empty and va1 comes out as "va1 2 /".
    INTERFACE_INFO t[32] = {};
    ASSERT_EQ(GetInterfaceTable(env, t, 32, ToInterfaceMode(mode)), 5);
    std::vector<std::string> got;
    for (int i = 0; i < 5; ++i)
      got.push_back(std::string(t[i].szName) + " " + std::to_string(t[i].nLinkState) + " " +
                    t[i].szIP + "/" + t[i].szNetmask);
    EXPECT_THAT(got,
                ElementsAre("br0 2 192.168.50.1/255.255.255.0", "va0 2 203.0.113.1/255.255.255.0",
                            "va1 2 /", "vb1 2 /", "vn0 0 198.51.100.1/255.255.255.0"));
  }
}

// Each link lacks a different answer: eth1 its hardware address and address, eth2 its netmask,
// eth3 has no address at all. A query that fails must leave its own field alone and must not keep
// the link from being listed or the other fields from being filled.
TEST(GetInterfaceTable, FillsOnlyTheFieldsWhoseQueriesSucceed) {
  TestEnv env;
  FakeKernel kernel(
      env,
      {{.name = "eth0",
        .flags = static_cast<short>(kUpRunning | IFF_DYNAMIC),
        .ip = "192.0.2.10",
        .netmask = "255.255.255.128",
        .hwaddr = {0x00, 0x1b, 0x21, 0xab, 0xcd, 0xef}},
       {.name = "eth1",
        .ip = "198.51.100.1",
        .netmask = "255.255.255.0",
        .failing = {SIOCGIFHWADDR, SIOCGIFADDR}},
       {.name = "eth2", .ip = "203.0.113.9", .netmask = "255.0.0.0", .failing = {SIOCGIFNETMASK}},
       {.name = "eth3", .flags = kUpNoCarrier}});
  Table t;
  ASSERT_EQ(GetInterfaceTable(env, t.e, Table::kSize, InterfaceMode::kLogical), 4);

  EXPECT_STREQ(t.e[0].szName, "eth0");
  EXPECT_EQ(t.e[0].nFlags, static_cast<int>(static_cast<short>(kUpRunning | IFF_DYNAMIC)))
      << "the 16-bit word, sign-extended";
  // IFF_DYNAMIC is 0x8000, the sign bit of a 16-bit short. Widened without the sign, the word
  // would be a positive number of at least 32768 and this would fail.
  EXPECT_LT(t.e[0].nFlags, 0);
  EXPECT_EQ(t.e[0].nLinkState, 2);
  EXPECT_STREQ(t.e[0].szIP, "192.0.2.10");
  EXPECT_STREQ(t.e[0].szNetmask, "255.255.255.128");
  // Compared by length because the address starts with a zero byte, at which a string comparison
  // would stop.
  EXPECT_EQ(std::memcmp(t.e[0].abHwAddr, "\x00\x1b\x21\xab\xcd\xef", 6), 0);

  const Table pristine;
  EXPECT_EQ(std::memcmp(t.e[1].abHwAddr, pristine.e[1].abHwAddr, 6), 0);
  // The netmask is filled although the query for the address failed, so the one does not depend on
  // the other.
  EXPECT_STREQ(t.e[1].szIP, "keep");
  EXPECT_STREQ(t.e[1].szNetmask, "255.255.255.0");

  EXPECT_STREQ(t.e[2].szIP, "203.0.113.9");
  EXPECT_STREQ(t.e[2].szNetmask, "keep");

  EXPECT_EQ(t.e[3].nFlags, kUpNoCarrier);
  EXPECT_EQ(t.e[3].nLinkState, 0);
  EXPECT_STREQ(t.e[3].szIP, "keep");
  EXPECT_STREQ(t.e[3].szNetmask, "keep");

  // The decision's list takes the addresses from SIOCGIFCONF, each with
  // the netmask asked for it: one whose netmask cannot be had is left out.
  InterfaceList list;
  ASSERT_EQ(ListInterfaces(env, InterfaceMode::kLogical, list), 4);
  // Differs from the table twice. eth1 has its address although SIOCGIFADDR fails, because the
  // list does not use that query; eth2 loses its address with the netmask but keeps its row, so
  // there are still four.
  const char* want[4][2] = {
      {"192.0.2.10", "255.255.255.128"}, {"198.51.100.1", "255.255.255.0"}, {"", ""}, {"", ""}};
  // Both results are sorted by name, so the same index means the same link.
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(list[i].name);
    EXPECT_EQ(list[i].flags, t.e[i].nFlags);
    EXPECT_EQ(list[i].link_state, t.e[i].nLinkState);
    EXPECT_EQ(Text(list[i].has_address, list[i].address), want[i][0]);
    EXPECT_EQ(Text(list[i].has_address, list[i].netmask), want[i][1]);
  }

  // Without SIOCGIFCONF the decision cannot know the addresses.
  kernel.ifconf_error = EINVAL;
  InterfaceList none;
  // The whole call fails here, whereas a single netmask that cannot be had costs one address.
  EXPECT_EQ(ListInterfaces(env, InterfaceMode::kLogical, none), -1);
}

// The count includes ".", ".." and the descriptor that opendir itself uses. These are the same in
// each call, so two counts can be compared, but one alone is not the number of open files.
int OpenFds() {
  int n = 0;
  DIR* d = ::opendir("/proc/self/fd");
  while (::readdir(d) != nullptr) ++n;
  ::closedir(d);
  return n;
}

TEST(GetInterfaceTable, ReadsProcNetDevLikeAStream) {
  // The first two lines are skipped whatever they hold. A text that ends within them gives an
  // empty table and not a failure.
  const std::string head = "Inter-|   Receive\n face |bytes\n";
  // Begins with the ':' that ends a name, so a name put in front makes a complete line and nothing
  // in front makes one with an empty name.
  const std::string counters = ":  1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16\n";
  // Lines are read in pieces of up to 511 bytes. "eth0:" and 506 digits fill one piece exactly, so
  // the next begins with "eth1:" and gives a second name. With 600 digits the rest is 94 digits
  // without a ':', which fails like any other line that lacks one.
  struct Case {
    const char* name;
    std::string text;
    int result;
    std::vector<std::string> entries;
    // clang-format off
  } cases[] = {
      {"the usual file", FakeKernel::ProcNetDev({"lo", "eth0", "eth1"}), 2, {"eth0", "eth1"}},
      {"empty file", "", 0, {}},
      {"headings only", head, 0, {}},
      {"one line", "eth0" + counters, 0, {}},
      {"headings may hold anything", "eth0" + counters + "\n" + "eth1" + counters, 1, {"eth1"}},
      {"blanks and tabs before the name", head + " \t \teth0" + counters, 1, {"eth0"}},
      {"last line without line feed", head + "eth0: 1 2 3", 1, {"eth0"}},
      {"a line without ':' after good ones", head + "eth0" + counters + "eth1 1 2 3\n", -1, {}},
      {"an empty line", head + "eth0" + counters + "\n", -1, {}},
      {"a NUL before the ':'", head + std::string("eth0\0", 5) + counters, -1, {}},
      {"an empty name is asked for and unknown", head + counters + "eth1" + counters, 1,
       {"eth1"}},
      // Cut to fit ifr_name it would name another interface.
      {"a name too long for an interface", head + "abcdefghijklmnop" + counters, 0, {}},
      {"the longest name", head + "abcdefghijklmno" + counters, 1, {"abcdefghijklmno"}},
      {"a line longer than 511 bytes comes in two pieces",
       head + "eth0:" + std::string(600, '1') + "\n", -1, {}},
      {"a long line whose rest holds a ':'",
       head + "eth0:" + std::string(506, '1') + "eth1" + counters, 2, {"eth0", "eth1"}},
  };
  // clang-format on
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestEnv env;
    // The link with 15 letters is there for the name with 16: were that cut to the 15 that fit
    // beside the terminating NUL, it would find this link and the result would be 1 instead of 0.
    FakeKernel kernel(env,
                      {Eth("eth0"), Eth("eth1"), Eth("lo", kLoopback), Eth("abcdefghijklmno")});
    kernel.WriteProcNetDev(c.text);
    Table t;
    int got = GetInterfaceTable(env, t.e, Table::kSize, InterfaceMode::kAll);
    EXPECT_EQ(got, c.result);
    if (got >= 0)
      EXPECT_EQ(Names(t.e, got), c.entries);
    else
      EXPECT_TRUE(t.Untouched());
  }
}

TEST(GetInterfaceTable, BridgePortTestThatFailsCountsAsNoPort) {
  TestEnv env;
  FakeKernel kernel(env, {{.name = "veth0", .bridge_port = true}, Eth("eth0")});
  // Makes the test for the port's path fail with EACCES; returning 0 lets other operations
  // through. veth0 is a port in the fake kernel, so it is listed solely because the failed test
  // counts as "no port".
  env.fault = [](Op op, const std::string& p) {
    return op == Op::kAccess && p == "/sys/class/net/veth0/brport" ? EACCES : 0;
  };
  Table t;
  int got = GetInterfaceTable(env, t.e, Table::kSize, InterfaceMode::kAll);
  EXPECT_EQ(got, 2);
  EXPECT_EQ(Names(t.e, got), (std::vector<std::string>{"eth0", "veth0"}));
}

TEST(GetInterfaceTable, FailuresComeBeforeTheTableAndLeaveNothingOpen) {
  struct Case {
    const char* name;
    Op op;  // the operation that fails
    const char* path;
    int err;
    // The socket is not made to fail through env.fault: this case has err 0, so the fault does
    // nothing, and kernel.socket_error is set instead.
    bool no_socket = false;
    // clang-format off
  } cases[] = {
      {"no /proc/net/dev", Op::kOpen, "/proc/net/dev", ENOENT},
      {"/proc/net/dev unreadable", Op::kOpen, "/proc/net/dev", EACCES},
      {"read error", Op::kRead, "/proc/net/dev", EIO},
      {"VLAN module path not statable", Op::kStat, "/sys/module/8021q", EACCES},
      {"VLAN module path under a file", Op::kStat, "/sys/module/8021q", ENOTDIR},
      {"no socket", Op::kOpen, "", 0, true},
  };
  // clang-format on
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestEnv env;
    FakeKernel kernel(env, {Eth("eth0"), Eth("eth1")});
    std::string path = c.path;
    env.fault = [&](Op op, const std::string& p) { return op == c.op && p == path ? c.err : 0; };
    if (c.no_socket) kernel.socket_error = EMFILE;
    // Counted after the environment and the fake kernel are set up, so descriptors they may hold
    // are in both counts.
    int before = OpenFds();
    Table t;
    EXPECT_EQ(GetInterfaceTable(env, t.e, Table::kSize, InterfaceMode::kLogical), -1);
    EXPECT_TRUE(t.Untouched());
    // No ioctl was made, so the failure came before the first interface was asked about. That
    // order is what keeps the table untouched.
    EXPECT_THAT(kernel.calls, IsEmpty());
    EXPECT_EQ(OpenFds(), before);
  }
}

TEST(GetInterfaceTable, ReadErrorInTheHeadingsStillFails) {
  TestEnv env;
  FakeKernel kernel(env, {Eth("eth0")});
  int reads = 0;
  // ++reads stands last in the condition, so it counts reads of this file alone. Just the first
  // read fails; later ones would succeed, so an error ignored while skipping the headings would go
  // unnoticed.
  env.fault = [&](Op op, const std::string& p) {
    return op == Op::kRead && p == "/proc/net/dev" && ++reads == 1 ? EIO : 0;
  };
  Table t;
  EXPECT_EQ(GetInterfaceTable(env, t.e, Table::kSize, InterfaceMode::kLogical), -1);
  EXPECT_TRUE(t.Untouched());
}

TEST(GetInterfaceTable, AsksTheKernelOnlyWhatItNeeds) {
  TestEnv env;
  // eth0 is down and p0 is a port, yet both get the VLAN query, because a VLAN that is not listed
  // still removes its parent. The three queries that fill a row come only for eth1 and eth2, the
  // links that are taken.
  FakeKernel kernel(env, {Eth("eth0", kDown),
                          Eth("eth1"),
                          {.name = "p0", .bridge_port = true},
                          Eth("eth2"),
                          Eth("eth3")});
  Table t;
  ASSERT_EQ(GetInterfaceTable(env, t.e, 2, InterfaceMode::kLogical), 2);
  using Call = std::pair<std::string, unsigned long>;
  EXPECT_THAT(kernel.calls, ElementsAre(Call{"eth0", SIOCGIFFLAGS}, Call{"eth0", SIOCGIFVLAN},
                                        Call{"eth1", SIOCGIFFLAGS}, Call{"eth1", SIOCGIFVLAN},
                                        Call{"eth1", SIOCGIFHWADDR}, Call{"eth1", SIOCGIFADDR},
                                        Call{"eth1", SIOCGIFNETMASK}, Call{"p0", SIOCGIFFLAGS},
                                        Call{"p0", SIOCGIFVLAN}, Call{"eth2", SIOCGIFFLAGS},
                                        Call{"eth2", SIOCGIFVLAN}, Call{"eth2", SIOCGIFHWADDR},
                                        Call{"eth2", SIOCGIFADDR}, Call{"eth2", SIOCGIFNETMASK}))
      << "eth3 lies beyond the capacity and is never asked about";
  // One socket serves the queries for all the links.
  EXPECT_EQ(kernel.sockets_made, 1);

  // Counting asks only what selection needs; without the module, no VLAN query.
  TestEnv env2;
  FakeKernel kernel2(env2, {Eth("eth0")}, VlanModule::kAbsent);
  // The row type has to be named because it cannot be deduced from nullptr.
  EXPECT_EQ(GetInterfaceTable<INTERFACE_INFO>(env2, nullptr, 32, InterfaceMode::kLogical), 1);
  EXPECT_THAT(kernel2.calls, ElementsAre(Call{"eth0", SIOCGIFFLAGS}));
}

TEST(GetInterfaceTable, CapacityZeroStillReadsTheFileAndOpensTheSocket) {
  TestEnv env;
  FakeKernel kernel(env, {Eth("eth0")});
  // Two headings and a line without ':'. The result is -1 even at capacity 0, so the file is
  // checked before the capacity ends the work.
  kernel.WriteProcNetDev("a\nb\nbad line\n");
  EXPECT_EQ(GetInterfaceTable<INTERFACE_INFO>(env, nullptr, 0, InterfaceMode::kLogical), -1);
  kernel.WriteProcNetDev(FakeKernel::ProcNetDev({"eth0"}));
  int before = OpenFds();
  EXPECT_EQ(GetInterfaceTable<INTERFACE_INFO>(env, nullptr, 0, InterfaceMode::kLogical), 0);
  // One socket after two calls: the first call failed on the file and made none, so the file is
  // read before the socket is opened.
  EXPECT_EQ(kernel.sockets_made, 1);
  EXPECT_THAT(kernel.calls, IsEmpty());
  EXPECT_EQ(OpenFds(), before);
}

TEST(ListInterfaces, HasNoCapacity) {
  TestEnv env;
  // 72 links in all: lo is never listed and eth100 gives way to its VLAN eth100.5, which leaves
  // 70.
  auto interfaces = Many(70);
  interfaces.push_back(Vlan("eth100.5", "eth100"));
  interfaces.push_back(Eth("lo", kLoopback));
  FakeKernel kernel(env, interfaces);
  InterfaceList list;
  ASSERT_EQ(ListInterfaces(env, InterfaceMode::kLogical, list), 70);
  ASSERT_EQ(list.size(), 70u);
  auto names = ManyNames(70);
  names.erase(names.begin());
  names.insert(names.begin(), "eth100.5");
  // Sorted: "eth100.5" after "eth100" is gone, before "eth101".
  EXPECT_EQ(Names(list), names);
  // Looks at the last row, eth169, to show that addresses are attached to the end of a long list
  // and not just to its first rows.
  EXPECT_EQ(Text(list[69].has_address, list[69].address), "10.1.0.1");

  TestEnv broken;
  FakeKernel kernel2(broken, {Eth("eth0")}, VlanModule::kPlainFile);
  InterfaceList none;
  EXPECT_EQ(ListInterfaces(broken, InterfaceMode::kLogical, none), -1);
}

// A read error anywhere in "/proc/net/dev", in the middle of a line as well
// as between lines, fails the table: a name cut short would name another
// interface, and a missing one would hide a subnet.
TEST(GetInterfaceTable, ReadErrorAnywhereFails) {
  const std::string text = FakeKernel::ProcNetDev({"eth0", "eth1", "eth2"});
  const size_t piece = 37;  // not a divisor of any line's length
  // Rounds up and adds the read that returns 0 at the end of the file. A text of 100 bytes would
  // take reads of 37, 37 and 26 bytes and then the empty one, four in all. The loop makes each of
  // them fail in turn, the last included.
  const int reads = static_cast<int>((text.size() + piece - 1) / piece) + 1;  // the last sees EOF
  for (int failing = 1; failing <= reads; ++failing) {
    SCOPED_TRACE("read " + std::to_string(failing) + " of " + std::to_string(reads));
    TestEnv env;
    FakeKernel kernel(env, {Eth("eth0"), Eth("eth1"), Eth("eth2")});
    env.max_read = piece;
    int seen = 0;
    env.fault = [&](Op op, const std::string& p) {
      return op == Op::kRead && p == "/proc/net/dev" && ++seen == failing ? EIO : 0;
    };
    Table t;
    EXPECT_EQ(GetInterfaceTable(env, t.e, Table::kSize, InterfaceMode::kAll), -1);
    EXPECT_TRUE(t.Untouched());
    InterfaceList list;
    // ListInterfaces reads the file from the start, so the count must start again. Left as it was,
    // it would already stand at failing, the next read would go past it and no error would occur.
    seen = 0;
    EXPECT_EQ(ListInterfaces(env, InterfaceMode::kAll, list), -1);
    // On failure the list must hold no names gathered before the error, so a caller cannot take a
    // part of it for the whole.
    EXPECT_TRUE(list.empty());
  }
}

}  // namespace
}  // namespace zantproxy::core
