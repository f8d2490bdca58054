/*
 * Carries setting values between configuration text, loaded records and printed output.
 * TakeValuesFrom overwrites records with what a text holds, ValueOf reads one setting back as
 * text, and ChangedSettings compares two sets of records through it. The resulting list points
 * into kSettingNames, and PrintDiff and PrintChangeJson take their changed settings from such a
 * list. Both show whether a password is set, without its text.
 */
#include "settings_change.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "record/server_view.h"
#include "record/settings_view.h"
#include "wiped_text.h"

namespace zantproxy::tool {

bool TakeValuesFrom(Loaded& records, std::string_view text) {
  if (!records.ok()) return false;
  using Sw = Settings::Switch;
  const core::SettingsView s = core::ScanSettings(text);
  Settings& settings = *records.settings;
  // The chain stops at the first setter that refuses, and the values set before it stay, so after
  // false the records may be a mixture.
  bool ok = settings.set(Sw::kProxy, s.switches.proxy_enabled != 0) &&
            settings.set(Sw::kPerType, s.switches.adv_enabled != 0) &&
            settings.set(Sw::kBypass, s.switches.bypass_enabled != 0) &&
            settings.set(Sw::kAuth, s.switches.auth_enabled != 0) &&
            settings.set_user(std::string(s.user));
  {
    // set_password takes a C string, so the scanned piece needs a terminated copy. The inner block
    // ends that copy's life as soon as the setter returns.
    WipedText password;
    password.append(s.password);
    ok = ok && settings.set_password(password.c_str());
  }
  const std::pair<Server*, core::ProxyType> servers[] = {
      {&*records.http, core::ProxyType::kHttp}, {&*records.https, core::ProxyType::kHttps}};
  for (const auto& [server, type] : servers) {
    const core::ServerView v = core::ScanServer(text, type);
    ok = ok && server->set_host(std::string(v.host)) && server->set_port(std::string(v.port));
  }
  return ok;
}

namespace {

// A fixed length, so that the mask does not tell how long the password is.
constexpr char kMask[] = "********";

// What --diff shows of a value: never the password itself.
const char* Shown(const SettingName& setting, const char* value) {
  // Replacing one password by another prints the mask on both lines; setting a first one prints an
  // empty value before and the mask after.
  if (setting.kind == Kind::kPassword) return value[0] != '\0' ? kMask : "";
  return value;
}

}  // namespace

Json SettingsJson(const std::function<const char*(const SettingName&)>& value_of) {
  Json out = Json::object();
  for (const SettingName& s : kSettingNames) {
    const char* value = value_of(s);
    std::string name = JsonName(s);
    // Null is tested first, as the branches below read through value. A switch is true only for
    // the exact word "on", which is what ValueOf gives.
    if (value == nullptr)
      out[name.c_str()] = nullptr;
    else if (s.kind == Kind::kSwitch)
      out[name.c_str()] = std::strcmp(value, "on") == 0;
    else if (s.kind == Kind::kPassword)
      out[name.c_str()] = value[0] != '\0';
    else if (s.kind == Kind::kHostList)
      out[name.c_str()] = ListEntries(value);
    else
      out[name.c_str()] = value;
  }
  return out;
}

namespace {

Json AllSettings(const Loaded& records) {
  return SettingsJson([&](const SettingName& s) { return ValueOf(records, s); });
}

}  // namespace

// The optionals are dereferenced unchecked: the caller must have seen ok() return true.
const char* ValueOf(const Loaded& l, const SettingName& setting) {
  switch (setting.record) {
    case Record::kFile:
      return l.exceptions->c_str();
    case Record::kSettings:
      if (setting.kind == Kind::kSwitch) {
        int on = 0;
        if (ZANTProxySettingAttrBoolGet(l.settings->get(), setting.selector, &on) != 0)
          return nullptr;
        return on ? "on" : "off";
      }
      return ZANTProxySettingAttrStrGet(l.settings->get(), setting.selector);
    case Record::kHttpServer:
      return ZANTProxyInfoAttrGet(l.http->get(), setting.selector);
    case Record::kHttpsServer:
      return ZANTProxyInfoAttrGet(l.https->get(), setting.selector);
  }
  return nullptr;
}

std::optional<std::vector<const SettingName*>> ChangedSettings(const Loaded& before,
                                                               const Loaded& after) {
  std::vector<const SettingName*> changed;
  for (const SettingName& s : kSettingNames) {
    const char* was = ValueOf(before, s);
    const char* is = ValueOf(after, s);
    // One unreadable value gives up the whole comparison, so that it is not passed over as
    // unchanged.
    if (was == nullptr || is == nullptr) return std::nullopt;
    if (std::strcmp(was, is) != 0) changed.push_back(&s);
  }
  return changed;
}

bool AnyIn(const std::vector<const SettingName*>& changed, Record r) {
  for (const SettingName* s : changed)
    if (s->record == r) return true;
  return false;
}

void PrintDiff(const Loaded& before, const Loaded& after,
               const std::vector<const SettingName*>& changed) {
  for (const SettingName* s : changed) {
    // The before line comes first: a port going from 8080 to 3128 prints -http-port=8080, then
    // +http-port=3128.
    for (auto [sign, records] : {std::pair{'-', &before}, std::pair{'+', &after}}) {
      std::fputc(sign, stdout);
      PrintEscaped(s->name);
      std::fputc('=', stdout);
      PrintEscaped(Shown(*s, ValueOf(*records, *s)));
      std::fputc('\n', stdout);
    }
  }
}

void PrintChangeJson(const Loaded& before, const Loaded& after,
                     const std::vector<const SettingName*>& changed, JsonForm form) {
  Json names = Json::array();
  for (const SettingName* s : changed) names.push_back(JsonName(*s));
  Json out = {{"changed", !changed.empty()},
              {"changes", std::move(names)},
              {"before", AllSettings(before)},
              {"after", AllSettings(after)}};
  PrintJson(out, form);
}

}  // namespace zantproxy::tool
