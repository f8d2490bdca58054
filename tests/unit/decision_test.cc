/*
 * Checks the decision whether a request for a URL goes through the proxy (1), goes direct (0) or
 * cannot be decided (-1), and the calls built on it that give the proxy's address. Apart from the
 * WriteReason test, a test makes a TestEnv, sets a FakeKernel and a FakeResolver on it and runs
 * the code there. The decision goes from the switches to the URL's host, the exceptions, the
 * resolver, the interfaces and last the addresses. What settles it is recorded in a Reason, which
 * WriteReason turns into a line. Tables make a new environment per row, so rows share no state.
 */
#include <linux/sockios.h>
#include <netdb.h>
#include <time.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "answer/url_decision.h"
#include "capi/c_records.h"
#include "conf/paths.h"
#include "fake_kernel.h"
#include "fake_resolver.h"
#include "net/bypass.h"
#include "net/reason.h"
#include "record/client_strings.h"
#include "test_env.h"
#include "zantproxy.h"

namespace zantproxy::core {
namespace {

using capi::FreeInfoRecord;
using capi::FreeSettingRecord;
using capi::NewInfoRecord;
using capi::NewSettingRecord;
using paths::kCache;
using paths::kCacheTemplate;
using paths::kMaster;
using testing::FakeInterface;
using testing::FakeKernel;
using testing::FakeResolver;
using testing::kDown;
using testing::kUpNoCarrier;
using testing::kUpRunning;
using testing::Op;
using testing::TestEnv;
using testing::VlanModule;

// Bypass stays on here, so a 0 for a public host can only come from the proxy switch: with the
// proxy on, the same host gives 1.
constexpr BypassSwitches kProxyOff{.proxy_enabled = 0, .bypass_enabled = 1};
constexpr BypassSwitches kNoBypass{.proxy_enabled = 1, .bypass_enabled = 0};
constexpr BypassSwitches kBypass{.proxy_enabled = 1, .bypass_enabled = 1};

// The order of a name's answers matters, as the decision goes through them in turn. An entry
// beginning with unix: gives an address that is neither IPv4 nor IPv6, which cannot be judged. The
// name nowhere is not in the table, so it does not resolve.
const FakeResolver::Table kHosts = {
    {"localhost4", {"127.0.0.1"}},
    {"loop6", {"::1"}},
    {"ula", {"fd12::5"}},
    {"linklocal6", {"fe80::1"}},
    {"public6", {"2a00::1"}},
    {"public4", {"198.51.100.7"}},
    {"neighbour", {"203.0.113.7"}},
    {"v6-then-private4", {"2a00::1", "10.0.0.5"}},
    {"private4-then-v6", {"10.0.0.5", "2a00::1"}},
    {"public4-then-v6-ula", {"198.51.100.7", "fd00::9"}},
    {"public-then-other", {"198.51.100.7", "unix:/run/x"}},
    {"other-then-private", {"unix:/run/x", "10.0.0.5"}},
    {"private-then-other", {"10.0.0.5", "unix:/run/x"}},
    {"public.example", {"198.51.100.7"}},
    {"10.0.0.1", {"10.0.0.1"}},
};

// One interface with its first address; With adds further ones. Without flags it is up and
// running, the state in which its subnet counts.
FakeInterface Lan(std::string name, std::string ip, std::string mask, short flags = kUpRunning) {
  return {.name = std::move(name), .flags = flags, .ip = std::move(ip), .netmask = std::move(mask)};
}

// The appliance's usual interfaces: a public uplink, loopback, a LAN bridge.
FakeInterface With(FakeInterface i, std::vector<testing::FakeAddress> more) {
  // Works on a copy, so the caller's interface is not changed. An entry is an address, a netmask
  // and a label; the label is empty for a plain second address and, for example, "eth0:1" for an
  // alias.
  i.more_addresses = std::move(more);
  return i;
}

std::vector<FakeInterface> Appliance(short uplink_flags = kUpRunning) {
  return {{.name = "lo",
           .flags = IFF_UP | IFF_LOOPBACK | IFF_RUNNING,
           .ip = "127.0.0.1",
           .netmask = "255.0.0.0"},
          Lan("eth0", "203.0.113.1", "255.255.255.0", uplink_flags),
          Lan("br0", "192.168.1.1", "255.255.255.0")};
}

std::vector<FakeInterface> ManyThenNeighbour() {
  std::vector<FakeInterface> out;
  for (int i = 0; i < 40; ++i)
    out.push_back(
        Lan("eth" + std::to_string(10 + i), "198.18." + std::to_string(i) + ".1", "255.255.255.0"));
  out.push_back(Lan("zz9", "203.0.113.1", "255.255.255.0"));
  return out;
}

TEST(DecideForUrl, DecisionTable) {
  struct Case {
    const char* name;
    BypassSwitches switches;
    const char* url;
    int want;
    std::vector<FakeInterface> interfaces = Appliance();
    VlanModule vlan = VlanModule::kLoaded;
    // clang-format off
  } cases[] = {
      {"proxy off: null URL", kProxyOff, nullptr, 0},
      {"proxy off: empty URL", kProxyOff, "", 0},
      {"proxy off: public host", kProxyOff, "http://198.51.100.7/", 0},
      {"proxy off: unresolvable host", kProxyOff, "http://nowhere/", 0},
      {"no bypass: null URL", kNoBypass, nullptr, 1},
      {"no bypass: private host", kNoBypass, "http://10.1.2.3/x", 1},
      {"no bypass: broken enumeration does not matter", kNoBypass, "http://10.1.2.3/", 1, {},
       VlanModule::kPlainFile},
      {"null URL", kBypass, nullptr, -1},
      {"10/8", kBypass, "http://10.1.2.3/x", 0},
      {"192.168/16 with a port", kBypass, "http://192.168.1.5:81/", 0},
      {"172.16/12 with https", kBypass, "HTTPS://172.31.0.1", 0},
      {"169.254/16 with ftp", kBypass, "ftp://169.254.7.7/f", 0},
      {"127/8", kBypass, "http://127.0.0.1/", 0},
      {"a name for 127.0.0.1", kBypass, "http://localhost4/", 0},
      {"no scheme", kBypass, "10.0.0.8/path", 0},
      {"leading whitespace", kBypass, " \t\r\nhttp://10.0.0.8/", 0},
      {"172.32.0.1 is public", kBypass, "http://172.32.0.1/", 1},
      {"192.169.0.1 is public", kBypass, "http://192.169.0.1/", 1},
      {"a public name", kBypass, "http://public4/", 1},
      {"in the uplink's subnet", kBypass, "http://203.0.113.7/", 0},
      {"a name in the uplink's subnet", kBypass, "http://neighbour:8080/", 0},
      {"uplink not running", kBypass, "http://203.0.113.7/", 1, Appliance(kUpNoCarrier)},
      {"uplink down", kBypass, "http://203.0.113.7/", 1, Appliance(kDown)},
      {"uplink without an address", kBypass, "http://203.0.113.7/", 1,
       {{.name = "eth0"}, Lan("br0", "192.168.1.1", "255.255.255.0")}},
      {"uplink without a netmask", kBypass, "http://203.0.113.7/", 1,
       {{.name = "eth0", .ip = "203.0.113.1", .netmask = "255.255.255.0",
         .failing = {SIOCGIFNETMASK}}}},
      {"an address that SIOCGIFADDR does not give still counts", kBypass, "http://203.0.113.7/", 0,
       {{.name = "eth0", .ip = "203.0.113.1", .netmask = "255.255.255.0",
         .failing = {SIOCGIFADDR}}}},
      {"a second address", kBypass, "http://198.51.100.7/", 0,
       {With(Lan("eth0", "203.0.113.1", "255.255.255.0"), {{"198.51.100.1", "255.255.255.0", ""}})}},
      {"an alias without a first address", kBypass, "http://198.51.100.7/", 0,
       {With({.name = "eth0"}, {{"198.51.100.1", "255.255.255.0", "eth0:1"}})}},
      {"a second address of a link that is up but not running", kBypass, "http://198.51.100.7/",
       1, {With(Lan("eth0", "203.0.113.1", "255.255.255.0", testing::kUpNoCarrier),
                {{"198.51.100.1", "255.255.255.0", ""}})}},
      {"a second address of a link that is down", kBypass, "http://198.51.100.7/", 1,
       {With(Lan("eth0", "203.0.113.1", "255.255.255.0", testing::kDown),
             {{"198.51.100.1", "255.255.255.0", "eth0:1"}})}},
      {"a /32 holds its address", kBypass, "http://198.51.100.7/", 0,
       {With(Lan("eth0", "203.0.113.1", "255.255.255.0"), {{"198.51.100.7", "255.255.255.255", ""}})}},
      {"a /32 holds nothing beside it", kBypass, "http://198.51.100.8/", 1,
       {With(Lan("eth0", "203.0.113.1", "255.255.255.0"), {{"198.51.100.7", "255.255.255.255", ""}})}},
      {"the addresses of the IPv6 side never", kBypass, "http://[2001:db8::7]/", 1,
       {With(Lan("eth0", "203.0.113.1", "255.255.255.0"), {{"198.51.100.1", "255.255.255.0", ""}})}},
      {"a zero netmask takes in everything", kBypass, "http://198.51.100.7/", 0,
       {Lan("eth0", "203.0.113.1", "0.0.0.0")}},
      {"subnet of the 41st interface", kBypass, "http://203.0.113.7/", 0, ManyThenNeighbour()},
      {"subnet of a VLAN's parent does not count", kBypass, "http://203.0.113.7/", 1,
       {Lan("eth0", "203.0.113.1", "255.255.255.0"),
        {.name = "eth0.10", .ip = "198.18.0.1", .netmask = "255.255.0.0", .vlan_parent = "eth0"}}},
      {"subnet of a bond member does not count", kBypass, "http://203.0.113.7/", 1,
       {Lan("eth0", "203.0.113.1", "255.255.255.0",
            static_cast<short>(kUpRunning | IFF_SLAVE))}},
      {"IPv6 loopback is this machine", kBypass, "http://loop6/", 0},
      {"bracketed IPv6 loopback with a port", kBypass, "http://[::1]:81/", 0},
      {"fd00::/8", kBypass, "http://ula/", 0},
      {"fe80::/10", kBypass, "http://linklocal6/", 0},
      {"bracketed ULA literal", kBypass, "http://[fd00::1]:8443/", 0},
      {"public IPv6", kBypass, "http://public6/", 1},
      {"public IPv6, then private IPv4", kBypass, "http://v6-then-private4/", 0},
      {"private IPv4, then public IPv6", kBypass, "http://private4-then-v6/", 0},
      {"public IPv4, then ULA", kBypass, "http://public4-then-v6-ula/", 0},
      {"public, then another family", kBypass, "http://public-then-other/", -1},
      {"another family, then private", kBypass, "http://other-then-private/", -1},
      {"private, then another family", kBypass, "http://private-then-other/", 0},
      {"mapped private IPv4", kBypass, "http://[::ffff:10.1.2.3]/", 0},
      {"mapped loopback IPv4", kBypass, "http://[::ffff:127.0.0.1]/", 0},
      {"mapped address in the uplink's subnet", kBypass, "http://[::ffff:203.0.113.7]/", 0},
      {"mapped public IPv4", kBypass, "http://[::ffff:198.51.100.7]/", 1},
      {"IPv4-compatible is not mapped", kBypass, "http://[::10.1.2.3]/", 1},
      {"password with ':' and '@' before a public host", kBypass,
       "http://10.0.0.1:pw@public.example/", 1},
      {"user before a private host", kBypass, "http://user@10.0.0.1/", 0},
      // Clients read "a\\@b" as a or as b: neither may be taken.
      {"backslash before a private user part", kBypass, "http://public.example\\@10.0.0.1/", -1},
      {"backslash in a private user part", kBypass, "http://10.0.0.1\\@198.51.100.7/", -1},
      {"backslash after a private host", kBypass, "http://10.0.0.1\\x", 0},
      {"does not resolve", kBypass, "http://nowhere/", -1},
      {"empty URL", kBypass, "", -1},
      {"unclosed bracket", kBypass, "http://[::1/", -1},
      {"enumeration fails even for a private host", kBypass, "http://10.0.0.1/", -1, Appliance(),
       VlanModule::kPlainFile},
  };
  // clang-format on
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestEnv env;
    FakeKernel kernel(env, c.interfaces, c.vlan);
    FakeResolver resolver(env, kHosts);
    EXPECT_EQ(DecideForUrl(env, c.switches, c.url), c.want);
  }
}

// The reason is recorded by the decision as it decides: each rule with the
// facts it rested on, in the line the C interface gives.
TEST(DecideForUrl, RecordsWhy) {
  // Has ten public answers for one name against the eight addresses a reason keeps, which gives
  // "more=2", and an IPv4 address cut to 15 bytes, one short of a sockaddr_in.
  const FakeResolver::Table hosts = {
      {"two-public", {"198.51.100.7", "2a00::1"}},
      {"many-public",
       {"198.51.100.1", "198.51.100.2", "198.51.100.3", "198.51.100.4", "198.51.100.5",
        "198.51.100.6", "198.51.100.7", "198.51.100.8", "198.51.100.9", "198.51.100.10"}},
      {"public-then-private", {"2a00::1", "10.0.0.5"}},
      {"public-then-other", {"198.51.100.7", "unix:/run/x"}},
      {"cut-short", {"short:10.0.0.5"}},
      {"loop6", {"::1"}},
      {"ula", {"fd12::5"}},
  };
  struct Case {
    const char* name;
    BypassSwitches switches;
    const char* url;
    int want;
    const char* why;
    std::vector<FakeInterface> interfaces = Appliance();
    VlanModule vlan = VlanModule::kLoaded;
    int socket_error = 0;
    // clang-format off
  } cases[] = {
      {"proxy off", kProxyOff, "http://10.1.2.3/", 0, "proxy-off"},
      {"bypass off", kNoBypass, "http://10.1.2.3/", 1, "bypass-off"},
      {"no URL", kBypass, nullptr, -1, "bad-url"},
      {"a host that cannot be told", kBypass, "http://[::1/", -1, "bad-url"},
      {"an empty host", kBypass, "http://", -1, "no-host"},
      {"does not resolve", kBypass, "http://nowhere/", -1, "unresolved error=EAI_NONAME"},
      {"10/8", kBypass, "http://10.1.2.3/x", 0, "private-range address=10.1.2.3 range=10.0.0.0/8"},
      {"172.16/12", kBypass, "http://172.31.0.1/", 0,
       "private-range address=172.31.0.1 range=172.16.0.0/12"},
      {"192.168/16", kBypass, "http://192.168.7.7/", 0,
       "private-range address=192.168.7.7 range=192.168.0.0/16"},
      {"127/8", kBypass, "http://127.0.0.2/", 0,
       "loopback-range address=127.0.0.2 range=127.0.0.0/8"},
      {"169.254/16", kBypass, "http://169.254.7.7/", 0,
       "link-local-range address=169.254.7.7 range=169.254.0.0/16"},
      {"fc00::/6", kBypass, "http://ula/", 0, "local-ipv6 address=fd12::5 range=fc00::/6"},
      {"::1", kBypass, "http://loop6/", 0, "ipv6-loopback address=::1"},
      {"mapped private", kBypass, "http://[::ffff:10.1.2.3]/", 0,
       "private-range address=::ffff:10.1.2.3 mapped=10.1.2.3 range=10.0.0.0/8"},
      {"an interface's subnet", kBypass, "http://203.0.113.7/", 0,
       "interface-subnet address=203.0.113.7 interface=eth0 subnet=203.0.113.0/24 "
       "own=203.0.113.1"},
      {"mapped, in an interface's subnet", kBypass, "http://[::ffff:203.0.113.7]/", 0,
       "interface-subnet address=::ffff:203.0.113.7 mapped=203.0.113.7 interface=eth0 "
       "subnet=203.0.113.0/24 own=203.0.113.1"},
      {"a mask that is no prefix", kBypass, "http://203.7.113.9/", 0,
       "interface-subnet address=203.7.113.9 interface=eth0 subnet=203.0.113.0/255.0.255.0 "
       "own=203.0.113.1",
       {Lan("eth0", "203.0.113.1", "255.0.255.0")}},
      {"a name from the kernel is escaped", kBypass, "http://203.0.113.7/", 0,
       "interface-subnet address=203.0.113.7 interface=lan\\x3d\\xc3\\xa9.1 subnet=203.0.113.0/24 "
       "own=203.0.113.1",
       {Lan("lan=\xc3\xa9.1", "203.0.113.1", "255.255.255.0")}},
      {"the second address of an interface", kBypass, "http://198.51.100.7/", 0,
       "interface-subnet address=198.51.100.7 interface=eth0 subnet=198.51.100.0/24 "
       "own=198.51.100.1",
       {With(Lan("eth0", "203.0.113.1", "255.255.255.0"), {{"198.51.100.1", "255.255.255.0", ""}})}},
      {"an alias, by its label", kBypass, "http://198.51.100.7/", 0,
       "interface-subnet address=198.51.100.7 interface=eth0 subnet=198.51.100.0/24 "
       "own=198.51.100.1 label=eth0:vip",
       {With(Lan("eth0", "203.0.113.1", "255.255.255.0"),
             {{"198.51.100.1", "255.255.255.0", "eth0:vip"}})}},
      {"overlapping subnets: the first address in the list's order", kBypass,
       "http://198.51.100.7/", 0,
       "interface-subnet address=198.51.100.7 interface=eth0 subnet=198.51.0.0/16 own=198.51.9.1",
       {With(Lan("eth0", "198.51.9.1", "255.255.0.0"), {{"198.51.100.1", "255.255.255.0", ""}}),
        Lan("eth1", "198.51.100.2", "255.255.255.0")}},
      {"one public address", kBypass, "http://198.51.100.7/", 1,
       "public addresses=198.51.100.7"},
      {"every address public", kBypass, "http://two-public/", 1,
       "public addresses=198.51.100.7,2a00::1"},
      {"mapped public", kBypass, "http://[::ffff:198.51.100.7]/", 1,
       "public addresses=::ffff:198.51.100.7"},
      {"more addresses than are kept", kBypass, "http://many-public/", 1,
       "public addresses=198.51.100.1,198.51.100.2,198.51.100.3,198.51.100.4,198.51.100.5,"
       "198.51.100.6,198.51.100.7,198.51.100.8 more=2"},
      {"a local one after a public one", kBypass, "http://public-then-private/", 0,
       "private-range address=10.0.0.5 range=10.0.0.0/8"},
      {"another family", kBypass, "http://public-then-other/", -1,
       "undecidable-address family=1 length=110"},
      {"cut short", kBypass, "http://cut-short/", -1, "undecidable-address family=2 length=15"},
      {"the interfaces cannot be told", kBypass, "http://10.0.0.1/", -1,
       "interfaces-failed error=ENOTDIR", Appliance(), VlanModule::kPlainFile},
      {"no descriptor for the interfaces' socket", kBypass, "http://10.0.0.1/", -1,
       "interfaces-failed error=EMFILE", Appliance(), VlanModule::kLoaded, EMFILE},
  };
  // clang-format on
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestEnv env;
    FakeKernel kernel(env, c.interfaces, c.vlan);
    kernel.socket_error = c.socket_error;
    FakeResolver resolver(env, hosts);
    Reason why;
    EXPECT_EQ(DecideForUrl(env, c.switches, c.url, &why), c.want);
    char line[kReasonLineMax];
    EXPECT_TRUE(WriteReason(why, line, sizeof line));
    EXPECT_STREQ(line, c.why);
  }
}

