/*
 * Reads one entry of an exception list into a rule and finds the first rule that holds for a host
 * name or an address. ParseBypassEntry keeps names as offsets into the list's text and addresses
 * as network bytes with the host bits cleared. GroupBypassRules then sorts the rules by kind, and
 * its counts tell MatchName and the two Match overloads which slice to search, so grouping has to
 * come before matching. A lookup is a linear scan that compares in place and copies no text.
 */
#include "net/bypass_hosts.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

namespace zantproxy::core {
namespace {

constexpr size_t kMaxName = 253;
constexpr size_t kMaxLabel = 63;

// ASCII only and independent of the locale; other bytes pass through unchanged.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

// Letters, digits, '-' and '_' in labels of 1 to 63, at most 253 in all;
// not digits and dots alone, which is an address mistyped.
bool IsHostName(std::string_view name) {
  if (name.empty() || name.size() > kMaxName) return false;
  size_t label = 0;
  bool only_digits = true;
  for (char c : name) {
    if (c == '.') {
      // An empty label refuses a leading dot and "a..b"; the final return refuses a trailing dot
      // the same way.
      if (label == 0) return false;
      label = 0;
      continue;
    }
    const bool digit = c >= '0' && c <= '9';
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!digit && !letter && c != '-' && c != '_') return false;
    // Dots leave this flag alone, so "*.10.1", which reaches here as "10.1", is refused.
    only_digits = only_digits && digit;
    if (++label > kMaxLabel) return false;
  }
  return label != 0 && !only_digits;
}

// An address of either family, IPv6 in brackets or not.
int ParseAddress(std::string_view text, unsigned char* bytes) {
  bool bracketed = false;
  if (!text.empty() && text.front() == '[') {
    if (text.size() < 2 || text.back() != ']') return AF_UNSPEC;
    text = text.substr(1, text.size() - 2);
    bracketed = true;
  }
  // inet_pton needs a terminated string and the view has no NUL of its own. Text too long for any
  // IPv6 spelling is refused before the copy.
  char copy[INET6_ADDRSTRLEN];
  if (text.empty() || text.size() >= sizeof copy) return AF_UNSPEC;
  std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  if (!bracketed && ::inet_pton(AF_INET, copy, bytes) == 1) return AF_INET;
  if (::inet_pton(AF_INET6, copy, bytes) == 1) return AF_INET6;
  return AF_UNSPEC;
}

// ::ffff:0:0/96.
bool IsV4Mapped(const unsigned char* bytes) {
  static constexpr unsigned char kHead[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return std::memcmp(bytes, kHead, sizeof kHead) == 0;
}

bool PrefixHolds(const unsigned char* a, const unsigned char* net, unsigned prefix) {
  const unsigned whole = prefix / 8;
  if (std::memcmp(a, net, whole) != 0) return false;
  const unsigned rest = prefix % 8;
  // Leaving here also keeps a prefix of 128 from reading a[16], past the end of the address.
  if (rest == 0) return true;
  const unsigned char mask = static_cast<unsigned char>(0xff00 >> rest);
  return ((a[whole] ^ net[whole]) & mask) == 0;
}

void ClearHostBits(unsigned char* bytes, size_t size, unsigned prefix) {
  for (size_t i = 0; i < size; ++i) {
    const unsigned kept = prefix >= 8 * (i + 1) ? 8 : prefix > 8 * i ? prefix - 8 * i : 0;
    bytes[i] &= static_cast<unsigned char>(0xff00 >> kept);
  }
}

}  // namespace

const char* ParseBypassEntry(std::string_view entry, uint32_t at, BypassRule& rule) noexcept {
  std::memset(&rule, 0, sizeof rule);
  rule.entry_at = at;
  rule.entry_size = static_cast<uint32_t>(entry.size());
  if (entry.size() > kMaxBypassEntry) return "longer than 255 characters";

  // Tested before the slash is looked for, since a URL would otherwise be taken for a range.
  if (entry.find("://") != std::string_view::npos) return "a URL, not a host: give its host alone";
  const size_t slash = entry.find('/');
  const bool range = slash != std::string_view::npos;
  const std::string_view address = entry.substr(0, slash);
  const bool v6ish = address.find(':') != std::string_view::npos || address.starts_with("[");
  // At least one digit is required, so an entry of dots alone is judged as a name instead.
  const bool v4ish = address.find_first_not_of("0123456789.") == std::string_view::npos &&
                     address.find_first_of("0123456789") != std::string_view::npos;
  if (range || v6ish || v4ish) {
    const int family = ParseAddress(address, rule.bytes);
    if (family == AF_UNSPEC) {
      const size_t colon = address.find(':');
      const size_t close = address.rfind("]:");
      // Only picks the message. A port is digits after "]:", or a single colon without brackets,
      // as in "host.example:8080"; two colons suggest IPv6. It is asked before v6ish, which that
      // one colon also sets.
      const bool port =
          address.starts_with("[")
              ? close != std::string_view::npos && close + 2 < address.size() &&
                    address.find_first_not_of("0123456789", close + 2) == std::string_view::npos
              : colon != std::string_view::npos && colon == address.rfind(':');
      if (!range && port) return "a port has no place in an entry: give the host alone";
      if (v6ish) return "not an IPv6 address";
      return range ? "not an IPv4 or IPv6 address before the '/'" : "not an IPv4 address";
    }
    const unsigned max = family == AF_INET ? 32 : 128;
    unsigned prefix = max;
    if (range) {
      const std::string_view digits = entry.substr(slash + 1);
      if (digits.empty() || digits.size() > 3 ||
          digits.find_first_not_of("0123456789") != std::string_view::npos)
        return family == AF_INET ? "the prefix length is not a number from 0 to 32"
                                 : "the prefix length is not a number from 0 to 128";
      prefix = 0;
      for (char c : digits) prefix = prefix * 10 + static_cast<unsigned>(c - '0');
      if (prefix > max)
        return family == AF_INET ? "the prefix length is not a number from 0 to 32"
                                 : "the prefix length is not a number from 0 to 128";
    }
    rule.kind = family == AF_INET ? BypassRule::Kind::kIpv4 : BypassRule::Kind::kIpv6;
    // A range of IPv4-mapped addresses is the IPv4 range inside: a socket
    // to one reaches the IPv4 host, so both spellings are one entry.
    if (family == AF_INET6 && prefix >= 96 && IsV4Mapped(rule.bytes)) {
      std::memmove(rule.bytes, rule.bytes + 12, 4);
      std::memset(rule.bytes + 4, 0, 12);
      rule.kind = BypassRule::Kind::kIpv4;
      prefix -= 96;
    }
    rule.prefix = static_cast<unsigned char>(prefix);
    ClearHostBits(rule.bytes, rule.kind == BypassRule::Kind::kIpv4 ? 4 : 16, prefix);
    return nullptr;
  }

  std::string_view name = entry;
  rule.kind = BypassRule::Kind::kName;
  if (name.starts_with("*.")) {
    name.remove_prefix(2);
    rule.kind = BypassRule::Kind::kDomain;
  } else if (name.starts_with(".")) {
    name.remove_prefix(1);
    rule.kind = BypassRule::Kind::kDomain;
  }
  if (name.ends_with(".")) name.remove_suffix(1);
  if (!IsHostName(name))
    return "not a host name, a domain (.name or *.name), an address or a range";
  // The pointer difference counts what was cut from the front: "*.corp.example" at offset 10 gives
  // name_at 12 and name_size 12.
  rule.name_at = at + static_cast<uint32_t>(name.data() - entry.data());
  rule.name_size = static_cast<uint32_t>(name.size());
  return nullptr;
}

BypassRuleCounts GroupBypassRules(std::span<BypassRule> rules) noexcept {
  auto is = [](BypassRule::Kind k) { return [k](const BypassRule& r) { return r.kind == k; }; };
  // The first pass brings IPv4 forward, the second splits the remainder into IPv6 and names.
  // Stability keeps list order within a group, which decides the entry reported when several hold.
  auto v6 = std::stable_partition(rules.begin(), rules.end(), is(BypassRule::Kind::kIpv4));
  auto names = std::stable_partition(v6, rules.end(), is(BypassRule::Kind::kIpv6));
  return {static_cast<uint32_t>(v6 - rules.begin()), static_cast<uint32_t>(names - v6),
          static_cast<uint32_t>(rules.end() - names)};
}

const BypassRule* BypassHosts::MatchName(std::string_view host) const noexcept {
  if (counts_.names == 0) return nullptr;
  if (host.ends_with(".")) host.remove_suffix(1);
  if (host.empty()) return nullptr;
  for (const BypassRule& r : rules_.subspan(counts_.ipv4 + counts_.ipv6, counts_.names)) {
    const std::string_view name = text_.substr(r.name_at, r.name_size);
    if (EqualNoCase(host, name)) return &r;
    if (r.kind == BypassRule::Kind::kDomain && host.size() > name.size() &&
        host[host.size() - name.size() - 1] == '.' &&
        EqualNoCase(host.substr(host.size() - name.size()), name))
      return &r;
  }
  return nullptr;
}

const BypassRule* BypassHosts::Match(const in_addr& a) const noexcept {
  const uint32_t host = ntohl(a.s_addr);
  for (const BypassRule& r : rules_.first(counts_.ipv4)) {
    uint32_t net;
    std::memcpy(&net, r.bytes, sizeof net);
    // Prefix 0 is set apart because shifting a 32-bit value by 32 is undefined; 16 gives ffff0000.
    const uint32_t mask = r.prefix == 0 ? 0 : ~uint32_t{0} << (32 - r.prefix);
    if (((host ^ ntohl(net)) & mask) == 0) return &r;
  }
  return nullptr;
}

const BypassRule* BypassHosts::Match(const in6_addr& a) const noexcept {
  // Mapped entries are stored as IPv4 rules, so a mapped host has to be looked up among those.
  if (IsV4Mapped(a.s6_addr)) {
    in_addr v4;
    std::memcpy(&v4, &a.s6_addr[12], sizeof v4);
    return Match(v4);
  }
  for (const BypassRule& r : rules_.subspan(counts_.ipv4, counts_.ipv6))
    if (PrefixHolds(a.s6_addr, r.bytes, r.prefix)) return &r;
  return nullptr;
}

}  // namespace zantproxy::core
