// The interface table and the decision on real kernel devices: veth pairs, a
// bridge with ports, a point-to-point tun device, a "mon." name and a link
// whose peer is down, inside the test process's own network namespace.
#include <fcntl.h>
#include <net/if.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "forked.h"
#include "links.h"
#include "program.h"
#include "sandbox.h"
#include "zantproxy.h"

namespace zantproxy::e2e {
namespace {

namespace fs = std::filesystem;

// Runs a command of iproute2, its output the test's own; its exit status.
int Ip(const std::vector<std::string>& args, bool quiet = false) {
  std::vector<std::string> argv = {"ip"};
  argv.insert(argv.end(), args.begin(), args.end());
  return testkit::RunProgram({.argv = argv, .stdout_fd = 1, .stderr_fd = quiet ? -1 : 2}).status;
}

// The part of INTERFACE_INFO that the expected table spells out. The defaulted equality lets whole
// vectors be compared; flags and hardware addresses are checked apart, against the link state and
// sysfs.
struct Entry {
  std::string name;
  int link_state;
  std::string ip;
  std::string netmask;
  bool operator==(const Entry&) const = default;
};

// GoogleTest finds this by argument-dependent lookup and prints readable rows when two tables
// differ.
std::ostream& operator<<(std::ostream& os, const Entry& e) {
  return os << e.name << " state " << e.link_state << " " << e.ip << "/" << e.netmask;
}

// The table in the library's own order, so a comparison checks the sorting too. A result of -1
// skips the loop and looks like an empty table.
std::vector<Entry> Table(int mode) {
  INTERFACE_INFO t[32] = {};
  int n = GetInterfaceInfo(t, 32, static_cast<unsigned>(mode));
  std::vector<Entry> out;
  for (int i = 0; i < n; ++i)
    out.push_back({t[i].szName, t[i].nLinkState, t[i].szIP, t[i].szNetmask});
  return out;
}

// The topology below is also described to the fake kernel in
// tests/unit/interfaces_test.cc, which predicts the same table.
class NetTest : public SandboxTest {
 protected:
  void SetUp() override {
    SandboxTest::SetUp();
    // A skip in the base SetUp returns from that function only; without this check the links and
    // files below would still be made.
    if (IsSkipped()) return;
    // Tests of one process share its namespace: start from loopback alone.
    ASSERT_TRUE(OnlyLoopbackLeft()) << ::testing::PrintToString(Links());

    // The order matters: a link must exist before it gets an address or a master, and mon.vm0 is
    // renamed while it is still down. The zero forward_delay spares the bridge ports their usual
    // wait before forwarding. The peers vc1, vm1 and vn1 are never set up, so vc0, mon.vm0 and vn0
    // have no carrier; br0 runs through vb0 alone.
    const std::vector<std::vector<std::string>> setup = {
        {"link", "set", "lo", "up"},
        // A pair, both ends up: both running.
        {"link", "add", "va0", "type", "veth", "peer", "name", "va1"},
        {"addr", "add", "203.0.113.1/24", "dev", "va0"},
        {"link", "set", "va0", "up"},
        {"link", "set", "va1", "up"},
        // A bridge with two ports; one port's peer is up and listed.
        {"link", "add", "br0", "type", "bridge", "forward_delay", "0"},
        {"addr", "add", "192.168.50.1/24", "dev", "br0"},
        {"link", "add", "vb0", "type", "veth", "peer", "name", "vb1"},
        {"link", "add", "vc0", "type", "veth", "peer", "name", "vc1"},
        {"link", "set", "vb0", "master", "br0"},
        {"link", "set", "vc0", "master", "br0"},
        {"link", "set", "vb0", "up"},
        {"link", "set", "vc0", "up"},
        {"link", "set", "vb1", "up"},
        {"link", "set", "br0", "up"},
        // Point-to-point.
        {"tuntap", "add", "dev", "tun0", "mode", "tun"},
        {"addr", "add", "10.9.0.1", "peer", "10.9.0.2", "dev", "tun0"},
        {"link", "set", "tun0", "up"},
        // A monitor-style name.
        {"link", "add", "vm0", "type", "veth", "peer", "name", "vm1"},
        {"link", "set", "vm0", "name", "mon.vm0"},
        {"addr", "add", "172.16.9.1/24", "dev", "mon.vm0"},
        {"link", "set", "mon.vm0", "up"},
        // Up, but its peer is down: not running.
        {"link", "add", "vn0", "type", "veth", "peer", "name", "vn1"},
        {"addr", "add", "198.51.100.1/24", "dev", "vn0"},
        {"link", "set", "vn0", "up"},
    };
    for (const auto& cmd : setup) {
      std::string text;
      for (const auto& a : cmd) text += a + " ";
      ASSERT_EQ(Ip(cmd), 0) << "ip " << text;
    }
    // The ip command returns before the operational state has caught up, and a test that started
    // now could see a link state other than 2. For vn0 the missing carrier is the point, so it is
    // asserted and not waited for.
    for (const char* name : {"va0", "va1", "vb1", "br0"}) ASSERT_TRUE(WaitForRunning(name)) << name;
    ASSERT_EQ(Sys("vn0", "carrier"), "0");

    // Fixed names keep the decisions independent of a name server. The name "mixed" has a public
    // IPv6 and a private IPv4 address, to show that one local address among several is enough for
    // a direct connection.
    WriteFile("/etc/hosts",
              "127.0.0.1 localhost\n"
              "::1 loop6\n"
              "fd12::5 ula\n"
              "fe80::1 linklocal6\n"
              "2a00::1 public6\n"
              "192.0.2.80 public4\n"
              "10.20.30.40 private4\n"
              "203.0.113.7 neighbour\n"
              "198.51.100.77 behind-down-link\n"
              "2a00::2 mixed\n"
              "10.20.30.41 mixed\n");
    WriteFile(kMaster,
              "proxy_enabled=yes\nbypass_enabled=yes\nhttp_host=proxy.lan\nhttp_port=3128\n");
  }

