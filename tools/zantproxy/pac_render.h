// zantproxy pac: the library's decision as a proxy auto-config script for
// browsers and other PAC-aware clients.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "proxy_export.h"

namespace zantproxy::tool {

struct PacSettings {
  // The servers ZANTProxyGetAddr gives for HTTP and HTTPS, each checked by
  // ServerProblem; nullopt where no proxy applies, so that such URLs go
  // DIRECT. The HTTPS one answers for "https:" URLs.
  std::optional<ProxyServer> http;
  std::optional<ProxyServer> https;
  // With bypass on, a URL goes DIRECT when its host, or an address it
  // resolves to, lies in PrivateRanges(), in one of these interface subnets,
  // is ::1 or lies under fc00::/6 (IPv6 only where the engine has
  // isInNetEx), or is the IPv4-mapped form of such an IPv4 address. A host
  // that does not resolve goes to the proxy.
  bool bypass = false;
  std::vector<Ipv4Range> subnets;
  // Hosts that go DIRECT whatever bypass says, as the library holds them: a
  // name or domain for the host as given (never resolved), an address or
  // range for a literal host or any address of a name (isInNet after
  // dnsResolve; IPv6 compared by the script itself).
  ExceptionList exceptions;
};

// A script defining FindProxyForURL(url, host).
std::string RenderPac(const PacSettings& settings);

// text inside a JavaScript string literal: '\\', '"', '\'' escaped and every
// byte outside printable ASCII as \xHH, so that nothing ends the literal or
// the line.
void AppendJsString(std::string& out, std::string_view text);

}  // namespace zantproxy::tool