// Exceptions send a host direct whatever bypass says; one held by name is
// never resolved, and without one bypass off still means the proxy.
TEST(DecideForUrl, ExceptionsGoDirectWhateverBypassSays) {
  const std::string list =
      "host.example,.corp.example,*.lab.example,198.51.100.0/24,[2a00::1],bad entry,203.0.113.9";
  std::vector<BypassRule> rules;
  // The rule pointer can be null, for an entry that yields no rule, so it is tested before the
  // copy is made.
  ForEachBypassEntry(list, [&](const BypassEntry&, const BypassRule* r) {
    if (r != nullptr) rules.push_back(*r);
  });
  // The rules have to be complete here, as the groups are made from them. The list's text goes in
  // as well: a reason names the entry as it is written there, for example entry=[2a00::1] with its
  // brackets.
  const BypassHosts exceptions(list, rules, GroupBypassRules(rules));
  const FakeResolver::Table hosts = {
      {"public4", {"198.51.100.7"}},
      {"www.host.example", {"192.0.2.1"}},
      {"split.example", {"192.0.2.1", "::ffff:198.51.100.9"}},
      {"public6", {"2a00::1"}},
      {"other4", {"192.0.2.1"}},
      {"ten", {"10.0.0.5"}},
      {"cut", {"short:198.51.100.7"}},
      {"host.example", {"192.0.2.1"}},
  };
  struct Case {
    const char* name;
    BypassSwitches switches;
    const char* url;
    // With bypass off a failed lookup is no error: nowhere gives 1, as no exception was found to
    // hold. With bypass on the address is needed, and the same URL gives -1.
    int want;
    const char* why;
    // Whether the resolver is asked at all. A host held by name and a literal address in a range
    // are settled from the URL's text; another name has to be resolved even with bypass off,
    // because an address entry might hold for it.
    bool resolves;
    // clang-format off
  } cases[] = {
      {"a name", kNoBypass, "http://Host.Example./x", 0, "exception host=Host.Example. entry=host.example", false},
      {"a name with bypass on", kBypass, "http://host.example/", 0, "exception host=host.example entry=host.example", false},
      {"under a bare name", kNoBypass, "http://www.host.example/", 1, "bypass-off", true},
      {"the domain itself", kNoBypass, "https://corp.example:8443/", 0, "exception host=corp.example entry=.corp.example", false},
      {"under a domain", kBypass, "http://a.b.corp.example/", 0, "exception host=a.b.corp.example entry=.corp.example", false},
      {"under a starred domain, a name that does not resolve", kBypass, "http://pc.lab.example/", 0, "exception host=pc.lab.example entry=*.lab.example", false},
      {"a host too odd for the line", kBypass, "http://a%20b.corp.example/", 0, "exception entry=.corp.example", false},
      {"a literal in a range", kNoBypass, "http://198.51.100.200/", 0, "exception address=198.51.100.200 entry=198.51.100.0/24", false},
      {"a mapped literal in a range", kNoBypass, "http://[::ffff:198.51.100.1]/", 0, "exception address=::ffff:198.51.100.1 mapped=198.51.100.1 entry=198.51.100.0/24", false},
      {"a literal IPv6 address", kNoBypass, "http://[2a00::1]:80/", 0, "exception address=2a00::1 entry=[2a00::1]", false},
      {"a name resolving into a range", kNoBypass, "http://public4/", 0, "exception address=198.51.100.7 entry=198.51.100.0/24", true},
      {"its second address", kNoBypass, "http://split.example/", 0, "exception address=::ffff:198.51.100.9 mapped=198.51.100.9 entry=198.51.100.0/24", true},
      {"a name resolving to an IPv6 entry", kBypass, "http://public6/", 0, "exception address=2a00::1 entry=[2a00::1]", true},
      {"before the address is judged", kBypass, "http://cut/", -1, "undecidable-address family=2 length=15", true},
      {"no exception, bypass off", kNoBypass, "http://other4/", 1, "bypass-off", true},
      {"no exception, bypass on, private", kBypass, "http://ten/", 0, "private-range address=10.0.0.5 range=10.0.0.0/8", true},
      {"no exception, bypass on, public", kBypass, "http://other4/", 1, "public addresses=192.0.2.1", true},
      {"bypass off: unresolved is no exception", kNoBypass, "http://nowhere/", 1, "bypass-off", true},
      {"bypass on: unresolved is an error", kBypass, "http://nowhere/", -1, "unresolved error=EAI_NONAME", true},
      {"bypass off: no URL", kNoBypass, nullptr, 1, "bypass-off", false},
      {"bypass off: no host to tell", kNoBypass, "http://[::1/", 1, "bypass-off", false},
      {"the proxy off", kProxyOff, "http://public4/", 0, "proxy-off", false},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestEnv env;
    FakeKernel kernel(env, Appliance());
    FakeResolver resolver(env, hosts);
    InterfaceView view(env);
    Reason why;
    EXPECT_EQ(DecideForUrl(env, c.switches, c.url, view, exceptions, &why), c.want);
    char line[kReasonLineMax];
    EXPECT_TRUE(WriteReason(why, line, sizeof line));
    EXPECT_STREQ(line, c.why);
    // The resolver gathers the names asked for, so they are looked at before the second decision
    // below adds its own.
    EXPECT_EQ(!resolver.hosts.empty(), c.resolves);
    InterfaceView quiet(env);
    EXPECT_EQ(DecideForUrl(env, c.switches, c.url, quiet, exceptions), c.want)
        << "without a reason";
  }
}

