/*
 * Decides for one URL by reading the configuration, then building the interface view and the
 * exceptions over it, and handing them all to DecideForUrl. ExplainUrl goes through IsNeedProxy,
 * while GetAddrByUrl takes the same steps itself because it still needs the text for the address.
 * In both, config is declared before the exceptions, whose rules point into its text, so it is
 * destroyed after them.
 */
#include "answer/url_decision.h"

#include <cerrno>

#include "net/bypass.h"
#include "net/interface_view.h"
#include "record/answer_config.h"
#include "record/client_strings.h"
#include "record/settings_view.h"

namespace zantproxy::core {
namespace {

// Any nonzero number counts as on: a stored 2 or -1 acts as 1 does.
BypassSwitches BypassSwitchesOf(const ConfigText& config) noexcept {
  ProxySwitches switches = SettingsOf(config).switches;
  return {.proxy_enabled = switches.proxy_enabled != 0,
          .bypass_enabled = switches.bypass_enabled != 0};
}

}  // namespace

int IsNeedProxy(Env& env, const char* url, const KeptState& kept, Reason* why) {
  ConfigText config = ReadConfigText(env, AnswerShape(), kept.config, kept.seen);
  if (!config.status().ok()) {
    if (why != nullptr) {
      why->code = ReasonCode::kConfigUnreadable;
      why->error = config.status().error();
    }
    return -1;
  }
  InterfaceView interfaces(env, kept.watch, kept.seen);
  Exceptions exceptions(config, kept.rules);
  return DecideForUrl(env, BypassSwitchesOf(config), url, interfaces, exceptions.hosts(), why);
}

int ExplainUrl(Env& env, const char* url, char* buf, int size, const KeptState& kept, Reason* why) {
  // Comes before the decision, which may throw, so that buf is a valid string on that way out too.
  if (buf != nullptr && size > 0) buf[0] = '\0';
  Reason own;
  if (why == nullptr) why = &own;
  int need = IsNeedProxy(env, url, kept, why);
  WriteReason(*why, buf, size);
  return need;
}

int GetAddrByUrl(Env& env, const char* url, char* buf, int size, const KeptState& kept, Reason* why,
                 Status* error) {
  if (url == nullptr || buf == nullptr || size <= 0) {
    if (error != nullptr) *error = Status::Error(EINVAL);
    return -1;
  }
  ConfigText config = ReadConfigText(env, AnswerShape(), kept.config, kept.seen);
  if (!config.status().ok()) {
    if (error != nullptr) *error = config.status();
    return -1;
  }
  InterfaceView interfaces(env, kept.watch, kept.seen);
  Exceptions exceptions(config, kept.rules);
  int need = DecideForUrl(env, BypassSwitchesOf(config), url, interfaces, exceptions.hosts(), why);
  if (need <= 0) return need;
  // Always the HTTP server, whatever the URL's scheme.
  return WriteProxyAddr(config, ProxyType::kHttp, buf, size, error);
}

}  // namespace zantproxy::core
