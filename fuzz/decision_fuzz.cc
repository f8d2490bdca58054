// The decision on the fake kernel and the table resolver, against a model
// of its rules written here: switches first, then the host's addresses in
// resolver order, each local when private, loopback, link-local, under
// fc00::/6, or in the IPv4 subnet of an interface that is up and running.
//
// Input: a switch byte, a kernel byte, the interfaces (a count, then nine
// bytes each), the resolved addresses (a count, then seventeen bytes each),
// then the URL. A numeric host answers for itself, as the decision takes it.
// A count byte with its top bit set asks for six addresses more, past what
// a reason keeps. The reason the decision records is held to the same
// model: its keyword, the address it names, and a line that a caller can
// take apart in any room it gives.
#include <arpa/inet.h>
#include <linux/sockios.h>
#include <net/if.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fake_kernel.h"
#include "fake_resolver.h"
#include "net/bypass.h"
#include "net/reason.h"
#include "net/url_host.h"
#include "reason_line.h"
#include "zantproxy.h"

namespace {

namespace core = zantproxy::core;
using core::BypassSwitches;
using core::testing::FakeInterface;
using core::testing::FakeKernel;
using core::testing::FakeResolver;
using core::testing::TestEnv;
using core::testing::VlanModule;
using zantproxy::fuzzing::FactOf;
using zantproxy::fuzzing::ParseReason;
using zantproxy::fuzzing::Unescaped;

class Input {
 public:
  Input(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
  uint8_t Byte() { return p_ < end_ ? *p_++ : 0; }
  std::string Rest() { return std::string(reinterpret_cast<const char*>(p_), end_ - p_); }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};

struct Iface {
  short flags;
  bool has_address, has_netmask;
  uint32_t address, netmask;  // host order
};

std::string V4Text(uint32_t host_order) {
  in_addr a;
  a.s_addr = htonl(host_order);
  char text[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

struct Resolved {
  int family;  // 4, 6, or 0 for another family
  uint8_t bytes[16];
};

bool InRange(uint32_t a, uint32_t net, int bits) {
  return (a & (~uint32_t{0} << (32 - bits))) == (net & (~uint32_t{0} << (32 - bits)));
}

bool PrivateV4(uint32_t a) {
  return InRange(a, 0x0a000000, 8) || InRange(a, 0x7f000000, 8) || InRange(a, 0xa9fe0000, 16) ||
         InRange(a, 0xac100000, 12) || InRange(a, 0xc0a80000, 16);
}

bool InInterfaceSubnet(uint32_t a, const std::vector<Iface>& ifaces) {
  for (const Iface& i : ifaces) {
    bool counts = (i.flags & IFF_UP) && (i.flags & IFF_RUNNING) &&
                  !(i.flags & (IFF_LOOPBACK | IFF_POINTOPOINT | IFF_SLAVE)) && i.has_address &&
                  i.has_netmask;
    if (counts && ((a ^ i.address) & i.netmask) == 0) return true;
  }
  return false;
}

std::string AddressText(const Resolved& r) {
  char text[INET6_ADDRSTRLEN];
  inet_ntop(r.family == 4 ? AF_INET : AF_INET6, r.bytes, text, sizeof text);
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  static TestEnv env;
  Input in(data, size);
  const uint8_t sw = in.Byte();
  const BypassSwitches switches{.proxy_enabled = (sw & 1) != 0, .bypass_enabled = (sw & 2) != 0};
  const uint8_t kernel_byte = in.Byte();
  const bool no_socket = (kernel_byte & 1) != 0;
  const VlanModule vlan = (kernel_byte & 2) ? VlanModule::kLoaded : VlanModule::kAbsent;

  static const short kFlagBits[] = {IFF_UP,    IFF_RUNNING, IFF_LOOPBACK,  IFF_POINTOPOINT,
                                    IFF_SLAVE, IFF_MASTER,  IFF_BROADCAST, IFF_MULTICAST};
  std::vector<Iface> ifaces;
  std::vector<FakeInterface> fakes;
  const int n_ifaces = in.Byte() % 7;
  for (int k = 0; k < n_ifaces; ++k) {
    const uint8_t f = in.Byte();
    Iface i{};
    for (int b = 0; b < 8; ++b)
      if (f & (1 << b)) i.flags = static_cast<short>(i.flags | kFlagBits[b]);
    const uint8_t have = in.Byte();
    i.has_address = (have & 1) == 0;
    i.has_netmask = i.has_address && (have & 2) == 0;
    for (int b = 0; b < 4; ++b) i.address = i.address << 8 | in.Byte();
    // Netmasks of any prefix length, or any bits at all.
    const uint8_t m = in.Byte();
    i.netmask = (have & 4) ? (uint32_t{m} << 24 | uint32_t{m} << 8 | m)
                           : (m % 33 == 0 ? 0 : ~uint32_t{0} << (32 - m % 33));
    // Any byte the kernel allows in a name, which the reason must escape;
    // the index last keeps the names apart.
    std::string name;
    for (int b = 0; b < 2; ++b) {
      const uint8_t c = in.Byte();
      if (c > ' ' && c != ':' && c != '/' && c != 0x7f) name += static_cast<char>(c);
    }
    name += "#" + std::to_string(k);
    FakeInterface fake{.name = name, .flags = i.flags};
    if (i.has_address) {
      fake.ip = V4Text(i.address);
      fake.netmask = V4Text(i.netmask);
    }
    if (i.has_address && !i.has_netmask) fake.failing.push_back(SIOCGIFNETMASK);
    ifaces.push_back(i);
    fakes.push_back(std::move(fake));
  }

  std::vector<Resolved> resolved;
  std::vector<std::string> texts;
  const uint8_t count = in.Byte();
  const int n_addresses = count % 7 + ((count & 0x80) ? 6 : 0);
  for (int k = 0; k < n_addresses; ++k) {
    Resolved r{};
    const uint8_t kind = in.Byte();
    for (auto& b : r.bytes) b = in.Byte();
    char text[INET6_ADDRSTRLEN];
    switch (kind % 5) {
      case 0:
      case 1:
        r.family = 4;
        inet_ntop(AF_INET, r.bytes, text, sizeof text);
        texts.emplace_back(text);
        break;
      case 2:
        // An IPv4-mapped address, which carries an IPv4 host.
        r.family = 6;
        std::memset(r.bytes, 0, 10);
        r.bytes[10] = r.bytes[11] = 0xff;
        inet_ntop(AF_INET6, r.bytes, text, sizeof text);
        texts.emplace_back(text);
        break;
      case 3:
        r.family = 6;
        inet_ntop(AF_INET6, r.bytes, text, sizeof text);
        texts.emplace_back(text);
        break;
      default:
        r.family = 0;
        texts.emplace_back("unix:/run/x");
    }
    resolved.push_back(r);
  }
  std::string url = in.Rest();
  url = url.c_str();

  FakeKernel kernel(env, fakes, vlan);
  kernel.socket_error = no_socket ? EMFILE : 0;
  std::vector<std::string> asked;
  env.resolver = [&](const char* host, const addrinfo&) -> core::Result<core::AddrList> {
    asked.emplace_back(host);
    if (texts.empty()) return core::Status::Error(EAI_NONAME);
    return FakeResolver::MakeList(texts);
  };

  // A host that inet_pton reads is its own one address: the resolver, which
  // would answer with that address alone, is not asked.
  core::UrlHost parsed = core::SplitUrlHost(url);
  const std::string host(parsed.host);
  Resolved numeric{};
  if (parsed.ok && inet_pton(AF_INET, host.c_str(), numeric.bytes) == 1)
    numeric.family = 4;
  else if (parsed.ok && inet_pton(AF_INET6, host.c_str(), numeric.bytes) == 1)
    numeric.family = 6;
  const bool is_numeric = numeric.family != 0;
  if (is_numeric) {
    resolved = {numeric};
    texts = {host};
  }

  // The model, with the rule that ends it and the address it ends at.
  int want = 1;
  std::string keyword = "public";
  int at = -1;
  if (!switches.proxy_enabled) {
    want = 0;
    keyword = "proxy-off";
  } else if (!switches.bypass_enabled) {
    want = 1;
    keyword = "bypass-off";
  } else if (!parsed.ok || texts.empty() || no_socket) {
    want = -1;
    keyword = !parsed.ok      ? "bad-url"
              : texts.empty() ? (host.empty() ? "no-host" : "unresolved")
                              : "interfaces-failed";
  } else {
    for (size_t k = 0; k < resolved.size() && at < 0; ++k) {
      const Resolved& r = resolved[k];
      if (r.family == 0) {
        want = -1;
        keyword = "undecidable-address";
        at = static_cast<int>(k);
        break;
      }
      uint32_t v4 = 0;
      bool is_v4 = r.family == 4;
      const uint8_t* b = r.bytes;
      if (r.family == 6) {
        static const uint8_t kLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        if (std::memcmp(b, kLoopback, 16) == 0 || b[0] >= 0xfc) {
          want = 0;
          keyword = b[0] >= 0xfc ? "local-ipv6" : "ipv6-loopback";
          at = static_cast<int>(k);
          break;
        }
        static const uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
        if (std::memcmp(b, kMapped, 12) == 0) {
          is_v4 = true;
          b += 12;
        }
      }
      if (is_v4) {
        v4 = uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
        if (PrivateV4(v4) || InInterfaceSubnet(v4, ifaces)) {
          want = 0;
          keyword = !PrivateV4(v4)                ? "interface-subnet"
                    : InRange(v4, 0x7f000000, 8)  ? "loopback-range"
                    : InRange(v4, 0xa9fe0000, 16) ? "link-local-range"
                                                  : "private-range";
          at = static_cast<int>(k);
          break;
        }
      }
    }
  }

  const int got = core::DecideForUrl(env, switches, url.c_str());
  if (got != want) abort();
  // The resolver is asked only when the switches leave it to the host, and
  // then for the host the URL names.
  const bool asks = switches.proxy_enabled && switches.bypass_enabled && parsed.ok && !is_numeric;
  if (asked.size() != (asks ? 1u : 0u)) abort();
  if (asks && asked[0] != parsed.host) abort();

  // Asking why changes nothing in the answer.
  core::Reason why;
  if (core::DecideForUrl(env, switches, url.c_str(), &why) != want) abort();
  char line[core::kReasonLineMax];
  if (!core::WriteReason(why, line, sizeof line)) abort();
  const auto facts = ParseReason(line);
  if (facts.empty() || facts[0].second != keyword) abort();
  if (at >= 0 && keyword != "undecidable-address") {
    if (FactOf(facts, "address") != AddressText(resolved[at])) abort();
    const std::string text = AddressText(resolved[at]);
    const bool mapped = text.rfind("::ffff:", 0) == 0 && text.find('.') != std::string::npos;
    if (FactOf(facts, "mapped") != (mapped ? text.substr(7) : "")) abort();
  }
  if (keyword == "interface-subnet") {
    const std::string named = Unescaped(FactOf(facts, "interface"));
    bool known = false;
    for (const FakeInterface& f : fakes) known = known || f.name == named;
    if (!known) abort();
  }
  if (keyword == "public") {
    std::string list;
    for (size_t k = 0; k < resolved.size() && k < core::Reason::kMaxTested; ++k)
      list += (k == 0 ? "" : ",") + AddressText(resolved[k]);
    if (FactOf(facts, "addresses") != list) abort();
    const size_t more =
        resolved.size() > core::Reason::kMaxTested ? resolved.size() - core::Reason::kMaxTested : 0;
    if (FactOf(facts, "more") != (more ? std::to_string(more) : "")) abort();
  }
  zantproxy::fuzzing::CheckRooms(line, static_cast<int>(sw >> 2) - 8, [&](char* buf, int n) {
    if (core::WriteReason(why, buf, n) != (n > static_cast<int>(std::strlen(line)))) abort();
  });
  if (core::WriteReason(why, nullptr, sizeof line)) abort();
  return 0;
}
