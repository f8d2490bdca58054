/*
 * Builds a proxy auto-config script as one string, appended to in order. RenderPac returns early
 * with a short script when the settings leave little to decide. Otherwise it writes the two proxy
 * answers, the tables of exceptions and local ranges, the helper functions that read them, and
 * last a FindProxyForURL joined from fixed pieces of JavaScript. The pieces name variables, tables
 * and helpers of one another, so the conditions that select them in RenderPac must be changed
 * together. Text from the settings enters the script through AppendJsString.
 */
#include "pac_render.h"

namespace zantproxy::tool {
namespace {

constexpr char kHeader[] =
    "// Proxy auto-config from the appliance's proxy settings, made by\n"
    "// zantproxy pac: the decision libzantproxy makes, for PAC-aware clients.\n";

// Classifies one address as the library does, which reads it as inet_pton
// does: an IPv6 address in any of its spellings, as its eight groups, and an
// IPv4-mapped one (::ffff:0:0/96) by the IPv4 address inside. Engines differ
// in the IPv6 spellings they take apart, so isInNetEx is given one form.
constexpr char kIpv6Groups[] = R"(
function ipv6Groups(ip) {
  var i, groups = [], v4 = /^(.*:)(\d+)\.(\d+)\.(\d+)\.(\d+)$/.exec(ip);
  if (v4) {
    for (i = 2; i <= 5; i++)
      if (!/^(25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)$/.test(v4[i])) return null;
    ip = v4[1] + (v4[2] * 256 + +v4[3]).toString(16) + ":" +
         (v4[4] * 256 + +v4[5]).toString(16);
  }
  var halves = ip.split("::");
  if (halves.length > 2) return null;
  var head = halves[0] == "" ? [] : halves[0].split(":");
  var tail = halves.length < 2 || halves[1] == "" ? [] : halves[1].split(":");
  if (halves.length == 1 ? head.length != 8 : head.length + tail.length > 7) return null;
  while (head.length + tail.length < 8) head.push("0");
  head = head.concat(tail);
  for (i = 0; i < 8; i++) {
    if (!/^[0-9a-f]{1,4}$/i.test(head[i])) return null;
    groups.push(parseInt(head[i], 16));
  }
  return groups;
}
)";

constexpr char kIsLocalAddress[] = R"(
function isLocalAddress(ip) {
  var i, g = ip.indexOf(":") >= 0 ? ipv6Groups(ip) : null;
  if (g && g[0] == 0 && g[1] == 0 && g[2] == 0 && g[3] == 0 && g[4] == 0 && g[5] == 0xffff)
    ip = (g[6] >> 8) + "." + (g[6] & 255) + "." + (g[7] >> 8) + "." + (g[7] & 255);
  if (/^\d+\.\d+\.\d+\.\d+$/.test(ip)) {
    for (i = 0; i < localIpv4.length; i++)
      if (isInNet(ip, localIpv4[i][0], localIpv4[i][1])) return true;
    return false;
  }
  if (!g || typeof isInNetEx != "function") return false;
  for (i = 0; i < 8; i++) g[i] = g[i].toString(16);
  ip = g.join(":");
  for (i = 0; i < localIpv6.length; i++)
    if (isInNetEx(ip, localIpv6[i])) return true;
  return false;
}
)";

// A name as the library compares it: letter case aside, one trailing dot
// left out. An address by every exception range of its family, an
// IPv4-mapped one as the IPv4 address inside.
constexpr char kIsException[] = R"(
function isExceptedName(host) {
  var i, d, h = host.toLowerCase();
  if (h.charAt(h.length - 1) == ".") h = h.substring(0, h.length - 1);
  for (i = 0; i < exceptNames.length; i++)
    if (h == exceptNames[i]) return true;
  for (i = 0; i < exceptDomains.length; i++) {
    d = exceptDomains[i];
    if (h == d || (h.length > d.length && h.substring(h.length - d.length - 1) == "." + d))
      return true;
  }
  return false;
}

