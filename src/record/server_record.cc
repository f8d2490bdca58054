/*
 * Maps a C selector to a proxy type and a type to its key names, then walks a configuration text
 * for those two keys.
 */
#include "record/server_record.h"

#include "conf/config_text.h"

namespace zantproxy {

std::optional<ProxyType> ToProxyType(int type) noexcept {
  switch (type) {
    case ZANT_PROXY_TYPE_HTTP:
      return ProxyType::kHttp;
    case ZANT_PROXY_TYPE_HTTPS:
      return ProxyType::kHttps;
    default:
      return std::nullopt;
  }
}

ServerKeys KeysOf(ProxyType type) noexcept {
  if (type == ProxyType::kHttps) return {"https_host", "https_port"};
  return {"http_host", "http_port"};
}

ServerView ScanServer(std::string_view text, ProxyType type) noexcept {
  ServerKeys keys = KeysOf(type);
  ServerView server;
  // Each match overwrites the one before: http_port=80 followed by http_port=3128 leaves 3128.
  ForEachEntry(text, [&](std::string_view key, std::string_view value) {
    if (key == keys.host) {
      server.host = value;
    } else if (key == keys.port) {
      server.port = value;
    }
  });
  return server;
}

}  // namespace zantproxy
