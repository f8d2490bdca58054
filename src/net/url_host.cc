#include "net/url_host.h"

#include <cstring>

namespace zantproxy::core {
namespace {

bool IsLeadingSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// Position of the first c in text after its first character, or
// text.size(): a host's few bytes are quicker walked than searched.
size_t FindAfterFirst(std::string_view text, char c) {
  size_t at = 1;
  while (at < text.size() && text[at] != c) ++at;
  return at < text.size() ? at : text.size();
}

}  // namespace

UrlHost SplitUrlHost(std::string_view url) {
  size_t start = 0;
  while (start < url.size() && IsLeadingSpace(url[start])) ++start;
  std::string_view rest = url.substr(start);

  UrlHost out;
  if (StartsWithNoCase(rest, "https://")) {
    out.https = true;
    rest.remove_prefix(8);
  } else if (StartsWithNoCase(rest, "http://")) {
    rest.remove_prefix(7);
  } else if (StartsWithNoCase(rest, "ftp://")) {
    rest.remove_prefix(6);
  }

  // The authority ends at the path, query or fragment; its first character
  // is never an end, so "http:///a/b" names the host "/a". Browsers read a
  // backslash as '/', curl and wget as part of the user information:
  // "http://10.0.0.1\\@203.0.113.1/" names either host. Judging by one while
  // the client connects to the other can send a public request direct, so
  // with an '@' after a backslash no host is named. Without one the
  // backslash ends the authority (again never at its first character), as
  // browsers read it. A password may hold ':' and '@' (RFC 3986 only forbids
  // '/', '?', '#' unescaped), so the host begins after the last '@'. All of
  // it is found in one pass.
  constexpr size_t kNone = std::string_view::npos;
  size_t end = rest.size(), cut = kNone, last_at = kNone;
  bool backslash = false;
  for (size_t i = 0; i < rest.size(); ++i) {
    const char c = rest[i];
    if (i > 0 && (c == '/' || c == '?' || c == '#')) {
      end = i;
      break;
    }
    if (c == '\\') {
      backslash = true;
      if (i > 0 && cut == kNone) cut = i;
    } else if (c == '@') {
      if (backslash) return out;
      last_at = i;
    }
  }
  std::string_view host = rest.substr(0, cut == kNone ? end : cut);
  if (last_at != kNone) host.remove_prefix(last_at + 1);

  if (!host.empty() && host.front() == '[') {
    // Only a port may follow the literal.
    size_t close = host.find(']');
    if (close == std::string_view::npos) return out;
    if (close + 1 < host.size() && host[close + 1] != ':') return out;
    out.host = host.substr(1, close - 1);
  } else {
    // After user information, as at the start, the first character of the
    // host part is taken whatever it is: "http://u@:81/" names ":81".
    out.host = host.substr(0, FindAfterFirst(host, ':'));
  }
  out.ok = true;
  return out;
}

int CopyUrlHost(const UrlHost& parsed, char* host, int size) {
  if (!parsed.ok || size <= 0 || parsed.host.size() >= static_cast<size_t>(size)) return -1;
  std::memcpy(host, parsed.host.data(), parsed.host.size());
  host[parsed.host.size()] = '\0';
  return 0;
}

}  // namespace zantproxy::core