  // The links stay; the next SetUp of this fixture deletes them before it builds its own.
  void TearDown() override {
    WriteFile("/etc/hosts", "127.0.0.1 localhost\n::1 localhost ip6-localhost\n");
  }
};

TEST_F(NetTest, InterfaceTableMatchesTheKernel) {
  // Sorted by name. Loopback, the bridge ports vb0 and vc0, tun0 and mon.vm0 are left out, as are
  // the peers that are down. A link without an IPv4 address, such as va1, is listed with empty
  // strings, and vn0, up without a carrier, has state 0.
  const std::vector<Entry> want = {
      {"br0", 2, "192.168.50.1", "255.255.255.0"},
      {"va0", 2, "203.0.113.1", "255.255.255.0"},
      {"va1", 2, "", ""},
      {"vb1", 2, "", ""},
      {"vn0", 0, "198.51.100.1", "255.255.255.0"},
  };
  EXPECT_EQ(Table(INTERFACE_SELECT_LOGICAL), want);
  EXPECT_EQ(Table(INTERFACE_SELECT_PHYSICAL), want);
  EXPECT_EQ(Table(INTERFACE_SELECT_ALL), want);
  // 7 includes the bit 4, which is refused when it stands alone (below); together with the lower
  // bits it does no harm.
  EXPECT_EQ(Table(7), want);
  // Without a table the call only counts, and the capacity still caps the count: five links give 5
  // for 32, but 3 for 3.
  EXPECT_EQ(GetInterfaceInfo(nullptr, 32, INTERFACE_SELECT_LOGICAL), 5);
  EXPECT_EQ(GetInterfaceInfo(nullptr, 3, INTERFACE_SELECT_LOGICAL), 3);

  INTERFACE_INFO t[32] = {};
  ASSERT_EQ(GetInterfaceInfo(t, 32, INTERFACE_SELECT_LOGICAL), 5);
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(t[i].szName);
    EXPECT_NE(t[i].nFlags & IFF_UP, 0);
    // State 2 and IFF_RUNNING must agree in both directions; vn0 is the row that has neither.
    EXPECT_EQ((t[i].nFlags & IFF_RUNNING) != 0, t[i].nLinkState == 2);
    char mac[18];
    // Six pairs of digits, five colons and the terminator make 18 bytes. Lower case matters, since
    // sysfs writes the address that way and the texts are compared as they are.
    std::snprintf(mac, sizeof mac, "%02x:%02x:%02x:%02x:%02x:%02x", t[i].abHwAddr[0],
                  t[i].abHwAddr[1], t[i].abHwAddr[2], t[i].abHwAddr[3], t[i].abHwAddr[4],
                  t[i].abHwAddr[5]);
    EXPECT_EQ(mac, Sys(t[i].szName, "address"));
  }

