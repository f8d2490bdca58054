#include "net/decision.h"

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
#include "record/client_strings.h"
#include "record/config_snapshot.h"
#include "record/settings_record.h"
#include "zantproxy.h"

namespace zantproxy {
namespace {

enum class Verdict { kLocal, kNotLocal, kUnknownFamily };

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

// The subnet test of IsInSubnet on an interface's own addresses: an entry
// without an address or a netmask has the empty text there and never
// matches, and an IPv4 address never lies in another family's subnet.
bool InInterfaceSubnet(const char* text, const InterfaceList& interfaces) {
  in_addr a;
  if (::inet_pton(AF_INET, text, &a) != 1) return false;
  for (const InterfaceAddress& e : interfaces) {
    if ((e.flags & IFF_UP) == 0 || e.link_state == 0) continue;
    if (!e.has_address || !e.has_netmask) continue;
    if (((a.s_addr ^ e.address.s_addr) & e.netmask.s_addr) == 0) return true;
  }
  return false;
}

Verdict Classify(const addrinfo& ai, const InterfaceList& interfaces) {
  char text[64];
  switch (ai.ai_family) {
    // An entry without a whole address of its family is treated like one of
    // another family: no decision rests on it.
    case AF_INET: {
      if (ai.ai_addr == nullptr || ai.ai_addrlen < sizeof(sockaddr_in))
        return Verdict::kUnknownFamily;
      sockaddr_in sin;
      std::memcpy(&sin, ai.ai_addr, sizeof sin);
      if (::inet_ntop(AF_INET, &sin.sin_addr, text, sizeof text) == nullptr)
        return Verdict::kNotLocal;
      if (IsPrivateIpv4(text)) return Verdict::kLocal;
      break;
    }
    case AF_INET6: {
      if (ai.ai_addr == nullptr || ai.ai_addrlen < sizeof(sockaddr_in6))
        return Verdict::kUnknownFamily;
      sockaddr_in6 sin6;
      std::memcpy(&sin6, ai.ai_addr, sizeof sin6);
      const in6_addr& a = sin6.sin6_addr;
      // This machine itself: never the proxy's business.
      if (IN6_IS_ADDR_LOOPBACK(&a)) return Verdict::kLocal;
      if (IN6_IS_ADDR_V4MAPPED(&a)) {
        // The IPv4 host behind it, with the IPv4 host's rules.
        if (::inet_ntop(AF_INET, &a.s6_addr[12], text, sizeof text) == nullptr)
          return Verdict::kNotLocal;
        if (IsPrivateIpv4(text)) return Verdict::kLocal;
      } else {
        if (::inet_ntop(AF_INET6, &a, text, sizeof text) == nullptr) return Verdict::kNotLocal;
        if (IsInSubnet(text, "fc00::0", "fc00::0")) return Verdict::kLocal;
      }
      break;
    }
    default:
      return Verdict::kUnknownFamily;
  }
  return InInterfaceSubnet(text, interfaces) ? Verdict::kLocal : Verdict::kNotLocal;
}

}  // namespace

int DecideForUrl(Env& env, const ProxySwitches& switches, const char* url) {
  if (switches.proxy_enabled == 0) return 0;
  if (switches.bypass_enabled == 0) return 1;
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
      case Verdict::kUnknownFamily:
        return -1;
      case Verdict::kNotLocal:
        break;
    }
  }
  return 1;
}

int IsNeedProxy(Env& env, const char* url) { return DecideForUrl(env, LoadSwitches(env), url); }

int GetAddrByUrl(Env& env, const char* url, char* buf, int size) {
  if (url == nullptr || buf == nullptr || size <= 0) return -1;
  // One reading of the configuration for the decision and the address, so
  // both answer from the same settings.
  SecretString config = ReadConfigSnapshot(env);
  int need = DecideForUrl(env, ScanSettings(config.view()).switches, url);
  if (need <= 0) return need;
  // Always the HTTP server, whatever the URL's scheme.
  return WriteProxyAddr(config.view(), ZANT_PROXY_TYPE_HTTP, buf, size);
}

}  // namespace zantproxy
