#include "record/client_strings.h"

#include <cstddef>
#include <cstring>
#include <string_view>

#include "record/config_snapshot.h"
#include "record/server_record.h"
#include "record/settings_record.h"

namespace zantproxy {
namespace {

int WriteEmpty(char* buf) noexcept {
  buf[0] = '\0';
  return 0;
}

// "first:second" and its NUL, only when all of it fits: never cut short.
int WritePair(std::string_view first, std::string_view second, char* buf, int size) noexcept {
  if (static_cast<size_t>(size) < first.size() + second.size() + 2) return -1;
  memcpy(buf, first.data(), first.size());
  buf[first.size()] = ':';
  memcpy(buf + first.size() + 1, second.data(), second.size());
  buf[first.size() + 1 + second.size()] = '\0';
  return 1;
}

}  // namespace

// The settings are read before the arguments are looked at, so even a bad
// call brings the cache copy into being.
int GetProxyAddr(Env& env, int type, char* buf, int size) {
  SecretString text = ReadConfigSnapshot(env);
  return WriteProxyAddr(text.view(), type, buf, size);
}

int WriteProxyAddr(std::string_view config, int type, char* buf, int size) noexcept {
  ProxySwitches switches = ScanSettings(config).switches;
  if (buf == nullptr || size <= 0) return -1;
  if (!switches.proxy_enabled) return WriteEmpty(buf);
  ProxyType server_type = ProxyType::kHttp;
  std::string_view fallback_port = "80";
  if (switches.adv_enabled && type != ZANT_PROXY_TYPE_HTTP) {
    if (type != ZANT_PROXY_TYPE_HTTPS) return -1;
    server_type = ProxyType::kHttps;
    fallback_port = "443";
  }
  ServerView server = ScanServer(config, server_type);
  if (server.host.empty()) return WriteEmpty(buf);
  return WritePair(server.host, server.port.empty() ? fallback_port : server.port, buf, size);
}

// Written straight from the configuration text: no further copy of the
// password is made on the way.
int GetProxyAuth(Env& env, char* buf, int size) {
  SecretString text = ReadConfigSnapshot(env);
  SettingsView settings = ScanSettings(text.view());
  if (buf == nullptr || size <= 0) return -1;
  if (!settings.switches.proxy_enabled || !settings.switches.auth_enabled) return WriteEmpty(buf);
  return WritePair(settings.user, settings.password, buf, size);
}

}  // namespace zantproxy