// A list of names alone asks no resolver with bypass off, and an empty list
// leaves the decision as it was.
TEST(DecideForUrl, OnlyAddressEntriesMakeANameResolveWithBypassOff) {
  const std::string names = "corp.example";
  std::vector<BypassRule> rules;
  ForEachBypassEntry(names, [&](const BypassEntry&, const BypassRule* r) { rules.push_back(*r); });
  for (const BypassHosts& exceptions :
       {BypassHosts(names, rules, GroupBypassRules(rules)), BypassHosts()}) {
    TestEnv env;
    FakeKernel kernel(env, Appliance());
    FakeResolver resolver(env, kHosts);
    InterfaceView view(env);
    EXPECT_EQ(DecideForUrl(env, kNoBypass, "http://public4/", view, exceptions), 1);
    // public4 is in the table and would resolve, so an empty list of hosts shows that the question
    // was not put.
    EXPECT_TRUE(resolver.hosts.empty());
    EXPECT_TRUE(kernel.calls.empty());
  }
}

// A good read and the defaults would both give 0 for this private host, so -1 can only come from
// the failed read, and the reason must carry its errno.
TEST(IsNeedProxy, SaysWhyTheConfigurationCannotBeRead) {
  TestEnv env;
  env.WriteFile(kMaster, "proxy_enabled=yes\n", 0600);
  FakeKernel kernel(env, Appliance());
  FakeResolver resolver(env, kHosts);
  // A fault hook gets the operation and the path and returns the errno to fail with, or 0 to let
  // it go on. It is set after WriteFile, so the file is there and just cannot be opened.
  env.fault = [](Op op, const std::string& path) {
    return op == Op::kOpen && path == kMaster ? EACCES : 0;
  };
  Reason why;
  EXPECT_EQ(IsNeedProxy(env, "http://10.0.0.1/", {}, &why), -1);
  char line[kReasonLineMax];
  EXPECT_TRUE(WriteReason(why, line, sizeof line));
  EXPECT_STREQ(line, "config-unreadable error=EACCES");
}

