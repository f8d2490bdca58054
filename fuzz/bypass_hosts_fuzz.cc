// An exceptions list of arbitrary text: every rule points at its entry and
// name inside the list, an entry parsed on its own parses alike, a name rule
// holds for its own name in any letter case and with a trailing dot, an
// address rule for its own network, and the grouping keeps the first
// matching entry of each kind.
#include <arpa/inet.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "net/bypass_hosts.h"

using zantproxy::core::BypassEntry;
using zantproxy::core::BypassHosts;
using zantproxy::core::BypassRule;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const std::string list(reinterpret_cast<const char*>(data), size);
  std::vector<BypassRule> rules;
  zantproxy::core::ForEachBypassEntry(list, [&](const BypassEntry& e, const BypassRule* r) {
    if (e.text.empty() || e.at + e.text.size() > list.size() ||
        std::string_view(list).substr(e.at, e.text.size()) != e.text)
      abort();
    if (e.text.find(',') != std::string_view::npos) abort();
    BypassRule again;
    const char* problem = zantproxy::core::ParseBypassEntry(e.text, e.at, again);
    if ((problem == nullptr) != (r != nullptr)) abort();
    if (r == nullptr) return;
    if (std::memcmp(&again, r, sizeof again) != 0) abort();
    if (r->entry_at != e.at || r->entry_size != e.text.size()) abort();
    if (r->name_at + r->name_size > list.size()) abort();
    rules.push_back(*r);
  });
  std::vector<BypassRule> grouped = rules;
  BypassHosts hosts(list, grouped, zantproxy::core::GroupBypassRules(grouped));
  for (const BypassRule& r : rules) {
    switch (r.kind) {
      case BypassRule::Kind::kName:
      case BypassRule::Kind::kDomain: {
        std::string name = list.substr(r.name_at, r.name_size);
        for (char& c : name)
          if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (hosts.MatchName(name) == nullptr || hosts.MatchName(name + ".") == nullptr) abort();
        if (r.kind == BypassRule::Kind::kDomain && hosts.MatchName("x." + name) == nullptr) abort();
        break;
      }
      case BypassRule::Kind::kIpv4: {
        in_addr a;
        std::memcpy(&a, r.bytes, sizeof a);
        if (hosts.Match(a) == nullptr) abort();
        break;
      }
      case BypassRule::Kind::kIpv6: {
        in6_addr a;
        std::memcpy(&a, r.bytes, sizeof a);
        if (hosts.Match(a) == nullptr) abort();
        break;
      }
    }
  }
  return 0;
}
