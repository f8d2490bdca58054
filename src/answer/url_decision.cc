#include "answer/url_decision.h"

#include "conf/config_snapshot.h"
#include "net/bypass.h"
#include "record/client_strings.h"
#include "record/settings_view.h"
#include "zantproxy.h"

namespace zantproxy::core {

BypassSwitches BypassSwitchesOf(std::string_view config) noexcept {
  ProxySwitches switches = ScanSettings(config).switches;
  return {.proxy_enabled = switches.proxy_enabled != 0,
          .bypass_enabled = switches.bypass_enabled != 0};
}

int IsNeedProxy(Env& env, const char* url, Reason* why) {
  SecretString config;
  if (Status read = ReadConfigForAnswer(env, config); !read.ok())
    return UnreadableConfig(read, why);
  return DecideForUrl(env, BypassSwitchesOf(config.view()), url, why);
}

int GetAddrByUrl(Env& env, const char* url, char* buf, int size) {
  if (url == nullptr || buf == nullptr || size <= 0) return -1;
  SecretString config;
  if (!ReadConfigForAnswer(env, config).ok()) return -1;
  int need = DecideForUrl(env, BypassSwitchesOf(config.view()), url);
  if (need <= 0) return need;
  // Always the HTTP server, whatever the URL's scheme.
  return WriteProxyAddr(config.view(), ZANT_PROXY_TYPE_HTTP, buf, size);
}

}  // namespace zantproxy::core