// A caller parses what it gets: a line is whole or not there, and the room
// the header promises holds the longest line of every kind.
TEST(WriteReason, WritesTheWholeLineOrNone) {
  Reason why;
  why.code = ReasonCode::kIpv6Loopback;
  why.address.family = AF_INET6;
  why.address.bytes[15] = 1;
  const std::string line = "ipv6-loopback address=::1";
  char buf[64];
  std::memset(buf, 'x', sizeof buf);
  // The line has 25 characters, so 26 bytes hold it with its terminator and 25 are one too few.
  EXPECT_TRUE(WriteReason(why, buf, static_cast<int>(line.size() + 1)));
  EXPECT_EQ(std::string(buf), line);
  std::memset(buf, 'x', sizeof buf);
  EXPECT_FALSE(WriteReason(why, buf, static_cast<int>(line.size())));
  // Too little room gives an empty string, not a shortened line. The x left in the second byte
  // shows that the line was not written first and then cut off.
  EXPECT_EQ(buf[0], '\0');
  EXPECT_EQ(buf[1], 'x');
  // With no room not even the terminator may be written, and a null buffer is refused whatever
  // size comes with it.
  EXPECT_FALSE(WriteReason(why, buf, 0));
  EXPECT_EQ(buf[1], 'x');
  EXPECT_FALSE(WriteReason(why, nullptr, 64));

  // Callers size their buffers by the C header, the core by its own constant; a difference between
  // the two stops the build.
  static_assert(kReasonLineMax == ZANTPROXY_REASON_MAX);
  // The rest fills a reason with values that print long, to show that a buffer of kReasonLineMax
  // holds the line for the codes tried below.
  Reason longest;
  longest.address.family = AF_INET6;
  // With 0xee in all bytes there is no run of zeros to shorten: eight groups of four digits and
  // seven colons, 39 characters.
  std::memset(longest.address.bytes, 0xee, sizeof longest.address.bytes);
  longest.mapped = true;
  longest.mapped_v4.s_addr = 0xffffffff;
  // A byte 0xff is written escaped, as \xff, so it takes four characters where a plain letter
  // takes one. The last byte is left alone for the terminator.
  std::memset(longest.interface, 0xff, sizeof longest.interface - 1);
  longest.interface_address.s_addr = 0xfeffffff;
  longest.interface_netmask.s_addr = 0xfeffffff;
  // The lowest int, written as a difference because 2147483648 does not fit an int; with its sign
  // it has 11 characters.
  longest.error = -2147483647 - 1;
  longest.family = -2147483647 - 1;
  longest.length = static_cast<size_t>(-1);
  // The count is far above the number of addresses kept, so the writer has to stop at the end of
  // tested and put the rest into more=.
  longest.tested_count = static_cast<size_t>(-1);
  for (ReasonAddress& a : longest.tested) a = longest.address;
  std::memset(longest.entry, 'e', sizeof longest.entry - 1);
  std::memset(longest.host, 'h', sizeof longest.host - 1);
  // Takes kException as the last code; one added behind it is not covered until this bound is
  // moved. Code 0 is a reason with nothing recorded, for which WriteReason returns false.
  for (int code = 0; code <= static_cast<int>(ReasonCode::kException); ++code) {
    SCOPED_TRACE(code);
    longest.code = static_cast<ReasonCode>(code);
    char room[kReasonLineMax];
    EXPECT_EQ(WriteReason(longest, room, sizeof room), code != 0);
    // Tries the other form of the same code. The flag is not set back, so the next code starts
    // with the other value, which makes no difference as both are tried for it too.
    longest.by_name = !longest.by_name;
    EXPECT_EQ(WriteReason(longest, room, sizeof room), code != 0);
  }
}

