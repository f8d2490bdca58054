// The proxy settings as the configuration text holds them.
#pragma once

#include <string_view>

#include "conf/kept_config.h"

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
// The same from a reading with its index (record/answer_config.h); the
// password reads empty from a kept text.
SettingsView SettingsOf(const ConfigText& config) noexcept;

}  // namespace zantproxy::core
