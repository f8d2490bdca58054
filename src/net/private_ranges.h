// The addresses the decision takes for local without asking the kernel, in
// one table that the decision, its reasons and every export read.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zantproxy::core {

// The private, loopback and link-local IPv4 ranges.
enum class Ipv4Range : unsigned char { kNone, k10, k127, k169_254, k172_16, k192_168 };

struct PrivateRange {
  Ipv4Range id;
  uint32_t network;          // host order, host bits clear
  int prefix;                // 8 to 16: the first two numbers of an address decide
  std::string_view keyword;  // of the reason line
  std::string_view cidr;
};

inline constexpr PrivateRange kPrivateRanges[] = {
    {Ipv4Range::k10, 0x0a000000, 8, "private-range", "10.0.0.0/8"},
    {Ipv4Range::k127, 0x7f000000, 8, "loopback-range", "127.0.0.0/8"},
    {Ipv4Range::k169_254, 0xa9fe0000, 16, "link-local-range", "169.254.0.0/16"},
    {Ipv4Range::k172_16, 0xac100000, 12, "private-range", "172.16.0.0/12"},
    {Ipv4Range::k192_168, 0xc0a80000, 16, "private-range", "192.168.0.0/16"},
};

constexpr bool PrefixesFitTwoNumbers() {
  for (const PrivateRange& r : kPrivateRanges)
    if (r.prefix < 8 || r.prefix > 16) return false;
  return true;
}
static_assert(PrefixesFitTwoNumbers());

// Which range, by index, each first number leads to: one at most, so that
// a decision looks at no other.
inline constexpr auto kPrivateRangeByFirst = [] {
  std::array<signed char, 256> by_first{};
  by_first.fill(-1);
  for (size_t i = 0; i < std::size(kPrivateRanges); ++i)
    by_first[kPrivateRanges[i].network >> 24] = static_cast<signed char>(i);
  return by_first;
}();

constexpr bool OneRangePerFirstNumber() {
  for (size_t i = 0; i < std::size(kPrivateRanges); ++i)
    if (kPrivateRangeByFirst[kPrivateRanges[i].network >> 24] != static_cast<signed char>(i))
      return false;
  return true;
}
static_assert(OneRangePerFirstNumber());

// The range whose first two numbers first and second are, or kNone. second
// is negative where the address has no second number.
constexpr Ipv4Range PrivateRangeOf(long first, long second) {
  if (first < 0 || first > 255) return Ipv4Range::kNone;
  const int i = kPrivateRangeByFirst[static_cast<size_t>(first)];
  if (i < 0) return Ipv4Range::kNone;
  const PrivateRange& r = kPrivateRanges[i];
  if (r.prefix == 8) return r.id;
  const long low = (r.network >> 16) & 0xff;
  return second >= low && second < low + (1L << (16 - r.prefix)) ? r.id : Ipv4Range::kNone;
}

constexpr const PrivateRange* PrivateRangeNamed(Ipv4Range id) {
  for (const PrivateRange& r : kPrivateRanges)
    if (r.id == id) return &r;
  return nullptr;
}

// Besides them: the IPv6 loopback address, and fc00::/6 (every address
// whose first byte has its top six bits set), and the IPv4-mapped forms of
// local IPv4 addresses.
inline constexpr std::string_view kIpv6LoopbackText = "::1";
inline constexpr std::string_view kLocalIpv6Prefix = "fc00::/6";
inline constexpr unsigned char kLocalIpv6FirstByte = 0xfc;

}  // namespace zantproxy::core
