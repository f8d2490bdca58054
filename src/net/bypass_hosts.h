// The administrator's exceptions: hosts that go direct while the proxy is
// on, whatever else the decision would say. One comma-separated list,
// blanks around entries allowed, each entry one of
//
//   host.example              that name only (letter case and one trailing
//                             dot aside)
//   .corp.example             the domain and every name under it; so does
//   *.corp.example
//   10.20.0.0/16  fd00:1::/64 a range, host bits ignored
//   192.0.2.5  [2001:db8::5]  one address, IPv6 with or without brackets
//
// An address or range holds for a literal host and for every address a name
// resolves to; a name or domain only for the host as the URL names it. An
// entry that is none of these holds for nothing, and the rest still counts.
// An IPv4-mapped IPv6 address (::ffff:192.0.2.5), in an entry or a host, is
// the IPv4 address inside; an IPv6 range wider than ::ffff:0:0/96 holds for
// IPv6 hosts only.
//
// The list is parsed once per text into rules that point back into it, so
// that a decision only compares.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace zantproxy::core {

// The longest entry that can hold: a domain of 253 characters after "*.".
inline constexpr size_t kMaxBypassEntry = 255;

struct BypassRule {
  enum class Kind : unsigned char { kName, kDomain, kIpv4, kIpv6 };
  Kind kind;
  unsigned char prefix;  // of a range; 32 or 128 for one address
  // The entry as written, blanks around it left out, and for a name or a
  // domain the name itself (no "*.", no leading or trailing dot): offsets
  // into the list's text.
  uint32_t entry_at, entry_size;
  uint32_t name_at, name_size;
  // The network, host bits clear, in network byte order (4 bytes for IPv4,
  // also for an entry written IPv4-mapped).
  unsigned char bytes[16];
};

// One entry of a list as the parser took it.
struct BypassEntry {
  std::string_view text;  // blanks around it left out; never empty
  uint32_t at;            // its offset in the list
  // Why it holds for nothing; null for an entry that made a rule.
  const char* problem;
};

// Parses one entry (blanks already left out) found at offset at of its
// list. Null and rule filled in when it is one of the forms above, else the
// problem, rule unspecified.
const char* ParseBypassEntry(std::string_view entry, uint32_t at, BypassRule& rule) noexcept;

// Calls visit(const BypassEntry&, const BypassRule*) for each non-empty
// entry of list, in order; the rule is null where the entry has a problem.
template <class Visit>
void ForEachBypassEntry(std::string_view list, Visit&& visit) {
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  size_t from = 0;
  while (from <= list.size()) {
    size_t to = list.find(',', from);
    if (to == std::string_view::npos) to = list.size();
    size_t a = from, b = to;
    while (a < b && blank(list[a])) ++a;
    while (b > a && blank(list[b - 1])) --b;
    if (a < b) {
      BypassRule rule;
      BypassEntry entry{list.substr(a, b - a), static_cast<uint32_t>(a), nullptr};
      entry.problem = ParseBypassEntry(entry.text, entry.at, rule);
      visit(static_cast<const BypassEntry&>(entry), entry.problem == nullptr ? &rule : nullptr);
    }
    from = to + 1;
  }
}

// Lists longer than this are not parsed: rule offsets fit 32 bits.
inline constexpr size_t kMaxBypassList = 1u << 30;

// How many rules of each kind a grouped list holds.
struct BypassRuleCounts {
  uint32_t ipv4 = 0, ipv6 = 0, names = 0;
};

// Puts the IPv4 rules first, then the IPv6 ones, then names and domains,
// each group in list order, so that a decision looks only at the rules of
// its kind and still finds the first entry that holds.
BypassRuleCounts GroupBypassRules(std::span<BypassRule> rules) noexcept;

// The rules of one list, grouped, over the list's text. Both must outlive
// it.
class BypassHosts {
 public:
  BypassHosts() = default;
  BypassHosts(std::string_view text, std::span<const BypassRule> grouped,
              BypassRuleCounts counts) noexcept
      : text_(text), rules_(grouped), counts_(counts) {}

  bool empty() const noexcept { return rules_.empty(); }
  bool has_addresses() const noexcept { return counts_.ipv4 + counts_.ipv6 != 0; }
  std::span<const BypassRule> rules() const noexcept { return rules_; }
  std::string_view EntryOf(const BypassRule& r) const noexcept {
    return text_.substr(r.entry_at, r.entry_size);
  }

  // The first name or domain rule that holds for host, as the URL names it
  // (no brackets): letter case aside and one trailing dot left out. Null for
  // none.
  const BypassRule* MatchName(std::string_view host) const noexcept;
  // The first address or range rule that holds for a; an IPv4-mapped IPv6
  // address is tried as its IPv4 address alone.
  const BypassRule* Match(const in_addr& a) const noexcept;
  const BypassRule* Match(const in6_addr& a) const noexcept;

 private:
  std::string_view text_;
  std::span<const BypassRule> rules_;
  BypassRuleCounts counts_;
};

}  // namespace zantproxy::core
