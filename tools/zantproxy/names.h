// The names of the settings on the command line, for get and set.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "record/config_keys.h"
#include "zantproxy.h"

namespace zantproxy::tool {

// kFile: a key of the configuration that no record holds.
enum class Record { kSettings, kHttpServer, kHttpsServer, kFile };
// kHostList: the exceptions, a comma-separated list (net/bypass_hosts.h).
enum class Kind { kSwitch, kText, kHost, kPort, kPassword, kHostList };

struct SettingName {
  std::string_view name;
  std::string_view key;  // the configuration file's key, which get and set take as well
  Record record;
  Kind kind;
  int selector;  // the record's attribute or switch selector
};

inline constexpr SettingName kSettingNames[] = {
    {"proxy", core::keys::kSwitches[ZANT_PROXY_SETTING_ENABLED].name, Record::kSettings,
     Kind::kSwitch, ZANT_PROXY_SETTING_ENABLED},
    {"per-type", core::keys::kSwitches[ZANT_PROXY_SETTING_ADV].name, Record::kSettings,
     Kind::kSwitch, ZANT_PROXY_SETTING_ADV},
    {"bypass", core::keys::kSwitches[ZANT_PROXY_SETTING_BYPASS].name, Record::kSettings,
     Kind::kSwitch, ZANT_PROXY_SETTING_BYPASS},
    {"auth", core::keys::kSwitches[ZANT_PROXY_SETTING_AUTH].name, Record::kSettings, Kind::kSwitch,
     ZANT_PROXY_SETTING_AUTH},
    {"user", core::keys::kUser.name, Record::kSettings, Kind::kText, ZANT_PROXY_SETTING_USER},
    {"password", core::keys::kPassword.name, Record::kSettings, Kind::kPassword,
     ZANT_PROXY_SETTING_PWD},
    {"http-host", core::keys::kHttpServer.host.name, Record::kHttpServer, Kind::kHost,
     ZANT_PROXY_INFO_HOST},
    {"http-port", core::keys::kHttpServer.port.name, Record::kHttpServer, Kind::kPort,
     ZANT_PROXY_INFO_PORT},
    {"https-host", core::keys::kHttpsServer.host.name, Record::kHttpsServer, Kind::kHost,
     ZANT_PROXY_INFO_HOST},
    {"https-port", core::keys::kHttpsServer.port.name, Record::kHttpsServer, Kind::kPort,
     ZANT_PROXY_INFO_PORT},
    {"bypass-hosts", core::keys::kBypassHosts.name, Record::kFile, Kind::kHostList, 0},
};

// The setting with this name, key or JSON field name; nullptr for none.
const SettingName* FindSetting(std::string_view name);
// The name as a JSON field: http_port for http-port.
std::string JsonName(const SettingName& setting);
// "proxy, per-type, ...", for messages.
std::string SettingNameList();

// on/off, yes/no, true/false, 1/0 in any letter case; nullopt for anything else.
std::optional<bool> ParseSwitch(std::string_view word);
inline constexpr char kSwitchWords[] = "on, off, yes, no, true, false, 1, 0";

// The entries of an exceptions list as written, blanks around them left out
// and empty ones dropped: the list as JSON shows it.
std::vector<std::string> ListEntries(std::string_view list);

// Why value cannot be stored under setting, or nullopt when it can.
std::optional<std::string> ValueProblem(const SettingName& setting, std::string_view value);

}  // namespace zantproxy::tool
