#include "record/server_view.h"

#include "conf/config_text.h"

namespace zantproxy::core {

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

const keys::ServerKeys& KeysOf(ProxyType type) noexcept {
  return type == ProxyType::kHttps ? keys::kHttpsServer : keys::kHttpServer;
}

ServerView ScanServer(std::string_view text, ProxyType type) noexcept {
  const keys::ServerKeys& k = KeysOf(type);
  ServerView server = {.host = k.host.absent, .port = k.port.absent};
  ForEachEntry(text, [&](std::string_view key, std::string_view value) {
    if (key == k.host.name) {
      server.host = value;
    } else if (key == k.port.name) {
      server.port = value;
    }
  });
  return server;
}

}  // namespace zantproxy::core
