// Address tests of the bypass decision. None of them fails: input they
// cannot use answers "no".
#pragma once

#include <netinet/in.h>

#include "net/private_ranges.h"

namespace zantproxy::core {

// Which of kPrivateRanges text starts like an address of. Deliberately loose: only the
// first two dotted numbers are read (strtol, base 10, after leading blanks,
// tabs, CRs, LFs); the rest is neither read nor checked. text must not be
// null.
Ipv4Range PrivateIpv4Range(const char* text);
// The same for an address as inet_ntop would write it, without writing it.
Ipv4Range PrivateIpv4Range(const in_addr& a);

inline bool IsPrivateIpv4(const char* text) { return PrivateIpv4Range(text) != Ipv4Range::kNone; }
inline bool IsPrivateIpv4(const in_addr& a) { return PrivateIpv4Range(a) != Ipv4Range::kNone; }

// Whether ip lies in the subnet of net and mask, all numeric texts of one
// family (each tried as IPv4 first, then IPv6). The mask is an address,
// applied bit for bit. None may be null.
bool IsInSubnet(const char* ip, const char* net, const char* mask);

bool IsInSubnetV6(const in6_addr& ip, const in6_addr& net, const in6_addr& mask);

// Whether a lies under fc00::/6.
inline bool IsUnderFc00(const in6_addr& a) {
  return (a.s6_addr[0] & kLocalIpv6FirstByte) == kLocalIpv6FirstByte;
}

}  // namespace zantproxy::core
