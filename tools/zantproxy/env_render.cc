#include "env_render.h"

#include <string.h>

#include <utility>

namespace zantproxy::tool {
namespace {

// Wipes a text that holds the password when it goes.
class WipedText {
 public:
  explicit WipedText(size_t capacity) { text_.reserve(capacity); }
  ~WipedText() { ::explicit_bzero(text_.data(), text_.size()); }
  WipedText(const WipedText&) = delete;
  WipedText& operator=(const WipedText&) = delete;
  std::string& text() { return text_; }

 private:
  std::string text_;
};

bool AppendQuoted(std::string& out, std::string_view text, EnvFormat format) {
  switch (format) {
    case EnvFormat::kSh:
      AppendShQuoted(out, text);
      return true;
    case EnvFormat::kFish:
      AppendFishQuoted(out, text);
      return true;
    case EnvFormat::kSystemd:
      return AppendSystemdQuoted(out, text);
    case EnvFormat::kApt:
      return AppendAptQuoted(out, text);
  }
  return false;
}

// One variable set (value present) or unset.
bool AppendVariable(std::string& out, std::string_view name, const std::string* value,
                    EnvFormat format) {
  if (value == nullptr) {
    if (format == EnvFormat::kSh) out.append("unset ").append(name).append("\n");
    if (format == EnvFormat::kFish) out.append("set -e ").append(name).append("\n");
    return true;
  }
  if (format == EnvFormat::kSh) out.append("export ");
  if (format == EnvFormat::kFish) out.append("set -gx ");
  out.append(name).append(format == EnvFormat::kFish ? " " : "=");
  if (!AppendQuoted(out, *value, format)) return false;
  out.append("\n");
  return true;
}

void AppendUrl(std::string& out, const ProxyServer& server, const std::optional<Credentials>& c) {
  out.append("http://");
  if (c) {
    AppendPercentEncoded(out, c->user);
    out.append(":");
    AppendPercentEncoded(out, c->password);
    out.append("@");
  }
  out.append(Authority(server)).append("/");
}

// NAME "VALUE"; with DIRECT where no proxy applies.
bool AppendAptOption(std::string& out, std::string_view name, const std::string* value) {
  out.append(name).append(" ");
  if (!AppendAptQuoted(out, value ? std::string_view(*value) : std::string_view("DIRECT")))
    return false;
  out.append(";\n");
  return true;
}

std::string BypassList(const std::vector<Ipv4Range>& subnets) {
  std::string list = "localhost";
  for (const Ipv4Range& r : PrivateRanges()) list.append(",").append(*Cidr(r));
  list.append(",").append(kLoopbackIpv6).append(",").append(kLocalIpv6Prefix);
  for (const Ipv4Range& r : subnets) {
    std::optional<std::string> cidr = Cidr(r);
    if (cidr) list.append(",").append(*cidr);
  }
  return list;
}

}  // namespace

void AppendPercentEncoded(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (IsUnreserved(ch)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
}

void AppendShQuoted(std::string& out, std::string_view text) {
  out.push_back('\'');
  for (char c : text) {
    if (c == '\'')
      out.append("'\\''");
    else
      out.push_back(c);
  }
  out.push_back('\'');
}

void AppendFishQuoted(std::string& out, std::string_view text) {
  out.push_back('\'');
  for (char c : text) {
    if (c == '\'' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('\'');
}

bool AppendSystemdQuoted(std::string& out, std::string_view text) {
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f || c == '$') return false;
  }
  out.push_back('"');
  for (char c : text) {
    if (c == '"' || c == '\\' || c == '`') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return true;
}

bool AppendAptQuoted(std::string& out, std::string_view text) {
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f || c == '"' || c == '\\') return false;
  }
  out.append("\"").append(text).append("\"");
  return true;
}

std::optional<std::string> RenderEnv(const EnvSettings& s, EnvFormat format) {
  // Room enough that no text holding the password is ever reallocated,
  // which would leave a copy behind: each byte of the credentials takes at
  // most 3 bytes in the URL, each byte of the URL at most 4 once quoted.
  size_t secret = s.credentials ? s.credentials->user.size() + s.credentials->password.size() : 0;
  size_t host = 0;
  for (const auto* server : {&s.http, &s.https})
    if (*server) host = std::max(host, (*server)->host.size() + (*server)->port.size());
  size_t url_room = 3 * secret + host + 16;
  WipedText http(url_room), https(url_room);
  if (s.http) AppendUrl(http.text(), *s.http, s.credentials);
  if (s.https) AppendUrl(https.text(), *s.https, s.credentials);

  const std::string* http_value = s.http ? &http.text() : nullptr;
  const std::string* https_value = s.https ? &https.text() : nullptr;

  if (format == EnvFormat::kApt) {
    std::string out;
    out.reserve(2 * url_room + 64);
    if (!AppendAptOption(out, "Acquire::http::Proxy", http_value) ||
        !AppendAptOption(out, "Acquire::https::Proxy", https_value)) {
      ::explicit_bzero(out.data(), out.size());
      return std::nullopt;
    }
    return out;
  }

  std::string bypass;
  bool any = s.http || s.https;
  if (any && s.bypass) bypass = BypassList(s.subnets);

  std::string out;
  out.reserve(4 * (4 * url_room + 32) + 2 * (4 * bypass.size() + 32) + 256);
  const std::string* bypass_value = bypass.empty() ? nullptr : &bypass;
  const struct {
    std::string_view name;
    const std::string* value;
  } variables[] = {
      {"http_proxy", http_value},   {"HTTP_PROXY", http_value}, {"https_proxy", https_value},
      {"HTTPS_PROXY", https_value}, {"no_proxy", bypass_value}, {"NO_PROXY", bypass_value},
  };
  for (const auto& v : variables) {
    if (!AppendVariable(out, v.name, v.value, format)) {
      ::explicit_bzero(out.data(), out.size());
      return std::nullopt;
    }
  }
  return out;
}

EnvValues EnvVariableValues(const EnvSettings& s) {
  // Room enough that a URL holding the password is never reallocated.
  size_t secret = s.credentials ? s.credentials->user.size() + s.credentials->password.size() : 0;
  EnvValues out;
  for (auto [server, value] : {std::pair{&s.http, &out.http}, std::pair{&s.https, &out.https}}) {
    if (!*server) continue;
    value->emplace();
    (*value)->reserve(3 * secret + (*server)->host.size() + (*server)->port.size() + 16);
    AppendUrl(**value, **server, s.credentials);
  }
  if ((s.http || s.https) && s.bypass) out.bypass = BypassList(s.subnets);
  return out;
}

}  // namespace zantproxy::tool
