/*
 * Collects the settings in one pass over the configuration text, then turns the four switch values
 * into 0 or 1.
 */
#include "record/settings_record.h"

#include "conf/config_text.h"
#include "record/config_snapshot.h"

namespace zantproxy {
namespace {

// ASCII only: the value is a byte string, whatever the caller's locale.
bool IsYes(std::string_view value) noexcept {
  constexpr std::string_view kYes = "yes";
  // The whole value must match: "YES" passes, but "yes1" fails here on its length.
  if (value.size() != kYes.size()) return false;
  for (size_t i = 0; i < kYes.size(); ++i) {
    char c = value[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kYes[i]) return false;
  }
  return true;
}

}  // namespace

SettingsView ScanSettings(std::string_view text) noexcept {
  // Raw values are held until the pass ends, so only the last entry of a key decides. Bypass alone
  // starts as "yes" and is on when its key is absent.
  std::string_view proxy = "no", adv = "no", bypass = "yes", auth = "no";
  SettingsView settings;
  ForEachEntry(text, [&](std::string_view key, std::string_view value) {
    if (key == "proxy_enabled") {
      proxy = value;
    } else if (key == "adv_enabled") {
      adv = value;
    } else if (key == "bypass_enabled") {
      bypass = value;
    } else if (key == "auth_enabled") {
      auth = value;
    } else if (key == "proxy_user") {
      settings.user = value;
    } else if (key == "proxy_pwd") {
      settings.password = value;
    }
  });
  settings.switches = {IsYes(proxy), IsYes(adv), IsYes(bypass), IsYes(auth)};
  return settings;
}

ProxySwitches LoadSwitches(Env& env) {
  SecretString text = ReadConfigSnapshot(env);
  // Only the integers leave this function; the views into text would dangle once it is destroyed.
  return ScanSettings(text.view()).switches;
}

}  // namespace zantproxy
