// What env and pac hand to programs that do not link the library: the proxy
// servers as they stand in a URL, and the destinations that go direct.
#pragma once

#include <netinet/in.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/private_ranges.h"
#include "record/config_check.h"

namespace zantproxy::tool {

// One proxy server as ZANTProxyGetAddr gives it, host and port apart.
struct ProxyServer {
  std::string host;
  std::string port;
};

// The forms a host and a port must have, as verify checks them.
using core::IsExportableHost;
using core::IsPortNumber;
using core::IsUnreserved;

// Why server cannot stand in a URL or a PAC answer, or nullopt when it can:
// a host that is not IsExportableHost or a port that is not IsPortNumber.
std::optional<std::string> ServerProblem(const ProxyServer& server);

// "host:port" for a URL's authority, an IPv6 host in brackets. server must
// have passed ServerProblem.
std::string Authority(const ProxyServer& server);

// An IPv4 range as the decision compares an address with it.
struct Ipv4Range {
  std::string network;        // dotted decimal, host bits cleared
  std::string netmask;        // dotted decimal, as the kernel gives it
  std::optional<int> prefix;  // nullopt for a mask that is not contiguous
};

// The ranges IsPrivateIPV4 accepts (core::kPrivateRanges).
const std::vector<Ipv4Range>& PrivateRanges();

// The IPv6 addresses the decision takes for local, besides the IPv4-mapped
// forms of local IPv4 addresses: ::1 and fc00::/6.
inline constexpr std::string_view kLoopbackIpv6 = core::kIpv6LoopbackText;
inline constexpr std::string_view kLocalIpv6Prefix = core::kLocalIpv6Prefix;

// An IPv4 address in dotted decimal; empty when inet_ntop refuses it.
std::string Dotted(in_addr a);

// The subnet of an interface entry: address and netmask in dotted decimal.
// nullopt when either is empty or not an IPv4 address, as the decision then
// never matches the entry.
std::optional<Ipv4Range> InterfaceRange(std::string_view address, std::string_view netmask);

// Appends the range as no_proxy entries: "network/prefix", the address alone
// for a /32, the two halves for a /0; nothing for a mask that is not
// contiguous.
void AppendNoProxyForms(std::vector<std::string>& out, const Ipv4Range& range);

// An IPv6 range: its network as inet_ntop writes it and as eight groups.
struct Ipv6Range {
  std::string network;
  int prefix;
  std::array<unsigned, 8> groups;
};

// The exceptions (bypass_hosts) as the library parses them, for env and
// pac to hand on.
struct ExceptionList {
  std::vector<std::string> names;    // that name only; lower case, no trailing dot
  std::vector<std::string> domains;  // the domain and every name under it; so too
  std::vector<Ipv4Range> ipv4;       // one address as a /32
  std::vector<Ipv6Range> ipv6;       // one address as a /128
  // Entries that hold for nothing, with the reason, as the library ignores
  // them.
  std::vector<std::pair<std::string, std::string>> ignored;
  bool empty() const { return names.empty() && domains.empty() && ipv4.empty() && ipv6.empty(); }
  bool has_addresses() const { return !ipv4.empty() || !ipv6.empty(); }
};
ExceptionList ParseExceptions(std::string_view list);

// The entries of no_proxy that come nearest to the list for curl, wget,
// Python and Go: a name and a domain alike as the name (which each of them
// takes for the name and every name under it), an address as itself, a
// range as network/prefix.
std::vector<std::string> NoProxyEntries(const ExceptionList& list);

}  // namespace zantproxy::tool