  // Capacity 2: the first two accepted in the kernel's order, then sorted.
  INTERFACE_INFO two[2] = {};
  ASSERT_EQ(GetInterfaceInfo(two, 2, INTERFACE_SELECT_LOGICAL), 2);
  EXPECT_LT(std::strcmp(two[0].szName, two[1].szName), 0);

  INTERFACE_INFO same[32];
  // A pattern that is not zero shows any write, even one that merely clears the table. Refused
  // modes and a negative capacity give -1, while a capacity of 0 is valid and gives 0.
  std::memset(same, 0x5a, sizeof same);
  for (int mode : {0, 4}) EXPECT_EQ(GetInterfaceInfo(same, 32, static_cast<unsigned>(mode)), -1);
  EXPECT_EQ(GetInterfaceInfo(same, -1, INTERFACE_SELECT_LOGICAL), -1);
  EXPECT_EQ(GetInterfaceInfo(same, 0, INTERFACE_SELECT_LOGICAL), 0);
  for (unsigned char b : std::string(reinterpret_cast<char*>(same), sizeof same))
    ASSERT_EQ(b, 0x5a) << "the table was touched";
}

TEST_F(NetTest, DecisionSeesTheInterfacesAndTheHostsFile) {
  struct Case {
    const char* url;
    int want;
    // clang-format off
  } cases[] = {
      {"http://203.0.113.7/", 0},          // the subnet of va0, running
      {"http://neighbour:8080/x", 0},
      {"http://198.51.100.77/", 1},        // the subnet of vn0, not running
      {"http://behind-down-link/", 1},
      {"http://172.16.9.9/", 0},           // private anyway
      {"http://192.0.2.80/", 1},
      {"http://public4/", 1},
      {"http://10.20.30.40/", 0},
      {"https://private4/", 0},
      {"http://localhost/", 0},
      {"http://loop6/", 0},
      {"http://[::1]:81/", 0},
      {"http://ula/", 0},
      {"http://linklocal6/", 0},
      {"http://public6/", 1},
      {"http://[2a00::1]/", 1},
      {"http://mixed/", 0},
      {"http://[::ffff:203.0.113.7]/", 0},
      {"http://[::ffff:192.0.2.80]/", 1},
      {"http://[::ffff:10.1.1.1]/", 0},
      {"http://10.0.0.1:pw@192.0.2.80/", 1},
      {"http://10.0.0.1\\@192.0.2.80/", -1},
      {"http://user@10.0.0.1/", 0},
      {"http://nowhere.invalid/", -1},
      {"http://[::1/", -1},
      {"", -1},
      {nullptr, -1},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url ? c.url : "(null)");
    EXPECT_EQ(ZANTProxyIsNeedProxy(c.url), c.want);
  }

