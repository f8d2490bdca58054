/*
 * Turns the proxy servers and the direct destinations into text that other programs read. Ranges
 * from the private table, from interface entries and from the exception list all pass through one
 * helper, which clears the host bits and works out the prefix, so they compare and print alike.
 * The exception list is parsed once into sorted groups, and the no_proxy entries are then written
 * from those groups. Addresses are held in host byte order for arithmetic and in network order
 * only for inet_pton and inet_ntop.
 */
#include "proxy_export.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <string>

#include "net/bypass_hosts.h"

namespace zantproxy::tool {
namespace {

// The host without the brackets an IPv6 address may have been given in.
std::string_view Unbracketed(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    return host.substr(1, host.size() - 2);
  return host;
}

std::optional<in_addr> Ipv4(std::string_view text) {
  // INET_ADDRSTRLEN counts the terminating null, so 15 characters are the most that pass, as in
  // 255.255.255.255. The copy is there because inet_pton needs a null-terminated string, which a
  // string_view does not promise.
  if (text.empty() || text.size() >= INET_ADDRSTRLEN) return std::nullopt;
  std::string copy(text);
  in_addr a;
  if (::inet_pton(AF_INET, copy.c_str(), &a) != 1) return std::nullopt;
  return a;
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

std::string Dotted(in_addr a) {
  char text[INET_ADDRSTRLEN];
  return ::inet_ntop(AF_INET, &a, text, sizeof text) ? text : "";
}

std::optional<std::string> ServerProblem(const ProxyServer& server) {
  if (server.host.empty()) return "the host is empty";
  if (!IsExportableHost(server.host))
    return "the host is neither an IPv6 address nor a name of letters, digits, '-', '.', '_' and "
           "'~'";
  if (!IsPortNumber(server.port)) return "the port is not a number from 1 to 65535";
  return std::nullopt;
}

// Brackets are taken off first and put back only around a host with a colon, so "::1" and "[::1]"
// both give "[::1]:8080" for port 8080.
std::string Authority(const ProxyServer& server) {
  std::string_view host = Unbracketed(server.host);
  if (host.find(':') != std::string_view::npos) return "[" + std::string(host) + "]:" + server.port;
  return std::string(host) + ":" + server.port;
}

const std::vector<Ipv4Range>& PrivateRanges() {
  // Built on the first call and kept until the program ends, so callers may hold the reference. A
  // prefix of 12 shifts by 20 and gives the mask 255.240.0.0.
  static const std::vector<Ipv4Range> ranges = [] {
    std::vector<Ipv4Range> out;
    for (const core::PrivateRange& r : core::kPrivateRanges)
      out.push_back(Range(r.network, ~uint32_t{0} << (32 - r.prefix)));
    return out;
  }();
  return ranges;
}

std::optional<Ipv4Range> InterfaceRange(std::string_view address, std::string_view netmask) {
  std::optional<in_addr> a = Ipv4(address), m = Ipv4(netmask);
  if (!a || !m) return std::nullopt;
  return Range(ntohl(a->s_addr), ntohl(m->s_addr));
}

void AppendNoProxyForms(std::vector<std::string>& out, const Ipv4Range& range) {
  if (!range.prefix) return;
  // curl takes a /0 for the one address before the '/'; its two halves say
  // the whole range to every client that reads ranges.
  if (*range.prefix == 0) {
    out.insert(out.end(), {"0.0.0.0/1", "128.0.0.0/1"});
  } else {
    out.push_back(*range.prefix == 32 ? range.network
                                      : range.network + "/" + std::to_string(*range.prefix));
  }
}

ExceptionList ParseExceptions(std::string_view list) {
  ExceptionList out;
  core::ForEachBypassEntry(list, [&](const core::BypassEntry& e, const core::BypassRule* r) {
    // A null rule marks an entry that did not parse; it is kept with its reason and adds no
    // exception.
    if (r == nullptr) {
      out.ignored.emplace_back(std::string(e.text), e.problem);
      return;
    }
    switch (r->kind) {
      case core::BypassRule::Kind::kName:
      case core::BypassRule::Kind::kDomain: {
        // name_at counts from the start of the whole list, not of this entry.
        std::string name(list.substr(r->name_at, r->name_size));
        for (char& c : name)
          if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        (r->kind == core::BypassRule::Kind::kName ? out.names : out.domains).push_back(name);
        break;
      }
      case core::BypassRule::Kind::kIpv4: {
        in_addr a;
        std::memcpy(&a, r->bytes, sizeof a);
        // A /0 gets its mask written out, since shifting a 32-bit value by 32 is undefined.
        out.ipv4.push_back(
            Range(ntohl(a.s_addr), r->prefix == 0 ? 0 : ~uint32_t{0} << (32 - r->prefix)));
        break;
      }
      case core::BypassRule::Kind::kIpv6: {
        char text[INET6_ADDRSTRLEN];
        Ipv6Range range{::inet_ntop(AF_INET6, r->bytes, text, sizeof text), r->prefix, {}};
        // The bytes are in network order, so 0x20 and 0x01 make the group 0x2001.
        for (size_t i = 0; i < 8; ++i) range.groups[i] = r->bytes[2 * i] << 8 | r->bytes[2 * i + 1];
        out.ipv6.push_back(std::move(range));
        break;
      }
    }
  });
  return out;
}

std::vector<std::string> NoProxyEntries(const ExceptionList& list) {
  std::vector<std::string> out;
  for (const auto* names : {&list.names, &list.domains})
    for (const std::string& n : *names) out.push_back(n);
  for (const Ipv4Range& r : list.ipv4) AppendNoProxyForms(out, r);
  for (const Ipv6Range& r : list.ipv6) {
    if (r.prefix == 0) {
      out.insert(out.end(), {"::/1", "8000::/1"});
    } else {
      out.push_back(r.prefix == 128 ? r.network : r.network + "/" + std::to_string(r.prefix));
    }
  }
  return out;
}

}  // namespace zantproxy::tool
