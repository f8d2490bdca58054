// The proxy server record: host and port of the HTTP or the HTTPS proxy.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/env.h"
#include "zantproxy.h"

namespace zantproxy {

enum class ProxyType { kHttp = ZANT_PROXY_TYPE_HTTP, kHttps = ZANT_PROXY_TYPE_HTTPS };

// The type a C selector names; nullopt for any other value.
std::optional<ProxyType> ToProxyType(int type) noexcept;

// The configuration keys of one type's server.
struct ServerKeys {
  std::string_view host;
  std::string_view port;
};
ServerKeys KeysOf(ProxyType type) noexcept;

// A server as the configuration text holds it, pointing into that text: the
// last occurrence of each key (exact key, value byte for byte), the defaults
// where a key is absent. The port defaults to "80" for HTTPS too.
struct ServerView {
  std::string_view host = "";
  std::string_view port = "80";
};
ServerView ScanServer(std::string_view text, ProxyType type) noexcept;

}  // namespace zantproxy