  // The buffer is written only when the answer is 1; 0 and -1 leave the caller's text as it was.
  char buf[32] = "untouched";
  EXPECT_EQ(ZANTProxyGetAddrByUrl("http://203.0.113.7/", buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "untouched");
  EXPECT_EQ(ZANTProxyGetAddrByUrl("http://nowhere.invalid/", buf, sizeof buf), -1);
  EXPECT_STREQ(buf, "untouched");
  EXPECT_EQ(ZANTProxyGetAddrByUrl("https://public4/", buf, sizeof buf), 1);
  EXPECT_STREQ(buf, "proxy.lan:3128");
  // "proxy.lan:3128" has 14 characters and needs 15 bytes with its terminator, so 14 is one too
  // few and gives -1, not a cut address.
  EXPECT_EQ(ZANTProxyGetAddrByUrl("http://public4/", buf, 14), -1);

  // Each decision asks the kernel anew.
  ASSERT_EQ(Ip({"link", "set", "va1", "down"}), 0);
  // With va1 down, va0 loses its carrier and its subnet no longer counts, so the neighbour turns
  // from 0 to 1. Setting vn1 up does the reverse for vn0. Without the waits the decision could
  // still see the old state.
  ASSERT_TRUE(WaitForRunning("va0", false));
  EXPECT_EQ(ZANTProxyIsNeedProxy("http://203.0.113.7/"), 1);
  ASSERT_EQ(Ip({"link", "set", "vn1", "up"}), 0);
  ASSERT_TRUE(WaitForRunning("vn0"));
  EXPECT_EQ(ZANTProxyIsNeedProxy("http://198.51.100.77/"), 0);

  // And the configuration anew (a save would refresh the cache copy).
  std::error_code ec;
  WriteFile(kMaster, "proxy_enabled=yes\nbypass_enabled=no\nhttp_host=proxy.lan\n");
  // The old cache copy must go, or it could answer in place of the master just written.
  fs::remove(kCache, ec);
  // With the bypass off even a private address goes through the proxy, and the URL no longer
  // matters: a null one, -1 before, now gives 1. With the proxy off the answer is 0 for a public
  // host as well.
  EXPECT_EQ(ZANTProxyIsNeedProxy("http://10.20.30.40/"), 1);
  EXPECT_EQ(ZANTProxyIsNeedProxy(nullptr), 1);
  WriteFile(kMaster, "proxy_enabled=no\n");
  fs::remove(kCache, ec);
  EXPECT_EQ(ZANTProxyIsNeedProxy("http://public4/"), 0);
}

// The reason comes from the decision itself, on the same devices and names.
TEST_F(NetTest, ExplainUrlSaysWhyOnTheRealDevices) {
  struct Case {
    const char* url;
    int want;
    const char* why;
    // clang-format off
  } cases[] = {
      {"http://203.0.113.7/", 0,
       "interface-subnet address=203.0.113.7 interface=va0 subnet=203.0.113.0/24 own=203.0.113.1"},
      {"http://[::ffff:203.0.113.7]/", 0,
       "interface-subnet address=::ffff:203.0.113.7 mapped=203.0.113.7 interface=va0 "
       "subnet=203.0.113.0/24 own=203.0.113.1"},
      {"http://behind-down-link/", 1, "public addresses=198.51.100.77"},
      {"https://private4/", 0, "private-range address=10.20.30.40 range=10.0.0.0/8"},
      {"http://localhost/", 0, "loopback-range address=127.0.0.1 range=127.0.0.0/8"},
      {"http://loop6/", 0, "ipv6-loopback address=::1"},
      {"http://linklocal6/", 0, "local-ipv6 address=fe80::1 range=fc00::/6"},
      {"http://public6/", 1, "public addresses=2a00::1"},
      {"http://nowhere.invalid/", -1, "unresolved error=EAI_NONAME"},
      {"http://", -1, "no-host"},
      {"http://10.0.0.1\\@192.0.2.80/", -1, "bad-url"},
      {nullptr, -1, "bad-url"},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url ? c.url : "(null)");
    char line[ZANTPROXY_REASON_MAX];
    EXPECT_EQ(ZANTProxyExplainUrl(c.url, line, sizeof line), c.want);
    EXPECT_STREQ(line, c.why);
    // Asked again through the plain call, so that the explanation cannot drift from the decision.
    EXPECT_EQ(ZANTProxyIsNeedProxy(c.url), c.want);
  }

  // A line that does not fit is not written at all; the decision comes
  // back all the same.
  const std::string why = "private-range address=10.20.30.40 range=10.0.0.0/8";
  // One byte more than the text, just enough for its terminator. Passing why.size() is therefore
  // one byte short: the first byte becomes a terminator and the x's after it must survive. Passing
  // buf.size() fits exactly.
  std::string buf(why.size() + 1, 'x');
  EXPECT_EQ(ZANTProxyExplainUrl("http://10.20.30.40/", buf.data(), static_cast<int>(why.size())),
            0);
  EXPECT_EQ(buf, std::string(1, '\0') + std::string(why.size(), 'x'));
  EXPECT_EQ(ZANTProxyExplainUrl("http://10.20.30.40/", buf.data(), static_cast<int>(buf.size())),
            0);
  EXPECT_EQ(buf, why + '\0');
  // A caller may want the decision alone: with size 0 the buffer may be null, and one that is
  // given stays untouched.
  EXPECT_EQ(ZANTProxyExplainUrl("http://192.0.2.80/", nullptr, 0), 1);
  buf = "untouched";
  EXPECT_EQ(ZANTProxyExplainUrl("http://192.0.2.80/", buf.data(), 0), 1);
  EXPECT_EQ(buf, "untouched");

  // The configuration, as this process may not read it.
  WriteFile(kMaster, "proxy_enabled=yes\n", 0600);
  ::unlink(kCache);
  // The identity is given up for good, so this happens in a child, which hands its result back as
  // text.
  std::string seen =
      testkit::Forked([] {
        // The group goes first, since after the change of user the process would lack the
        // privilege to change it.
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
          return std::string("no identity");
        char line[ZANTPROXY_REASON_MAX];
        int rc = ZANTProxyExplainUrl("http://10.0.0.1/", line, sizeof line);
        return std::to_string(rc) + " " + line;
      }).Wait();
  EXPECT_EQ(seen, "-1 config-unreadable error=EACCES");
}