TEST(DecideForUrl, SwitchesDecideBeforeTheUrlIsLookedAt) {
  for (const BypassSwitches& s : {kProxyOff, kNoBypass, BypassSwitches{false, false}}) {
    TestEnv env;
    FakeKernel kernel(env, Appliance());
    FakeResolver resolver(env, kHosts);
    (void)DecideForUrl(env, s, "http://10.0.0.1/");
    EXPECT_TRUE(resolver.hosts.empty());
    EXPECT_TRUE(kernel.calls.empty());
    EXPECT_EQ(kernel.sockets_made, 0);
  }
}

// Three decisions share one environment, so the resolver gathers their hosts in order. User,
// password, port, path and brackets are gone from them; the scope %eth0 stays, and a host of 300
// characters goes through uncut.
TEST(DecideForUrl, AsksTheResolverForTheBareHostWithFixedHints) {
  TestEnv env;
  FakeKernel kernel(env, Appliance());
  FakeResolver resolver(env, kHosts);
  const std::string long_host(300, 'h');
  EXPECT_EQ(DecideForUrl(env, kBypass, "https://u:p@public4:8443/a?b#c"), 1);
  EXPECT_EQ(DecideForUrl(env, kBypass, ("http://" + long_host + "/").c_str()), -1);
  EXPECT_EQ(DecideForUrl(env, kBypass, "http://[fe80::1%eth0]/"), -1);
  EXPECT_THAT(resolver.hosts, ::testing::ElementsAre("public4", long_host, "fe80::1%eth0"));
  EXPECT_EQ(resolver.last_hints.ai_flags, AI_PASSIVE);
  // Naming one socket type makes getaddrinfo give an address once, where 0 would repeat it for
  // each type.
  EXPECT_EQ(resolver.last_hints.ai_socktype, SOCK_DGRAM);
  // AF_UNSPEC brings both IPv4 and IPv6 answers, which the decision needs, since a local address
  // of either family means direct.
  EXPECT_EQ(resolver.last_hints.ai_family, AF_UNSPEC);
  EXPECT_EQ(resolver.last_hints.ai_protocol, 0);
  EXPECT_EQ(resolver.last_hints.ai_addr, nullptr);
  EXPECT_EQ(resolver.last_hints.ai_canonname, nullptr);
  EXPECT_EQ(resolver.last_hints.ai_next, nullptr);
}

