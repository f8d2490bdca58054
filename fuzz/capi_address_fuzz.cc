// The exported URL and address functions, as a C caller reaches them
// through the shared library, against what their data model promises:
// ParseUrl writes a host that is a piece of the URL and fits, or nothing;
// the address tests answer 0 or 1, and for numeric addresses exactly what
// the bits say; ZANTProxyExplainUrl gives ZANTProxyIsNeedProxy's answer
// with a reason line that parses, agrees with it and fits any room whole or
// not at all.
//
// Input: a selector byte, then up to three texts separated by '|'.
//
// The decisions run inside the tests' sandbox, where names resolve from its
// own hosts file alone; without it they are left out. Give libFuzzer paths
// outside /tmp, which the sandbox hides.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <string>
#include <string_view>

#include "conf/paths.h"
#include "reason_line.h"
#include "sandbox_setup.h"
#include "zantproxy.h"

namespace {

bool LeadingSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool StartsHttps(const std::string& url) {
  size_t i = 0;
  while (i < url.size() && LeadingSpace(url[i])) ++i;
  static const char kHttps[] = "https://";
  for (size_t k = 0; k < 8; ++k, ++i) {
    if (i >= url.size()) return false;
    char c = url[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kHttps[k]) return false;
  }
  return true;
}

// ParseUrl with a buffer of size bytes and guards after it: the result,
// with the host when it is 0. Aborts on anything the contract forbids.
int Parse(const std::string& url, int size, std::string& host) {
  const size_t room = size > 0 ? static_cast<size_t>(size) : 0;
  std::string buf(room + 16, '\x7f');
  int type = -7;
  int rc = ParseUrl(url.c_str(), &type, buf.data(), size);
  if (rc != 0 && rc != -1) abort();
  // The scheme's type; a URL that is refused may leave it unwritten.
  if (type != (StartsHttps(url) ? 1 : 0) && !(rc == -1 && type == -7)) abort();
  for (size_t i = room; i < buf.size(); ++i)
    if (buf[i] != '\x7f') abort();  // written past its size
  if (rc == -1) {
    if (buf != std::string(room + 16, '\x7f')) abort();
    return rc;
  }
  const void* nul = std::memchr(buf.data(), '\0', room);
  if (nul == nullptr) abort();
  host.assign(buf.data(), static_cast<const char*>(nul) - buf.data());
  if (url.find(host) == std::string::npos) abort();
  return rc;
}

void CheckParseUrl(const std::string& url, uint8_t selector) {
  // A null URL, type or host buffer: -1, nothing written.
  int type = -7;
  char small[4] = "abc";
  if (ParseUrl(nullptr, &type, small, sizeof small) != -1 || type != -7) abort();
  if (ParseUrl(url.c_str(), &type, nullptr, 64) != -1 || type != -7) abort();
  if (ParseUrl(url.c_str(), nullptr, small, sizeof small) != -1) abort();
  if (std::memcmp(small, "abc", 4) != 0) abort();

  // Room for any host: it is refused whatever the room, or it is found and
  // then needs exactly its length and a NUL.
  std::string host;
  int whole = Parse(url, static_cast<int>(url.size() + 1), host);
  std::string again;
  int sized = Parse(url, static_cast<int>(host.size() + 1), again);
  if (whole == 0 && (sized != 0 || again != host)) abort();
  if (whole == -1 && sized != -1) abort();
  if (Parse(url, static_cast<int>(host.size()), again) != -1) abort();
  // And any other size the input asks for.
  int size = static_cast<int>(selector) - 8;
  int rc = Parse(url, size, again);
  if (whole == 0 && size > static_cast<int>(host.size()) && (rc != 0 || again != host)) abort();
  if ((whole == -1 || size <= static_cast<int>(host.size())) && rc != -1) abort();
}

bool InRange(uint32_t a, uint32_t net, int bits) {
  uint32_t mask = bits == 0 ? 0 : ~uint32_t{0} << (32 - bits);
  return (a & mask) == (net & mask);
}

void CheckPrivate(const std::string& text) {
  int got = IsPrivateIPV4(text.c_str());
  if (got != 0 && got != 1) abort();
  in_addr a;
  if (inet_pton(AF_INET, text.c_str(), &a) != 1) return;
  uint32_t h = ntohl(a.s_addr);
  bool want = InRange(h, 0x0a000000, 8) || InRange(h, 0x7f000000, 8) ||
              InRange(h, 0xa9fe0000, 16) || InRange(h, 0xac100000, 12) ||
              InRange(h, 0xc0a80000, 16);
  if (got != (want ? 1 : 0)) abort();
}

struct Address {
  int family = 0;  // 0: not an address
  unsigned char bytes[16] = {};
};

Address Numeric(const std::string& text) {
  Address out;
  if (inet_pton(AF_INET, text.c_str(), out.bytes) == 1) {
    out.family = 4;
  } else if (inet_pton(AF_INET6, text.c_str(), out.bytes) == 1) {
    out.family = 6;
  }
  return out;
}

void CheckSubnet(const std::string& ip, const std::string& net, const std::string& mask) {
  int got = IsSameSubnet(ip.c_str(), net.c_str(), mask.c_str());
  if (got != 0 && got != 1) abort();
  if (IsSameSubnet(nullptr, net.c_str(), mask.c_str()) != 0 ||
      IsSameSubnet(ip.c_str(), nullptr, mask.c_str()) != 0 ||
      IsSameSubnet(ip.c_str(), net.c_str(), nullptr) != 0)
    abort();
  Address a = Numeric(ip), n = Numeric(net), m = Numeric(mask);
  bool want = a.family != 0 && a.family == n.family && a.family == m.family;
  const size_t len = a.family == 4 ? 4 : 16;
  for (size_t i = 0; want && i < len; ++i)
    if (((a.bytes[i] ^ n.bytes[i]) & m.bytes[i]) != 0) want = false;
  if (got != (want ? 1 : 0)) abort();
}

// The 16-byte test on raw bytes; a null pointer anywhere is a "no".
void CheckSubnetV6(const uint8_t* data, size_t size) {
  if (size < 48) return;
  in6_addr a, n, m;
  std::memcpy(&a, data, 16);
  std::memcpy(&n, data + 16, 16);
  std::memcpy(&m, data + 32, 16);
  if (IsSameSubnetV6(nullptr, &n, &m) != 0 || IsSameSubnetV6(&a, nullptr, &m) != 0 ||
      IsSameSubnetV6(&a, &n, nullptr) != 0)
    abort();
  bool want = true;
  for (int i = 0; i < 16; ++i)
    if (((a.s6_addr[i] ^ n.s6_addr[i]) & m.s6_addr[i]) != 0) want = false;
  if (IsSameSubnetV6(&a, &n, &m) != (want ? 1 : 0)) abort();
  // Every address lies in its own subnet, and in every one under a zero mask.
  in6_addr zero{};
  if (IsSameSubnetV6(&a, &a, &m) != 1 || IsSameSubnetV6(&a, &n, &zero) != 1) abort();
}

bool g_sandbox = false;

bool OneOf(const std::string& k, std::initializer_list<const char*> set) {
  for (const char* s : set)
    if (k == s) return true;
  return false;
}

// The same decision three ways, and its reason in every room.
void CheckExplain(const std::string& url, uint8_t selector) {
  const int need = ZANTProxyIsNeedProxy(url.c_str());
  char line[ZANTPROXY_REASON_MAX + 16];
  std::memset(line, 0x7f, sizeof line);
  if (ZANTProxyExplainUrl(url.c_str(), line, ZANTPROXY_REASON_MAX) != need) abort();
  if (std::memchr(line, '\0', ZANTPROXY_REASON_MAX) == nullptr) abort();
  for (size_t i = ZANTPROXY_REASON_MAX; i < sizeof line; ++i)
    if (line[i] != 0x7f) abort();
  const std::string text = line;
  const auto facts = zantproxy::fuzzing::ParseReason(text);
  const std::string& code = facts[0].second;
  // The switches are on: the host's addresses decide, or nothing does.
  const bool fits = need == 1 ? code == "public"
                    : need == 0
                        ? OneOf(code, {"private-range", "loopback-range", "link-local-range",
                                       "local-ipv6", "ipv6-loopback", "interface-subnet"})
                        : OneOf(code, {"bad-url", "no-host", "unresolved", "interfaces-failed",
                                       "undecidable-address"});
  if (!fits) abort();
  char addr[64];
  const int by_url = ZANTProxyGetAddrByUrl(url.c_str(), addr, sizeof addr);
  if (by_url != need || (need == 1 && std::strcmp(addr, "192.0.2.1:3128") != 0)) abort();

  zantproxy::fuzzing::CheckRooms(text, static_cast<int>(selector) - 8, [&](char* buf, int n) {
    if (ZANTProxyExplainUrl(url.c_str(), buf, n) != need) abort();
  });
  if (ZANTProxyExplainUrl(url.c_str(), nullptr, ZANTPROXY_REASON_MAX) != need) abort();
}

void CheckExplainNoUrl() {
  char line[ZANTPROXY_REASON_MAX];
  if (ZANTProxyExplainUrl(nullptr, line, sizeof line) != -1) abort();
  if (std::strcmp(line, "bad-url") != 0) abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string why = zantproxy::sandbox::Enter();
  g_sandbox = why.empty();
  if (!g_sandbox) {
    std::fprintf(stderr, "sandbox unavailable, decisions not run: %s\n", why.c_str());
    return 0;
  }
  // Names that the fuzzer may find: several addresses, one mapped, more
  // than a reason keeps.
  std::ofstream(zantproxy::core::paths::kMaster)
      << "proxy_enabled=yes\nbypass_enabled=yes\nhttp_host=192.0.2.1\nhttp_port=3128\n";
  std::ofstream("/etc/hosts", std::ios::app)
      << "10.1.2.3 lan\n198.51.100.7 wide\n2001:db8::7 wide\n::ffff:10.9.9.9 mapped\n"
      << "fd00::1 ula\n";
  for (int i = 1; i <= 10; ++i)
    std::ofstream("/etc/hosts", std::ios::app) << "203.0.113." << i << " many\n";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 4096) return 0;
  const uint8_t selector = data[0];
  std::string in(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string parts[3];
  size_t k = 0;
  for (char c : in) {
    if (c == '|' && k < 2) {
      ++k;
    } else {
      parts[k] += c;
    }
  }
  for (auto& p : parts) p = p.c_str();  // as a C caller passes them

  CheckParseUrl(in.c_str(), selector);
  CheckPrivate(parts[0]);
  CheckSubnet(parts[0], parts[1], parts[2]);
  CheckSubnetV6(data + 1, size - 1);
  if (g_sandbox) {
    CheckExplain(in.c_str(), selector);
    CheckExplainNoUrl();
  }
  return 0;
}
