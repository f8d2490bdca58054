#include "record/settings_view.h"

#include <array>
#include <cstddef>

#include "conf/config_snapshot.h"
#include "conf/config_text.h"
#include "record/config_keys.h"
#include "zantproxy.h"

namespace zantproxy::core {
namespace {

// ASCII only: the value is a byte string, whatever the caller's locale.
bool IsYes(std::string_view value) noexcept {
  constexpr std::string_view kYes = keys::kOn;
  if (value.size() != kYes.size()) return false;
  for (size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kYes[i]) return false;
  }
  return true;
}

}  // namespace

SettingsView ScanSettings(std::string_view text) noexcept {
  std::array<std::string_view, keys::kSwitches.size()> switches;
  for (size_t i = 0; i < switches.size(); ++i) switches[i] = keys::kSwitches[i].absent;
  std::string_view user = keys::kUser.absent;
  std::string_view password = keys::kPassword.absent;
  ForEachEntry(text, [&](std::string_view key, std::string_view value) {
    if (key == keys::kUser.name) {
      user = value;
    } else if (key == keys::kPassword.name) {
      password = value;
    } else {
      for (size_t i = 0; i < switches.size(); ++i) {
        if (key == keys::kSwitches[i].name) switches[i] = value;
      }
    }
  });
  return {.switches = {IsYes(switches[ZANT_PROXY_SETTING_ENABLED]),
                       IsYes(switches[ZANT_PROXY_SETTING_ADV]),
                       IsYes(switches[ZANT_PROXY_SETTING_BYPASS]),
                       IsYes(switches[ZANT_PROXY_SETTING_AUTH])},
          .user = user,
          .password = password};
}

ProxySwitches LoadSwitches(Env& env) {
  SecretString text = ReadConfigSnapshot(env);
  return ScanSettings(text.view()).switches;
}

}  // namespace zantproxy::core
