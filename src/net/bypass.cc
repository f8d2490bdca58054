#include "net/bypass.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <string>
#include <string_view>

#include "net/address.h"
#include "net/interfaces.h"
#include "net/url_host.h"
#include "zantproxy.h"

namespace zantproxy::core {
namespace {

// kUndecidable: an address of another family, or one cut short; no
// decision rests on it.
enum class Verdict { kLocal, kNotLocal, kUndecidable };

// A NUL-terminated copy of the host for the resolver, in place when short.
class HostText {
 public:
  explicit HostText(std::string_view host) {
    if (host.size() < sizeof small_) {
      std::memcpy(small_, host.data(), host.size());
      small_[host.size()] = '\0';
      text_ = small_;
    } else {
      big_.assign(host);
      text_ = big_.c_str();
    }
  }
  const char* c_str() const { return text_; }

 private:
  char small_[256];
  std::string big_;
  const char* text_;
};

// The IPv4 subnet test of IsInSubnet against the interfaces that are up and
// running. An entry the kernel gave no address or netmask for never matches.
bool InInterfaceSubnet(const in_addr& a, const InterfaceList& interfaces) {
  for (const InterfaceEntry& e : interfaces) {
    if ((e.flags & IFF_UP) == 0 || e.link_state == 0) continue;
    if (!e.has_address || !e.has_netmask) continue;
    if (((a.s_addr ^ e.address.s_addr) & e.netmask.s_addr) == 0) return true;
  }
  return false;
}

// The address of family T in ai, when ai holds a whole one.
template <class T>
bool AddressOf(const addrinfo& ai, T& out) {
  if (ai.ai_addr == nullptr || ai.ai_addrlen < sizeof(T)) return false;
  std::memcpy(&out, ai.ai_addr, sizeof out);
  return true;
}

// The private ranges are tested on the address's text, as IsPrivateIPV4
// reads it.
Verdict ClassifyV4(const in_addr& a, const InterfaceList& interfaces) {
  char text[INET_ADDRSTRLEN];
  if (::inet_ntop(AF_INET, &a, text, sizeof text) == nullptr) return Verdict::kNotLocal;
  if (IsPrivateIpv4(text)) return Verdict::kLocal;
  return InInterfaceSubnet(a, interfaces) ? Verdict::kLocal : Verdict::kNotLocal;
}

Verdict ClassifyV6(const in6_addr& a, const InterfaceList& interfaces) {
  // This machine itself: never the proxy's business.
  if (IN6_IS_ADDR_LOOPBACK(&a)) return Verdict::kLocal;
  // The IPv4 host behind a mapped address, with the IPv4 host's rules.
  if (IN6_IS_ADDR_V4MAPPED(&a)) {
    in_addr v4;
    std::memcpy(&v4, &a.s6_addr[12], sizeof v4);
    return ClassifyV4(v4, interfaces);
  }
  char text[INET6_ADDRSTRLEN];
  if (::inet_ntop(AF_INET6, &a, text, sizeof text) == nullptr) return Verdict::kNotLocal;
  if (IsInSubnet(text, "fc00::0", "fc00::0")) return Verdict::kLocal;
  // An IPv6 address never lies in an interface's IPv4 subnet.
  return Verdict::kNotLocal;
}

Verdict Classify(const addrinfo& ai, const InterfaceList& interfaces) {
  switch (ai.ai_family) {
    case AF_INET: {
      sockaddr_in sin;
      if (!AddressOf(ai, sin)) return Verdict::kUndecidable;
      return ClassifyV4(sin.sin_addr, interfaces);
    }
    case AF_INET6: {
      sockaddr_in6 sin6;
      if (!AddressOf(ai, sin6)) return Verdict::kUndecidable;
      return ClassifyV6(sin6.sin6_addr, interfaces);
    }
    default:
      return Verdict::kUndecidable;
  }
}

}  // namespace

int DecideForUrl(Env& env, BypassSwitches switches, const char* url) {
  if (!switches.proxy_enabled) return 0;
  if (!switches.bypass_enabled) return 1;
  if (url == nullptr) return -1;

  UrlHost parsed = SplitUrlHost(url);
  if (!parsed.ok) return -1;
  HostText host(parsed.host);

  addrinfo hints{};
  hints.ai_flags = AI_PASSIVE;
  hints.ai_socktype = SOCK_DGRAM;
  auto addresses = env.Resolve(host.c_str(), hints);
  if (!addresses.ok()) return -1;

  // Before any address is tested: a failed enumeration fails every decision.
  InterfaceList interfaces;
  if (ListInterfaces(env, INTERFACE_SELECT_LOGICAL, interfaces) < 0) return -1;

  for (const addrinfo* ai = addresses->head(); ai != nullptr; ai = ai->ai_next) {
    switch (Classify(*ai, interfaces)) {
      case Verdict::kLocal:
        return 0;
      case Verdict::kUndecidable:
        return -1;
      case Verdict::kNotLocal:
        break;
    }
  }
  return 1;
}

}  // namespace zantproxy::core
