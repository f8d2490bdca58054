// The proxy settings record as the core keeps it.
#pragma once

#include <string>
#include <string_view>

#include "platform/env.h"

namespace zantproxy {

// Declared here so that the decision can load the switches; the record's
// texts and their handling live with the implementation.
struct ProxySwitches {
  int proxy_enabled = 0;
  int adv_enabled = 0;
  int bypass_enabled = 1;
  int auth_enabled = 0;
};

// The four switches as the configuration holds them (defaults when absent).
// Throws std::bad_alloc only.
ProxySwitches LoadSwitches(Env& env);

// The settings as the configuration text holds them, the texts pointing into
// that text: the last occurrence of each key (exact key), the defaults where
// a key is absent. A switch reads 1 when its whole value is "yes" in any
// letter case, else 0.
struct SettingsView {
  ProxySwitches switches;
  std::string_view user = "";
  std::string_view password = "";
};
SettingsView ScanSettings(std::string_view text) noexcept;

}  // namespace zantproxy
