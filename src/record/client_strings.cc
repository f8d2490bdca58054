#include "record/client_strings.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string_view>

#include "record/answer_config.h"
#include "record/server_view.h"
#include "record/settings_view.h"

namespace zantproxy::core {
namespace {

int WriteEmpty(char* buf) noexcept {
  buf[0] = '\0';
  return 0;
}

int Fail(Status* error, Status why) noexcept {
  if (error != nullptr) *error = why;
  return -1;
}

// "first:second" and its NUL, only when all of it fits: never cut short.
int WritePair(std::string_view first, std::string_view second, char* buf, int size,
              Status* error) noexcept {
  if (static_cast<size_t>(size) < first.size() + second.size() + 2)
    return Fail(error, Status::Error(ERANGE));
  memcpy(buf, first.data(), first.size());
  buf[first.size()] = ':';
  memcpy(buf + first.size() + 1, second.data(), second.size());
  buf[first.size() + 1 + second.size()] = '\0';
  return 1;
}

}  // namespace

// The settings are read before the arguments are looked at, so even a bad
// call brings the cache copy into being.
int GetProxyAddr(Env& env, std::optional<ProxyType> type, char* buf, int size, KeptConfig* kept,
                 Status* error, const WatchSeen& seen) {
  ConfigText config = ReadConfigText(env, AnswerShape(), kept, seen);
  if (!config.status().ok()) return Fail(error, config.status());
  return WriteProxyAddr(config, type, buf, size, error);
}

int WriteProxyAddr(const ConfigText& config, std::optional<ProxyType> type, char* buf, int size,
                   Status* error) noexcept {
  ProxySwitches switches = SettingsOf(config).switches;
  if (buf == nullptr || size <= 0) return Fail(error, Status::Error(EINVAL));
  if (!switches.proxy_enabled) return WriteEmpty(buf);
  ProxyType server_type = ProxyType::kHttp;
  if (switches.adv_enabled && type != ProxyType::kHttp) {
    if (type != ProxyType::kHttps) return Fail(error, Status::Error(EINVAL));
    server_type = ProxyType::kHttps;
  }
  ServerView server = ServerOf(config, server_type);
  if (server.host.empty()) return WriteEmpty(buf);
  std::string_view port = server.port.empty() ? KeysOf(server_type).empty_port : server.port;
  return WritePair(server.host, port, buf, size, error);
}

// Written straight from the configuration text: no further copy of the
// password is made on the way.
int GetProxyAuth(Env& env, char* buf, int size, Status* error) {
  ConfigText config = ReadConfigText(env, AnswerShape());
  if (!config.status().ok()) return Fail(error, config.status());
  SettingsView settings = SettingsOf(config);
  if (buf == nullptr || size <= 0) return Fail(error, Status::Error(EINVAL));
  if (!settings.switches.proxy_enabled || !settings.switches.auth_enabled) return WriteEmpty(buf);
  return WritePair(settings.user, settings.password, buf, size, error);
}

}  // namespace zantproxy::core
