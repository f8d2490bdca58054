#include "record/settings_view.h"

#include <cstddef>

#include "conf/config_text.h"
#include "record/answer_config.h"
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

// The last entry of each key, its absent value where it has none.
template <class Lookup>
SettingsView SettingsFrom(Lookup&& value) noexcept {
  auto text = [&](size_t i, const keys::Key& key) { return value(i).value_or(key.absent); };
  auto on = [&](size_t i) { return IsYes(text(kProxyEnabledKey + i, keys::kSwitches[i])); };
  return {.switches = {on(ZANT_PROXY_SETTING_ENABLED), on(ZANT_PROXY_SETTING_ADV),
                       on(ZANT_PROXY_SETTING_BYPASS), on(ZANT_PROXY_SETTING_AUTH)},
          .user = text(kUserKey, keys::kUser),
          .password = text(kPasswordKey, keys::kPassword)};
}

}  // namespace

SettingsView SettingsOf(const ConfigText& config) noexcept {
  return SettingsFrom([&](size_t i) { return config.Value(i); });
}

SettingsView ScanSettings(std::string_view text) noexcept {
  const ConfigIndex index = ConfigIndex::Of(text, AnswerShape().indexed);
  return SettingsFrom([&](size_t i) { return index.Value(text, i); });
}

}  // namespace zantproxy::core
