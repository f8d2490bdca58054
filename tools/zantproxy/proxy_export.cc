#include "proxy_export.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <string>

namespace zantproxy::tool {
namespace {

// The host without the brackets an IPv6 address may have been given in.
std::string_view Unbracketed(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    return host.substr(1, host.size() - 2);
  return host;
}

std::optional<in_addr> Ipv4(std::string_view text) {
  if (text.empty() || text.size() >= INET_ADDRSTRLEN) return std::nullopt;
  std::string copy(text);
  in_addr a;
  if (::inet_pton(AF_INET, copy.c_str(), &a) != 1) return std::nullopt;
  return a;
}

std::string Dotted(in_addr a) {
  char text[INET_ADDRSTRLEN];
  return ::inet_ntop(AF_INET, &a, text, sizeof text) ? text : "";
}

Ipv4Range Range(uint32_t network, uint32_t mask) {
  in_addr n{htonl(network & mask)}, m{htonl(mask)};
  std::optional<int> prefix;
  uint32_t inverted = ~mask;
  // Contiguous: the host bits are a run of ones at the bottom.
  if ((inverted & (inverted + 1)) == 0) prefix = 32 - __builtin_popcount(inverted);
  return {Dotted(n), Dotted(m), prefix};
}

}  // namespace

std::optional<std::string> ServerProblem(const ProxyServer& server) {
  if (server.host.empty()) return "the host is empty";
  if (!IsExportableHost(server.host))
    return "the host is neither an IPv6 address nor a name of letters, digits, '-', '.', '_' and "
           "'~'";
  if (!IsPortNumber(server.port)) return "the port is not a number from 1 to 65535";
  return std::nullopt;
}

std::string Authority(const ProxyServer& server) {
  std::string_view host = Unbracketed(server.host);
  if (host.find(':') != std::string_view::npos) return "[" + std::string(host) + "]:" + server.port;
  return std::string(host) + ":" + server.port;
}

const std::vector<Ipv4Range>& PrivateRanges() {
  static const std::vector<Ipv4Range> ranges = {
      Range(0x0a000000, 0xff000000),  // 10.0.0.0/8
      Range(0x7f000000, 0xff000000),  // 127.0.0.0/8
      Range(0xa9fe0000, 0xffff0000),  // 169.254.0.0/16
      Range(0xac100000, 0xfff00000),  // 172.16.0.0/12
      Range(0xc0a80000, 0xffff0000),  // 192.168.0.0/16
  };
  return ranges;
}

std::optional<Ipv4Range> InterfaceRange(std::string_view address, std::string_view netmask) {
  std::optional<in_addr> a = Ipv4(address), m = Ipv4(netmask);
  if (!a || !m) return std::nullopt;
  return Range(ntohl(a->s_addr), ntohl(m->s_addr));
}

std::optional<std::string> Cidr(const Ipv4Range& range) {
  if (!range.prefix) return std::nullopt;
  return range.network + "/" + std::to_string(*range.prefix);
}

}  // namespace zantproxy::tool
