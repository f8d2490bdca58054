// The names of the settings on the command line, for get and set.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "zantproxy.h"

namespace zantproxy::tool {

enum class Record { kSettings, kHttpServer, kHttpsServer };
enum class Kind { kSwitch, kText, kHost, kPort, kPassword };

struct SettingName {
  std::string_view name;
  Record record;
  Kind kind;
  int selector;  // the record's attribute or switch selector
};

inline constexpr SettingName kSettingNames[] = {
    {"proxy", Record::kSettings, Kind::kSwitch, ZANT_PROXY_SETTING_ENABLED},
    {"per-type", Record::kSettings, Kind::kSwitch, ZANT_PROXY_SETTING_ADV},
    {"bypass", Record::kSettings, Kind::kSwitch, ZANT_PROXY_SETTING_BYPASS},
    {"auth", Record::kSettings, Kind::kSwitch, ZANT_PROXY_SETTING_AUTH},
    {"user", Record::kSettings, Kind::kText, ZANT_PROXY_SETTING_USER},
    {"password", Record::kSettings, Kind::kPassword, ZANT_PROXY_SETTING_PWD},
    {"http-host", Record::kHttpServer, Kind::kHost, ZANT_PROXY_INFO_HOST},
    {"http-port", Record::kHttpServer, Kind::kPort, ZANT_PROXY_INFO_PORT},
    {"https-host", Record::kHttpsServer, Kind::kHost, ZANT_PROXY_INFO_HOST},
    {"https-port", Record::kHttpsServer, Kind::kPort, ZANT_PROXY_INFO_PORT},
};

// nullptr for a name that is not in the table.
const SettingName* FindSetting(std::string_view name);
// "proxy, per-type, ...", for messages.
std::string SettingNameList();

// on/off, yes/no, true/false, 1/0 in any letter case; nullopt for anything else.
std::optional<bool> ParseSwitch(std::string_view word);
inline constexpr char kSwitchWords[] = "on, off, yes, no, true, false, 1, 0";

// Why value cannot be stored under setting, or nullopt when it can.
std::optional<std::string> ValueProblem(const SettingName& setting, std::string_view value);

}  // namespace zantproxy::tool
