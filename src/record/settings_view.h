// The proxy settings as the configuration text holds them.
#pragma once

#include <string_view>

#include "platform/env.h"

namespace zantproxy::core {

// The four switches, each on when non-zero.
struct ProxySwitches {
  int proxy_enabled;
  int adv_enabled;
  int bypass_enabled;
  int auth_enabled;
};

// The settings in a configuration text, the texts pointing into it: the
// last occurrence of each key (exact key), the value of keys::k* where a key
// is absent. A switch reads 1 when its whole value is "yes" in any letter
// case, else 0.
struct SettingsView {
  ProxySwitches switches;
  std::string_view user;
  std::string_view password;
};
SettingsView ScanSettings(std::string_view text) noexcept;

// The four switches as the configuration holds them, read anew. Throws
// std::bad_alloc only.
ProxySwitches LoadSwitches(Env& env);

}  // namespace zantproxy::core
