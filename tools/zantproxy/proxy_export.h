// What env and pac hand to programs that do not link the library: the proxy
// servers as they stand in a URL, and the destinations that go direct.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// The ranges IsPrivateIPV4 accepts: 10/8, 127/8, 169.254/16, 172.16/12,
// 192.168/16.
const std::vector<Ipv4Range>& PrivateRanges();

// The IPv6 addresses the decision takes for local, besides the IPv4-mapped
// forms of local IPv4 addresses: ::1 and fc00::/6.
inline constexpr std::string_view kLoopbackIpv6 = "::1";
inline constexpr std::string_view kLocalIpv6Prefix = "fc00::/6";

// The subnet of an interface entry: address and netmask in dotted decimal.
// nullopt when either is empty or not an IPv4 address, as the decision then
// never matches the entry.
std::optional<Ipv4Range> InterfaceRange(std::string_view address, std::string_view netmask);

// "network/prefix", or nullopt for a mask that is not contiguous.
std::optional<std::string> Cidr(const Ipv4Range& range);

}  // namespace zantproxy::tool
