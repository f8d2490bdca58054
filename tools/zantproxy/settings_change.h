// The settings as the library reads them, and what a set or a reload
// changed in them, for both commands to report alike.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "master.h"
#include "names.h"
#include "output.h"
#include "zantproxy.hpp"

namespace zantproxy::tool {

// The three records and the exceptions list, loaded after the master has
// been found readable.
struct Loaded {
  std::optional<Settings> settings = Settings::Load();
  std::optional<Server> http = Server::Load(ProxyType::kHttp);
  std::optional<Server> https = Server::Load(ProxyType::kHttps);
  std::optional<std::string> exceptions = ConfigValue(core::keys::kBypassHosts.name);
  bool ok() const { return settings && http && https && exceptions; }
};

// Gives the records the values that text holds, as the library would read
// them from it; false when one cannot be set.
bool TakeValuesFrom(Loaded& records, std::string_view text);

// The setting's value in the records: "on" or "off" for a switch, else the
// record's own text, borrowed (the password too, so that no copy is made);
// nullptr when it cannot be read.
const char* ValueOf(const Loaded& records, const SettingName& setting);

// The settings whose values differ between the two, in table order;
// nullopt when a value cannot be read.
std::optional<std::vector<const SettingName*>> ChangedSettings(const Loaded& before,
                                                               const Loaded& after);

// Whether one of changed is held by record r.
bool AnyIn(const std::vector<const SettingName*>& changed, Record r);

// What changed, on stdout:
//   text: a "-name=before" and a "+name=after" line per changed setting,
//         escaped, the password as eight asterisks (or empty);
//   JSON: {"changed": bool, "changes": [names], "before": {...}, "after": {...}},
//         each of before and after an object of every setting by its JSON
//         name, switches as booleans, the password as whether one is set.
// Every setting by its JSON name, as PrintChangeJson gives before and after:
// switches as booleans, the password as whether one is set (value_of gives
// it as an empty text for none), nullptr as null.
Json SettingsJson(const std::function<const char*(const SettingName&)>& value_of);

void PrintDiff(const Loaded& before, const Loaded& after,
               const std::vector<const SettingName*>& changed);
void PrintChangeJson(const Loaded& before, const Loaded& after,
                     const std::vector<const SettingName*>& changed, JsonForm form);

}  // namespace zantproxy::tool
