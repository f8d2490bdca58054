/*
 * Turns the user name, the password and the four switches into six key and value entries, which
 * SaveToMaster stores; its status is returned unchanged.
 */
#include "record/proxy_setting_apply.h"

#include <array>

#include "record/config_keys.h"
#include "record/master_save.h"

namespace zantproxy::core {
namespace {

constexpr SaveLogLines kLogLines = {
    .unit = "proxy_setting_apply", .entry_line = 59, .rename_line = 70, .cache_line = 74};

const char* YesNo(int on) { return on != 0 ? keys::kOn : keys::kOff; }

}  // namespace

Status ApplyProxySetting(Env& env, const ProxySwitches& switches, const char* user,
                         const char* password) {
  const auto& sw = keys::kSwitches;
  // All six entries go into every save, so a switch that is off is passed as keys::kOff, not left
  // out.
  const std::array<OwnedEntry, 6> owned = {{
      {keys::kUser.name, user},
      {keys::kPassword.name, password},
      {sw[keys::kProxyEnabled].name, YesNo(switches.proxy_enabled)},
      {sw[keys::kAdvEnabled].name, YesNo(switches.adv_enabled)},
      {sw[keys::kBypassEnabled].name, YesNo(switches.bypass_enabled)},
      {sw[keys::kAuthEnabled].name, YesNo(switches.auth_enabled)},
  }};
  return SaveToMaster(env, kLogLines, owned);
}

}  // namespace zantproxy::core
