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
#include "net/reason.h"
#include "net/url_host.h"

namespace zantproxy::core {
namespace {

// kUndecidable: an address of another family, or one cut short; no
// decision rests on it. kFailed: the interfaces could not be told.
enum class Verdict { kLocal, kNotLocal, kUndecidable, kFailed };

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

// A host given as an address: the one-entry list getaddrinfo would give.
struct NumericHost {
  addrinfo ai{};
  union {
    sockaddr_in v4;
    sockaddr_in6 v6;
  } sa{};

  bool Parse(const char* text) {
    ai.ai_socktype = SOCK_DGRAM;
    ai.ai_addr = reinterpret_cast<sockaddr*>(&sa);
    if (::inet_pton(AF_INET, text, &sa.v4.sin_addr) == 1) {
      sa.v4.sin_family = AF_INET;
      ai.ai_family = AF_INET;
      ai.ai_addrlen = sizeof sa.v4;
      return true;
    }
    if (::inet_pton(AF_INET6, text, &sa.v6.sin6_addr) == 1) {
      sa.v6.sin6_family = AF_INET6;
      ai.ai_family = AF_INET6;
      ai.ai_addrlen = sizeof sa.v6;
      return true;
    }
    return false;
  }
};

// The address of family T in ai, when ai holds a whole one.
template <class T>
bool AddressOf(const addrinfo& ai, T& out) {
  if (ai.ai_addr == nullptr || ai.ai_addrlen < sizeof(T)) return false;
  std::memcpy(&out, ai.ai_addr, sizeof out);
  return true;
}

// The private ranges as IsPrivateIPV4 reads the address's text. why, when
// asked, gets the rule that found a local; the caller has set its address.
Verdict ClassifyV4(const in_addr& a, InterfaceView& interfaces, Reason* why) {
  if (Ipv4Range range = PrivateIpv4Range(a); range != Ipv4Range::kNone) {
    if (why != nullptr) {
      why->code = ReasonCode::kIpv4Range;
      why->range = range;
    }
    return Verdict::kLocal;
  }
  const InterfaceEntry* found = nullptr;
  switch (interfaces.Find(a, why != nullptr ? &found : nullptr)) {
    case SubnetMatch::kFound:
      if (why != nullptr) {
        why->code = ReasonCode::kInterfaceSubnet;
        std::memcpy(why->interface, found->name, sizeof why->interface);
        std::memcpy(why->interface_label, found->label, sizeof why->interface_label);
        why->interface_address = found->address;
        why->interface_netmask = found->netmask;
      }
      return Verdict::kLocal;
    case SubnetMatch::kFailed:
      if (why != nullptr) {
        why->code = ReasonCode::kInterfacesFailed;
        why->error = interfaces.error();
      }
      return Verdict::kFailed;
    case SubnetMatch::kNone:
      break;
  }
  return Verdict::kNotLocal;
}

Verdict ClassifyV6(const in6_addr& a, InterfaceView& interfaces, Reason* why) {
  // This machine itself: never the proxy's business.
  if (IN6_IS_ADDR_LOOPBACK(&a)) {
    if (why != nullptr) why->code = ReasonCode::kIpv6Loopback;
    return Verdict::kLocal;
  }
  // The IPv4 host behind a mapped address, with the IPv4 host's rules.
  if (IN6_IS_ADDR_V4MAPPED(&a)) {
    in_addr v4;
    std::memcpy(&v4, &a.s6_addr[12], sizeof v4);
    if (why != nullptr) {
      why->mapped = true;
      why->mapped_v4 = v4;
    }
    return ClassifyV4(v4, interfaces, why);
  }
  // fc00::0 as both the subnet and its mask.
  if (IsUnderFc00(a)) {
    if (why != nullptr) why->code = ReasonCode::kLocalIpv6;
    return Verdict::kLocal;
  }
  // An IPv6 address never lies in an interface's IPv4 subnet.
  return Verdict::kNotLocal;
}

Verdict Undecidable(const addrinfo& ai, Reason* why) {
  if (why != nullptr) {
    why->code = ReasonCode::kUndecidable;
    why->family = ai.ai_family;
    why->length = ai.ai_addrlen;
  }
  return Verdict::kUndecidable;
}

// why, when asked, holds the address afterwards, and with it the rule when
// one ended the walk.
Verdict Classify(const addrinfo& ai, InterfaceView& interfaces, Reason* why) {
  switch (ai.ai_family) {
    case AF_INET: {
      sockaddr_in sin;
      if (!AddressOf(ai, sin)) return Undecidable(ai, why);
      if (why != nullptr) {
        why->address.family = AF_INET;
        std::memcpy(why->address.bytes, &sin.sin_addr, sizeof sin.sin_addr);
        why->mapped = false;
      }
      return ClassifyV4(sin.sin_addr, interfaces, why);
    }
    case AF_INET6: {
      sockaddr_in6 sin6;
      if (!AddressOf(ai, sin6)) return Undecidable(ai, why);
      if (why != nullptr) {
        why->address.family = AF_INET6;
        std::memcpy(why->address.bytes, &sin6.sin6_addr, sizeof sin6.sin6_addr);
        why->mapped = false;
      }
      return ClassifyV6(sin6.sin6_addr, interfaces, why);
    }
    default:
      return Undecidable(ai, why);
  }
}

// Whether an exception holds for the address of ai; why, when asked, gets
// the address and the entry.
bool ExceptionHolds(const BypassHosts& exceptions, const addrinfo& ai, Reason* why) {
  const BypassRule* rule = nullptr;
  if (ai.ai_family == AF_INET) {
    sockaddr_in sin;
    if (AddressOf(ai, sin)) rule = exceptions.Match(sin.sin_addr);
    if (rule != nullptr && why != nullptr) {
      why->address.family = AF_INET;
      std::memcpy(why->address.bytes, &sin.sin_addr, sizeof sin.sin_addr);
      why->mapped = false;
    }
  } else if (ai.ai_family == AF_INET6) {
    sockaddr_in6 sin6;
    if (AddressOf(ai, sin6)) rule = exceptions.Match(sin6.sin6_addr);
    if (rule != nullptr && why != nullptr) {
      why->address.family = AF_INET6;
      std::memcpy(why->address.bytes, &sin6.sin6_addr, sizeof sin6.sin6_addr);
      why->mapped = rule->kind == BypassRule::Kind::kIpv4;
      if (why->mapped) std::memcpy(&why->mapped_v4, &sin6.sin6_addr.s6_addr[12], 4);
    }
  }
  if (rule == nullptr) return false;
  if (why != nullptr) why->Excepted(exceptions.EntryOf(*rule), false);
  return true;
}

}  // namespace

int DecideForUrl(Env& env, BypassSwitches switches, const char* url, Reason* why) {
  InterfaceView walked(env);
  return DecideForUrl(env, switches, url, walked, BypassHosts(), why);
}

int DecideForUrl(Env& env, BypassSwitches switches, const char* url, InterfaceView& view,
                 const BypassHosts& exceptions, Reason* why) {
  auto ends = [why](ReasonCode code, int result) {
    if (why != nullptr) why->code = code;
    return result;
  };
  const bool bypass = switches.bypass_enabled;
  if (!switches.proxy_enabled) return ends(ReasonCode::kProxyOff, 0);
  if (!bypass && exceptions.empty()) return ends(ReasonCode::kBypassOff, 1);
  // From here on bypass off means that only an exception can send it direct.
  auto fails = [&](ReasonCode code) {
    return bypass ? ends(code, -1) : ends(ReasonCode::kBypassOff, 1);
  };
  if (url == nullptr) return fails(ReasonCode::kBadUrl);

  UrlHost parsed = SplitUrlHost(url);
  if (!parsed.ok) return fails(ReasonCode::kBadUrl);
  HostText host(parsed.host);

  NumericHost numeric;
  Result<AddrList> resolved = AddrList();
  const addrinfo* head = &numeric.ai;
  if (!numeric.Parse(host.c_str())) {
    if (const BypassRule* rule = exceptions.MatchName(parsed.host)) {
      if (why != nullptr) why->Excepted(exceptions.EntryOf(*rule), true, parsed.host);
      return 0;
    }
    if (!bypass && !exceptions.has_addresses()) return ends(ReasonCode::kBypassOff, 1);
    addrinfo hints{};
    hints.ai_flags = AI_PASSIVE;
    hints.ai_socktype = SOCK_DGRAM;
    resolved = env.Resolve(host.c_str(), hints);
    if (!resolved.ok()) {
      if (why != nullptr) why->error = resolved.error();
      return fails(parsed.host.empty() ? ReasonCode::kNoHost : ReasonCode::kUnresolved);
    }
    head = resolved->head();
  }

  if (exceptions.has_addresses()) {
    for (const addrinfo* ai = head; ai != nullptr; ai = ai->ai_next)
      if (ExceptionHolds(exceptions, *ai, why)) return 0;
  }
  if (!bypass) return ends(ReasonCode::kBypassOff, 1);

  // Before any address is tested: a failed enumeration fails every decision.
  if (!view.Load()) {
    if (why != nullptr) why->error = view.error();
    return ends(ReasonCode::kInterfacesFailed, -1);
  }

  for (const addrinfo* ai = head; ai != nullptr; ai = ai->ai_next) {
    switch (Classify(*ai, view, why)) {
      case Verdict::kLocal:
        return 0;
      case Verdict::kUndecidable:
      case Verdict::kFailed:
        return -1;
      case Verdict::kNotLocal:
        if (why != nullptr) why->Tested(why->address);
        break;
    }
  }
  return ends(ReasonCode::kPublic, 1);
}

}  // namespace zantproxy::core