TEST(DecideForUrl, EnumeratesBeforeTestingAndReleasesEverything) {
  TestEnv env;
  FakeKernel kernel(env, Appliance());
  FakeResolver resolver(env, kHosts);
  // A resolver failure ends it before the interfaces are asked.
  EXPECT_EQ(DecideForUrl(env, kBypass, "http://nowhere/"), -1);
  EXPECT_EQ(kernel.sockets_made, 0);
  // A private host still costs one enumeration.
  EXPECT_EQ(DecideForUrl(env, kBypass, "http://10.0.0.1/"), 0);
  EXPECT_EQ(kernel.sockets_made, 1);
  // Every /proc/net/dev failure gives -1 too.
  env.fault = [](Op op, const std::string& path) {
    return op == Op::kOpen && path == "/proc/net/dev" ? ENOENT : 0;
  };
  EXPECT_EQ(DecideForUrl(env, kBypass, "http://10.0.0.1/"), -1);
}

// The address given is the HTTP server's whatever the URL's scheme: even with adv_enabled=yes an
// https URL gives proxy.lan and not tls.lan. A result of 1 fills the buffer. A 0 leaves it alone
// when the request goes direct, but writes an empty string when the proxy is needed and http_host
// is empty.
TEST(GetAddrByUrl, GivesTheHttpProxyOnlyWhenTheUrlNeedsIt) {
  // Rows add lines to this text. As the last line for a key is the one read, on + "http_port=\n"
  // empties the port, which is then given as 80.
  const std::string on =
      "proxy_enabled=yes\nbypass_enabled=yes\nhttp_host=proxy.lan\n"
      "http_port=3128\nhttps_host=tls.lan\nhttps_port=8443\n";
  const std::string adv = on + "adv_enabled=yes\n";
  struct Case {
    const char* name;
    std::string config;
    const char* url;
    // The room includes the terminator: "proxy.lan:3128" has 14 characters, so 15 is enough, and
    // 14 gives -1 with the buffer as it was.
    int size;
    int decision;  // what IsNeedProxy says
    int result;
    const char* buffer;  // what the buffer holds afterwards
    // clang-format off
  } cases[] = {
      {"public host", on, "http://198.51.100.7/", 64, 1, 1, "proxy.lan:3128"},
      {"https URL, per-type switch on", adv, "https://public4/", 64, 1, 1, "proxy.lan:3128"},
      {"https URL, per-type switch off", on, "https://public4/", 64, 1, 1, "proxy.lan:3128"},
      {"exactly the room needed", on, "http://public4/", 15, 1, 1, "proxy.lan:3128"},
      {"one byte short", on, "http://public4/", 14, 1, -1, "untouched"},
      {"empty port becomes 80", on + "http_port=\n", "http://public4/", 64, 1, 1, "proxy.lan:80"},
      {"no HTTP host", on + "http_host=\n", "http://public4/", 64, 1, 0, ""},
      {"local host goes direct", on, "http://10.0.0.1/", 64, 0, 0, "untouched"},
      {"::1 goes direct", on, "http://[::1]/", 64, 0, 0, "untouched"},
      {"does not resolve", on, "http://nowhere/", 64, -1, -1, "untouched"},
      {"proxy off", "proxy_enabled=no\nhttp_host=p\n", "http://public4/", 64, 0, 0, "untouched"},
      {"no configuration: proxy off", "", "http://public4/", 64, 0, 0, "untouched"},
      {"bypass off: a local host too", on + "bypass_enabled=no\n", "http://10.0.0.1/", 64, 1, 1,
       "proxy.lan:3128"},
      {"bypass on by default", "proxy_enabled=YES\nhttp_host=p\n", "http://10.0.0.1/", 64, 0, 0,
       "untouched"},
  };
  // clang-format on
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestEnv env;
    if (!c.config.empty()) env.WriteFile(kMaster, c.config);
    FakeKernel kernel(env, Appliance());
    FakeResolver resolver(env, kHosts);
    EXPECT_EQ(IsNeedProxy(env, c.url), c.decision);
    char buf[64] = "untouched";
    EXPECT_EQ(GetAddrByUrl(env, c.url, buf, c.size), c.result);
    EXPECT_STREQ(buf, c.buffer);
  }
}

