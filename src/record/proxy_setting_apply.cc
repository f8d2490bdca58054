#include <array>

#include "record/apply.h"
#include "record/save.h"

namespace zantproxy {
namespace {

constexpr SaveUnit kUnit = {
    .name = "proxy_setting_apply", .entry_line = 59, .rename_line = 70, .cache_line = 74};

const char* YesNo(int on) { return on != 0 ? "yes" : "no"; }

}  // namespace

int ApplyProxySetting(Env& env, const ProxySwitches& switches, const char* user,
                      const char* password) {
  const std::array<OwnedEntry, 6> owned = {{
      {"proxy_user", user},
      {"proxy_pwd", password},
      {"proxy_enabled", YesNo(switches.proxy_enabled)},
      {"adv_enabled", YesNo(switches.adv_enabled)},
      {"bypass_enabled", YesNo(switches.bypass_enabled)},
      {"auth_enabled", YesNo(switches.auth_enabled)},
  }};
  return SaveToMaster(env, kUnit, owned);
}

}  // namespace zantproxy