function isExceptedAddress(ip) {
  var i, j, g = ip.indexOf(":") >= 0 ? ipv6Groups(ip) : null;
  if (g && g[0] == 0 && g[1] == 0 && g[2] == 0 && g[3] == 0 && g[4] == 0 && g[5] == 0xffff) {
    ip = (g[6] >> 8) + "." + (g[6] & 255) + "." + (g[7] >> 8) + "." + (g[7] & 255);
    g = null;
  }
  if (g) {
    for (i = 0; i < exceptIpv6.length; i++) {
      var net = exceptIpv6[i][0], bits = exceptIpv6[i][1], held = true;
      for (j = 0; j < 8 && bits > 16 * j; j++) {
        var n = bits - 16 * j >= 16 ? 16 : bits - 16 * j;
        if (((g[j] ^ net[j]) & (0xffff << (16 - n)) & 0xffff) != 0) held = false;
      }
      if (held) return true;
    }
    return false;
  }
  if (!/^\d+\.\d+\.\d+\.\d+$/.test(ip)) return false;
  for (i = 0; i < exceptIpv4.length; i++)
    if (isInNet(ip, exceptIpv4[i][0], exceptIpv4[i][1])) return true;
  return false;
}
)";

// Leaves the function open: whoever appends this must also append a return and the closing brace.
// Any scheme other than https, ftp for one, takes proxyForHttp.
constexpr char kChooseProxy[] = R"(
function FindProxyForURL(url, host) {
  var proxy = url.substring(0, 6).toLowerCase() == "https:" ? proxyForHttps : proxyForHttp;
)";

// The rest of FindProxyForURL, in pieces that each apply to some settings.
constexpr char kLiteral[] = R"(  if (proxy == "DIRECT") return proxy;
  if (host.charAt(0) == "[" && host.charAt(host.length - 1) == "]")
    host = host.substring(1, host.length - 1);
  // An address is classified as it stands; an IPv4 one only in its plain
  // form, as the resolver reads the others (010.1.2.3, 10.1) as the library
  // does, and isInNet may not.
  var literal = host.indexOf(":") >= 0 ||
      /^(25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)(\.(25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)){3}$/.test(host);
)";
// Stands before the lookup, so an excepted name goes direct even when this machine cannot resolve
// it.
constexpr char kExceptedName[] = R"(  if (!literal && isExceptedName(host)) return "DIRECT";
)";
// Must come before kLocalLiteral, which returns for every literal and would send an excepted
// address outside the local ranges to the proxy.
constexpr char kExceptedLiteral[] = R"(  if (literal && isExceptedAddress(host)) return "DIRECT";
)";
constexpr char kLocalLiteral[] = R"(  if (literal) return isLocalAddress(host) ? "DIRECT" : proxy;
)";
// The test of literal matters when bypass is off and kLocalLiteral is left out. The split turns a
// list from dnsResolveEx and the single address from dnsResolve into the same kind of array; the
// loops appended next use its i and addresses.
constexpr char kResolve[] = R"(  if (literal) return proxy;
  var found = typeof dnsResolveEx == "function" ? dnsResolveEx(host) : dnsResolve(host);
  // A name this machine cannot resolve may still resolve at the proxy.
  if (!found) return proxy;
  var i, addresses = String(found).split(";");
)";
// One matching address among several is enough to go direct.
constexpr char kExceptedAddresses[] = R"(  for (i = 0; i < addresses.length; i++)
    if (isExceptedAddress(addresses[i])) return "DIRECT";
)";
constexpr char kLocalAddresses[] = R"(  for (i = 0; i < addresses.length; i++)
    if (isLocalAddress(addresses[i])) return "DIRECT";
)";

// A missing server gives exactly "DIRECT", the text kLiteral compares with to return before any
// exception or lookup.
void AppendAnswer(std::string& out, const std::optional<ProxyServer>& server) {
  out.push_back('"');
  AppendJsString(out, server ? "PROXY " + Authority(*server) : "DIRECT");
  out.push_back('"');
}

// The name is written unescaped, so it must be a JavaScript identifier. An empty list still gives
// a valid empty array.
void AppendStrings(std::string& out, const char* name, const std::vector<std::string>& list) {
  out.append("var ").append(name).append(" = [");
  for (size_t i = 0; i < list.size(); ++i) {
    out.append(i == 0 ? "\"" : ", \"");
    AppendJsString(out, list[i]);
    out.push_back('"');
  }
  out.append("];\n");
}

void AppendRange(std::string& out, const Ipv4Range& r) {
  out.append("  [\"");
  AppendJsString(out, r.network);
  out.append("\", \"");
  AppendJsString(out, r.netmask);
  out.append("\"]");
}

}  // namespace

void AppendJsString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (char ch : text) {
    // Where char is signed, a byte from 0x80 up would be negative and index kHex out of range.
    unsigned char c = static_cast<unsigned char>(ch);
    // Both kinds of quote are escaped, so text cannot end the literal it stands in, whichever
    // quote opened it.
    if (c == '\\' || c == '"' || c == '\'') {
      out.push_back('\\');
      out.push_back(ch);
    } else if (c < 0x20 || c >= 0x7f) {
      // One escape for each byte keeps the script ASCII and each literal on one line: a line feed
      // becomes \x0a.
      out.append("\\x");
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    } else {
      out.push_back(ch);
    }
  }
}

