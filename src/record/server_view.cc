/*
 * Reads one proxy server's host and port by looking up key indexes in an indexed configuration
 * text. ServerOf uses the lookup its ConfigText offers, while ScanServer first indexes a bare
 * text; ServerFrom picks the keys and the fallbacks for both.
 */
#include "record/server_view.h"

#include "conf/config_text.h"
#include "record/answer_config.h"

namespace zantproxy::core {

const keys::ServerKeys& KeysOf(ProxyType type) noexcept {
  return type == ProxyType::kHttps ? keys::kHttpsServer : keys::kHttpServer;
}

namespace {

template <class Lookup>
ServerView ServerFrom(ProxyType type, Lookup&& value) noexcept {
  const keys::ServerKeys& k = KeysOf(type);
  const bool https = type == ProxyType::kHttps;
  return {.host = value(https ? kHttpsHostKey : kHttpHostKey).value_or(k.host.absent),
          .port = value(https ? kHttpsPortKey : kHttpPortKey).value_or(k.port.absent)};
}

}  // namespace

ServerView ServerOf(const ConfigText& config, ProxyType type) noexcept {
  return ServerFrom(type, [&](size_t i) { return config.Value(i); });
}

ServerView ScanServer(std::string_view text, ProxyType type) noexcept {
  // The index can go on return, since the views point into text, which must outlive them.
  const ConfigIndex index = ConfigIndex::Of(text, AnswerShape().indexed);
  return ServerFrom(type, [&](size_t i) { return index.Value(text, i); });
}

}  // namespace zantproxy::core
