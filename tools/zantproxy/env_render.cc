#include "env_render.h"

#include <utility>

namespace zantproxy::tool {
namespace {

bool AppendQuoted(WipedText& out, std::string_view text, EnvFormat format) {
  switch (format) {
    case EnvFormat::kSh:
      AppendShQuoted(out, text);
      return true;
    case EnvFormat::kFish:
      AppendFishQuoted(out, text);
      return true;
    case EnvFormat::kSystemd:
      return AppendSystemdQuoted(out, text);
  }
  return false;
}

// One variable set (value present) or unset.
bool AppendVariable(WipedText& out, std::string_view name, const WipedText* value,
                    EnvFormat format) {
  if (value == nullptr) {
    if (format == EnvFormat::kSh) out.append("unset ").append(name).append("\n");
    if (format == EnvFormat::kFish) out.append("set -e ").append(name).append("\n");
    return true;
  }
  if (format == EnvFormat::kSh) out.append("export ");
  if (format == EnvFormat::kFish) out.append("set -gx ");
  out.append(name).append(format == EnvFormat::kFish ? " " : "=");
  if (!AppendQuoted(out, value->view(), format)) return false;
  out.append("\n");
  return true;
}

void AppendUrl(WipedText& out, const ProxyServer& server, const std::optional<Credentials>& c) {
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
bool AppendAptOption(WipedText& out, std::string_view name, const WipedText* value) {
  out.append(name).append(" ");
  if (!AppendAptQuoted(out, value ? value->view() : std::string_view("DIRECT"))) return false;
  out.append(";\n");
  return true;
}

// nullopt where nothing goes direct.
std::optional<std::string> BypassList(const EnvSettings& s) {
  if ((!s.http && !s.https) || (!s.bypass && s.exceptions.empty())) return std::nullopt;
  std::string list;
  auto add = [&list](std::string_view entry) {
    if (!list.empty()) list.push_back(',');
    list.append(entry);
  };
  for (const std::string& e : s.exceptions) add(e);
  if (!s.bypass) return list;
  add("localhost");
  std::vector<std::string> ranges;
  for (const Ipv4Range& r : PrivateRanges()) AppendNoProxyForms(ranges, r);
  for (const std::string& r : ranges) add(r);
  add(kLoopbackIpv6);
  add(kLocalIpv6Prefix);
  ranges.clear();
  for (const Ipv4Range& r : s.subnets) AppendNoProxyForms(ranges, r);
  for (const std::string& r : ranges) add(r);
  return list;
}

}  // namespace

template <class Text>
void AppendPercentEncoded(Text& out, std::string_view text) {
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

template <class Text>
void AppendShQuoted(Text& out, std::string_view text) {
  out.push_back('\'');
  for (char c : text) {
    if (c == '\'')
      out.append("'\\''");
    else
      out.push_back(c);
  }
  out.push_back('\'');
}

template <class Text>
void AppendFishQuoted(Text& out, std::string_view text) {
  out.push_back('\'');
  for (char c : text) {
    if (c == '\'' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('\'');
}

template <class Text>
bool AppendSystemdQuoted(Text& out, std::string_view text) {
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

template <class Text>
bool AppendAptQuoted(Text& out, std::string_view text) {
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f || c == '"' || c == '\\') return false;
  }
  out.append("\"").append(text).append("\"");
  return true;
}

std::optional<WipedText> RenderEnv(const EnvSettings& s, EnvFormat format) {
  WipedText http, https;
  if (s.http) AppendUrl(http, *s.http, s.credentials);
  if (s.https) AppendUrl(https, *s.https, s.credentials);
  const WipedText* http_value = s.http ? &http : nullptr;
  const WipedText* https_value = s.https ? &https : nullptr;

  WipedText bypass;
  if (std::optional<std::string> list = BypassList(s)) bypass.append(*list);

  WipedText out;
  const WipedText* bypass_value = bypass.empty() ? nullptr : &bypass;
  const struct {
    std::string_view name;
    const WipedText* value;
  } variables[] = {
      {"http_proxy", http_value},   {"HTTP_PROXY", http_value}, {"https_proxy", https_value},
      {"HTTPS_PROXY", https_value}, {"no_proxy", bypass_value}, {"NO_PROXY", bypass_value},
  };
  for (const auto& v : variables)
    if (!AppendVariable(out, v.name, v.value, format)) return std::nullopt;
  return out;
}

WipedText ProxyUrl(const ProxyServer& server, const std::optional<Credentials>& credentials) {
  WipedText out;
  AppendUrl(out, server, credentials);
  return out;
}

std::optional<WipedText> RenderAptDetect(std::string_view helper, const EnvSettings& settings) {
  WipedText out;
  for (const char* scheme : {"http", "https"}) {
    out.append("Acquire::").append(scheme).append("::Proxy-Auto-Detect ");
    if (!AppendAptQuoted(out, helper)) return std::nullopt;
    out.append(";\n");
  }
  EnvSettings servers = settings;
  servers.credentials.reset();
  std::optional<WipedText> fallback = RenderAptProxies(servers);
  if (!fallback) return std::nullopt;
  out.append(fallback->view());
  return out;
}

std::optional<WipedText> RenderAptProxies(const EnvSettings& s) {
  EnvValues values = EnvVariableValues(s);
  WipedText out;
  if (!AppendAptOption(out, "Acquire::http::Proxy", values.http ? &*values.http : nullptr) ||
      !AppendAptOption(out, "Acquire::https::Proxy", values.https ? &*values.https : nullptr))
    return std::nullopt;
  return out;
}

EnvValues EnvVariableValues(const EnvSettings& s) {
  EnvValues out;
  for (auto [server, value] : {std::pair{&s.http, &out.http}, std::pair{&s.https, &out.https}}) {
    if (!*server) continue;
    AppendUrl(value->emplace(), **server, s.credentials);
  }
  out.bypass = BypassList(s);
  return out;
}

template void AppendPercentEncoded(std::string&, std::string_view);
template void AppendPercentEncoded(WipedText&, std::string_view);
template void AppendShQuoted(std::string&, std::string_view);
template void AppendShQuoted(WipedText&, std::string_view);
template void AppendFishQuoted(std::string&, std::string_view);
template void AppendFishQuoted(WipedText&, std::string_view);
template bool AppendSystemdQuoted(std::string&, std::string_view);
template bool AppendSystemdQuoted(WipedText&, std::string_view);
template bool AppendAptQuoted(std::string&, std::string_view);
template bool AppendAptQuoted(WipedText&, std::string_view);

}  // namespace zantproxy::tool
