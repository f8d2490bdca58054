// A proxy server (host and port of the HTTP or the HTTPS proxy) as the
// configuration text holds it.
#pragma once

#include <string_view>

#include "conf/kept_config.h"
#include "record/config_keys.h"

namespace zantproxy::core {

enum class ProxyType { kHttp, kHttps };

// The configuration keys of one type's server.
const keys::ServerKeys& KeysOf(ProxyType type) noexcept;

// A server in a configuration text, pointing into that text: the last
// occurrence of each key (exact key, value byte for byte), the key's absent
// value where it is missing.
struct ServerView {
  std::string_view host;
  std::string_view port;
};
ServerView ScanServer(std::string_view text, ProxyType type) noexcept;
// The same from a reading with its index (record/answer_config.h).
ServerView ServerOf(const ConfigText& config, ProxyType type) noexcept;

}  // namespace zantproxy::core