using NetAbi = SandboxTest;

// Uses the plain sandbox fixture, as nothing here depends on the links or host names of NetTest.
TEST_F(NetAbi, AddressTestsThroughTheLibrary) {
  char host[32] = "untouched";
  // -7 is no result of ParseUrl, so finding it afterwards proves that the type was not written.
  int type = -7;
  // The scheme is matched without regard to case, and the host comes back without credentials,
  // brackets or port.
  EXPECT_EQ(ParseUrl("HTTPS://u:p@[fd00::1]:81/x", &type, host, sizeof host), 0);
  EXPECT_STREQ(host, "fd00::1");
  EXPECT_EQ(type, ZANT_PROXY_TYPE_HTTPS);
  type = -7;
  EXPECT_EQ(ParseUrl(nullptr, &type, host, sizeof host), -1);
  EXPECT_EQ(ParseUrl("http://h/", &type, nullptr, 8), -1);
  EXPECT_EQ(type, -7) << "a null argument leaves the type alone";
  EXPECT_EQ(ParseUrl("https://h/", nullptr, host, sizeof host), -1);
  EXPECT_STREQ(host, "fd00::1") << "a null type leaves the host alone";
  // "abcd" needs five bytes and gets four. The type is already set by the time the host fails to
  // fit, so after a -1 the type may have changed while the host has not.
  EXPECT_EQ(ParseUrl("http://abcd/", &type, host, 4), -1);
  EXPECT_EQ(type, ZANT_PROXY_TYPE_HTTP);
  EXPECT_STREQ(host, "fd00::1");

  // The text is not checked as a whole: a 192.168 start is enough here, so a 1 does not mean that
  // the address is valid.
  EXPECT_EQ(IsPrivateIPV4("192.168.999.abc"), 1);
  EXPECT_EQ(IsPrivateIPV4(nullptr), 0);
  EXPECT_EQ(IsSameSubnet("10.0.0.1", "10.0.0.99", "255.255.255.0"), 1);
  EXPECT_EQ(IsSameSubnet(nullptr, "10.0.0.99", "255.255.255.0"), 0);
  EXPECT_EQ(IsSameSubnet("10.0.0.1", nullptr, "255.255.255.0"), 0);
  EXPECT_EQ(IsSameSubnet("10.0.0.1", "10.0.0.99", nullptr), 0);
  in6_addr a{}, n{}, m{};
  a.s6_addr[0] = 0xfe;
  // The mask 0xfc keeps the top six bits of the first byte: 0xfe becomes 0xfc and matches the
  // network, while 0xfb becomes 0xf8 and does not.
  n.s6_addr[0] = m.s6_addr[0] = 0xfc;
  EXPECT_EQ(IsSameSubnetV6(&a, &n, &m), 1);
  a.s6_addr[0] = 0xfb;
  EXPECT_EQ(IsSameSubnetV6(&a, &n, &m), 0);
  // Unusable input is "no", as for the text forms.
  in6_addr zero{};
  // An all-zero mask compares no bits, so this gives 1. The calls after it each swap one argument
  // for null, which shows that the null alone turns the answer to 0.
  EXPECT_EQ(IsSameSubnetV6(&a, &a, &zero), 1);
  EXPECT_EQ(IsSameSubnetV6(nullptr, &a, &zero), 0);
  EXPECT_EQ(IsSameSubnetV6(&a, nullptr, &zero), 0);
  EXPECT_EQ(IsSameSubnetV6(&a, &a, nullptr), 0);

  char buf[8] = "same";
  EXPECT_EQ(ZANTProxyGetAddrByUrl(nullptr, buf, sizeof buf), -1);
  EXPECT_EQ(ZANTProxyGetAddrByUrl("http://192.0.2.80/", nullptr, 8), -1);
  EXPECT_EQ(ZANTProxyGetAddrByUrl("http://192.0.2.80/", buf, 0), -1);
  EXPECT_STREQ(buf, "same");
  // The calls above must not have made the cache copy, which a decision that reads the
  // configuration would leave behind.
  EXPECT_FALSE(IsRegular(kCache)) << "refused before reading the configuration";
}

}  // namespace
}  // namespace zantproxy::e2e
