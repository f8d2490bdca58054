#include "net/address.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace zantproxy::core {
namespace {

// One numeric address in either family.
struct Parsed {
  int family = AF_UNSPEC;
  union {
    in_addr v4;
    in6_addr v6;
  };
};

bool Parse(const char* text, Parsed& out) {
  if (::inet_pton(AF_INET, text, &out.v4) == 1) {
    out.family = AF_INET;
    return true;
  }
  if (::inet_pton(AF_INET6, text, &out.v6) == 1) {
    out.family = AF_INET6;
    return true;
  }
  return false;
}

}  // namespace

Ipv4Range PrivateIpv4Range(const char* text) {
  while (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r') ++text;
  // strtol stops at the first '.', as it stops at any non-digit, so reading
  // in place equals reading each part cut out at its dots.
  long first = std::strtol(text, nullptr, 10);
  const char* dot = std::strchr(text, '.');
  if (dot == nullptr) return PrivateRangeOf(first, -1);
  return PrivateRangeOf(first, std::strtol(dot + 1, nullptr, 10));
}

Ipv4Range PrivateIpv4Range(const in_addr& a) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(&a.s_addr);
  return PrivateRangeOf(bytes[0], bytes[1]);
}

bool IsInSubnet(const char* ip, const char* net, const char* mask) {
  Parsed a, n, m;
  if (!Parse(ip, a) || !Parse(net, n) || !Parse(mask, m)) return false;
  if (n.family != a.family || m.family != a.family) return false;
  if (a.family == AF_INET) return ((a.v4.s_addr ^ n.v4.s_addr) & m.v4.s_addr) == 0;
  return IsInSubnetV6(a.v6, n.v6, m.v6);
}

bool IsInSubnetV6(const in6_addr& ip, const in6_addr& net, const in6_addr& mask) {
  for (int i = 0; i < 16; ++i)
    if (((ip.s6_addr[i] ^ net.s6_addr[i]) & mask.s6_addr[i]) != 0) return false;
  return true;
}

}  // namespace zantproxy::core