// One snapshot of the configuration answers the switches and the server,
// so the two can never come from different saves.
TEST(GetAddrByUrl, ReadsTheConfigurationOnce) {
  TestEnv env;
  env.WriteFile(kMaster, "proxy_enabled=yes\nhttp_host=proxy.lan\nhttp_port=3128\n");
  // Past the master's tick: the copy made next is the one that stays.
  env.clock = [] {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    now.tv_sec += 3;
    return now;
  };
  FakeKernel kernel(env, Appliance());
  FakeResolver resolver(env, kHosts);
  ASSERT_EQ(IsNeedProxy(env, "http://public4/"), 1);  // makes the cache copy
  int reads = 0;
  // The hook serves as a counter here: it returns 0, so nothing fails, and it counts the openings
  // of the cache copy that the first call made.
  env.fault = [&](Op op, const std::string& path) {
    if (op == Op::kOpen && path == kCache) ++reads;
    return 0;
  };
  char buf[64];
  EXPECT_EQ(GetAddrByUrl(env, "http://public4/", buf, sizeof buf), 1);
  EXPECT_STREQ(buf, "proxy.lan:3128");
  EXPECT_EQ(reads, 1);
  // Counted anew, as GetProxyAddr must also manage with one reading. The configuration names no
  // HTTPS server and leaves adv_enabled out, and still there is an answer for kHttps.
  reads = 0;
  EXPECT_EQ(GetProxyAddr(env, ProxyType::kHttps, buf, sizeof buf), 1);
  EXPECT_EQ(reads, 1);
}

