/*
 * Fills a SettingsView through a lookup from key index to optional value. SettingsOf and
 * ScanSettings differ only in the lookup they pass to SettingsFrom, so defaults and switch parsing
 * stay the same for both.
 */
#include "record/settings_view.h"

#include <cstddef>

#include "conf/config_text.h"
#include "record/answer_config.h"
#include "record/config_keys.h"

namespace zantproxy::core {
namespace {

// The last entry of each key, its absent value where it has none.
template <class Lookup>
SettingsView SettingsFrom(Lookup&& value) noexcept {
  auto text = [&](size_t i, const keys::Key& key) { return value(i).value_or(key.absent); };
  // Adding i relies on the switches' lookup indexes running on from kProxyEnabledKey in the order
  // of keys::kSwitches; reordering one alone would pair a value with another switch's default.
  auto on = [&](size_t i) { return keys::IsOn(text(kProxyEnabledKey + i, keys::kSwitches[i])); };
  return {.switches = {on(keys::kProxyEnabled), on(keys::kAdvEnabled), on(keys::kBypassEnabled),
                       on(keys::kAuthEnabled)},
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