std::string RenderPac(const PacSettings& s) {
  std::string out = kHeader;
  // With no server at all every answer is direct, so neither bypass nor the exceptions could
  // change anything.
  if (!s.http && !s.https) {
    out.append("\nfunction FindProxyForURL(url, host) {\n  return \"DIRECT\";\n}\n");
    return out;
  }
  out.append("\nvar proxyForHttp = ");
  AppendAnswer(out, s.http);
  out.append(";\nvar proxyForHttps = ");
  AppendAnswer(out, s.https);
  out.append(";\n");
  const ExceptionList& e = s.exceptions;
  if (!s.bypass && e.empty()) {
    out.append(kChooseProxy).append("  return proxy;\n}\n");
    return out;
  }

  // All four tables are written even if some are empty, since kIsException brings both functions
  // that read them.
  if (!e.empty()) {
    out.append(
        "\n// The administrator's exceptions (bypass_hosts), which go direct\n"
        "// whatever bypass says: names alone, domains with every name under\n"
        "// them, IPv4 [network, netmask] and IPv6 [groups, prefix length].\n");
    AppendStrings(out, "exceptNames", e.names);
    AppendStrings(out, "exceptDomains", e.domains);
    out.append("var exceptIpv4 = [");
    for (size_t i = 0; i < e.ipv4.size(); ++i) {
      out.append(i == 0 ? "\n" : ",\n");
      AppendRange(out, e.ipv4[i]);
    }
    out.append(e.ipv4.empty() ? "];\n" : "\n];\n");
    out.append("var exceptIpv6 = [");
    // Groups are written as decimal numbers, since isExceptedAddress compares them bit by bit.
    // fd00::/8 becomes [[64768, 0, 0, 0, 0, 0, 0, 0], 8]; for fd12::1 the first groups differ by
    // 0x0012, which the mask 0xff00 clears, so it matches.
    for (size_t i = 0; i < e.ipv6.size(); ++i) {
      out.append(i == 0 ? "\n  [[" : ",\n  [[");
      for (size_t g = 0; g < 8; ++g)
        out.append(g == 0 ? "" : ", ").append(std::to_string(e.ipv6[i].groups[g]));
      out.append("], ").append(std::to_string(e.ipv6[i].prefix)).append("]");
    }
    out.append(e.ipv6.empty() ? "];\n" : "\n];\n");
  }
  if (s.bypass) {
    out.append(
        "\n// [network, netmask]: the private, loopback and link-local IPv4 ranges\n"
        "// and the subnets of the appliance's interfaces, which go direct.\n"
        "var localIpv4 = [\n");
    // Kept across both lists, so that a comma also separates the last private range from the first
    // subnet.
    bool first = true;
    for (const auto* list : {&PrivateRanges(), &s.subnets}) {
      for (const Ipv4Range& r : *list) {
        if (!first) out.append(",\n");
        first = false;
        AppendRange(out, r);
      }
    }
    out.append("\n];\n// The loopback address and the range the library takes for local.\n");
    out.append("var localIpv6 = [\"").append(kLoopbackIpv6).append("/128\", \"");
    out.append(kLocalIpv6Prefix).append("\"];\n");
  }
  const bool names = !e.names.empty() || !e.domains.empty();
  const bool addresses = e.has_addresses();
  // With exceptions by name only, isExceptedAddress is written but not called, so ipv6Groups can
  // be left out.
  if (s.bypass || addresses) out.append(kIpv6Groups);
  if (s.bypass) out.append(kIsLocalAddress);
  if (!e.empty()) out.append(kIsException);
  // kLiteral comes first because it sets literal, which the pieces after it test.
  out.append(kChooseProxy).append(kLiteral);
  if (names) out.append(kExceptedName);
  if (addresses) out.append(kExceptedLiteral);
  if (s.bypass) out.append(kLocalLiteral);
  // Exceptions by name alone need no address, so such a script makes no DNS lookup.
  if (s.bypass || addresses) {
    out.append(kResolve);
    if (addresses) out.append(kExceptedAddresses);
    if (s.bypass) out.append(kLocalAddresses);
  }
  // Reached when no rule sent the request direct; the brace closes the function kChooseProxy
  // opened.
  out.append("  return proxy;\n}\n");
  return out;
}

}  // namespace zantproxy::tool