// A null URL, a null buffer and the sizes 0 and -1 give -1 and leave the buffer as it was. The
// cache copy serves as the sign of a reading, since reading the configuration makes it.
TEST(GetAddrByUrl, BadArgumentsAreRefusedBeforeTheConfigurationIsRead) {
  TestEnv env;
  env.WriteFile(kMaster, "proxy_enabled=yes\nbypass_enabled=no\nhttp_host=p\n");
  FakeKernel kernel(env, Appliance());
  FakeResolver resolver(env, kHosts);
  char buf[8] = "same";
  EXPECT_EQ(GetAddrByUrl(env, nullptr, buf, sizeof buf), -1);
  EXPECT_EQ(GetAddrByUrl(env, "http://public4/", nullptr, 8), -1);
  EXPECT_EQ(GetAddrByUrl(env, "http://public4/", buf, 0), -1);
  EXPECT_EQ(GetAddrByUrl(env, "http://public4/", buf, -1), -1);
  EXPECT_STREQ(buf, "same");
  EXPECT_FALSE(env.Exists(kCache)) << "the configuration was read";
  // With the proxy on and bypass off, a null URL still has an answer.
  EXPECT_EQ(IsNeedProxy(env, nullptr), 1);
  // The counterpart to the check above: this call does read the configuration and the copy
  // appears, so its absence before did mean that nothing was read.
  EXPECT_TRUE(env.Exists(kCache));
}

// A configuration that exists but cannot be read says nothing about the
// proxy: answering from the defaults would send requests direct that it
// sends through the proxy. The answers fail; the records, whose contract is
// the defaults, do not. A configuration that is not there is the defaults.
TEST(UnreadableConfiguration, FailsTheAnswersNotTheRecords) {
  // Proxy on and bypass off are the opposite of the defaults, so an answer from the defaults
  // cannot be taken for one from the file.
  const std::string config =
      "proxy_enabled=yes\nbypass_enabled=no\nhttp_host=proxy.lan\nhttp_port=3128\n"
      "auth_enabled=yes\nproxy_user=u\nproxy_pwd=p\n";
  using Fault = std::function<int(Op, const std::string&)>;
  // Makes a hook that fails one operation on one path. It captures by value, because the hook is
  // called after fail has returned.
  auto fail = [](Op op, std::string path, int err) -> Fault {
    return [=](Op o, const std::string& p) { return o == op && p == path ? err : 0; };
  };
  struct Case {
    const char* name;
    bool master;
    // Whether a cache copy is there beforehand. The row with an I/O error in that copy has a good
    // master as well and still expects -1, not an answer taken from the master.
    bool cache;
    Fault fault;
    bool unreadable;
    // clang-format off
  } cases[] = {
      {"the master may not be read", true, false, fail(Op::kOpen, kMaster, EACCES), true},
      {"no descriptor left", true, false,
       [](Op op, const std::string&) { return op == Op::kOpen || op == Op::kMakeTemp ? EMFILE : 0; },
       true},
      {"I/O error in the cache copy", true, true, fail(Op::kRead, kCache, EIO), true},
      {"I/O error in the master", true, false, fail(Op::kRead, kMaster, EIO), true},
      {"no configuration", false, false, nullptr, false},
      {"no configuration and no cache copy can be made", false, false,
       fail(Op::kMakeTemp, kCacheTemplate, EROFS), false},
  };
  // clang-format on
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestEnv env;
    if (c.master) env.WriteFile(kMaster, config, 0600);
    if (c.cache) env.WriteFile(kCache, config, 0600);
    FakeKernel kernel(env, Appliance());
    FakeResolver resolver(env, kHosts);
    // Set after the files are written and the fakes are built, so that the setup does not meet the
    // fault.
    env.fault = c.fault;
    const int answer = c.unreadable ? -1 : 0;
    // GetProxyAddr and GetProxyAuth give 0 and an empty string when there is no configuration, but
    // leave the buffer alone when they fail.
    const char* buffer = c.unreadable ? "untouched" : "";

    EXPECT_EQ(IsNeedProxy(env, "http://public4/"), answer);
    char buf[64] = "untouched";
    EXPECT_EQ(GetAddrByUrl(env, "http://public4/", buf, sizeof buf), answer);
    // Untouched in both cases: a failure writes nothing, and without a configuration the proxy is
    // off, so there is no address to give.
    EXPECT_STREQ(buf, "untouched");
    EXPECT_EQ(GetProxyAddr(env, ProxyType::kHttp, buf, sizeof buf), answer);
    EXPECT_STREQ(buf, buffer);
    // Filled again because the call before may have emptied the buffer, which would hide whether
    // the next one writes to it.
    std::strcpy(buf, "untouched");
    EXPECT_EQ(GetProxyAuth(env, buf, sizeof buf), answer);
    EXPECT_STREQ(buf, buffer);

    // The records hold the defaults, proxy off, bypass on and no user, even where the unreadable
    // file says the opposite. They belong to the caller and go back through the matching free
    // function.
    ZANT_PROXY_SETTING* s = NewSettingRecord(env);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->bProxyEnabled, 0);
    EXPECT_EQ(s->bBypassEnabled, 1);
    EXPECT_STREQ(s->szUser, "");
    FreeSettingRecord(s);
    ZANT_PROXY_INFO* info = NewInfoRecord(env, ZANT_PROXY_TYPE_HTTP);
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info->szHost, "");
    EXPECT_STREQ(info->szPort, "80");
    FreeInfoRecord(info);
  }
}

}  // namespace
}  // namespace zantproxy::core
