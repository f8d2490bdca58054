#include "names.h"

#include <algorithm>
#include <cctype>

#include "net/bypass_hosts.h"
#include "output.h"
#include "proxy_export.h"

namespace zantproxy::tool {

const SettingName* FindSetting(std::string_view name) {
  for (const SettingName& s : kSettingNames)
    if (s.name == name || s.key == name || JsonName(s) == name) return &s;
  return nullptr;
}

std::string JsonName(const SettingName& setting) {
  std::string out(setting.name);
  std::replace(out.begin(), out.end(), '-', '_');
  return out;
}

std::string SettingNameList() {
  std::string out;
  for (const SettingName& s : kSettingNames) {
    if (!out.empty()) out += ", ";
    out += s.name;
  }
  return out;
}

std::optional<bool> ParseSwitch(std::string_view word) {
  std::string w(word);
  std::transform(w.begin(), w.end(), w.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (w == "on" || w == "yes" || w == "true" || w == "1") return true;
  if (w == "off" || w == "no" || w == "false" || w == "0") return false;
  return std::nullopt;
}

std::vector<std::string> ListEntries(std::string_view list) {
  std::vector<std::string> out;
  core::ForEachBypassEntry(
      list, [&](const core::BypassEntry& e, const core::BypassRule*) { out.emplace_back(e.text); });
  return out;
}

std::optional<std::string> ValueProblem(const SettingName& setting, std::string_view value) {
  switch (setting.kind) {
    case Kind::kSwitch:
      if (!ParseSwitch(value)) return std::string(kSwitchWords);
      return std::nullopt;
    case Kind::kHost:
      // Empty takes the server out of use; anything else must be a host
      // that env and pac can hand on.
      if (value.empty() || IsExportableHost(value)) return std::nullopt;
      return std::string(
          "a name of letters, digits, '-', '.', '_' and '~', an IPv6 address, or empty");
    case Kind::kPort:
      // Empty leaves the choice of port to the library (80, or 443 for the
      // HTTPS server with the per-type switch on).
      if (value.empty() || IsPortNumber(value)) return std::nullopt;
      return std::string("a port number from 1 to 65535, or empty");
    case Kind::kPassword:
      // One line of input; the library's texts end at a NUL.
      if (value.find('\0') != std::string_view::npos) return std::string("text without a NUL byte");
      return std::nullopt;
    case Kind::kHostList: {
      // Every entry as the decision takes it: one it would ignore is
      // refused rather than stored to no effect.
      std::optional<std::string> problem;
      core::ForEachBypassEntry(value, [&](const core::BypassEntry& e, const core::BypassRule* r) {
        if (r == nullptr && !problem) problem = "entry " + Quoted(e.text) + ": " + e.problem;
      });
      return problem;
    }
    case Kind::kText:
      // Each entry is one line, without escapes: a line feed would split it,
      // and no other control character belongs in a user name.
      if (std::any_of(value.begin(), value.end(), [](char c) {
            auto u = static_cast<unsigned char>(c);
            return u < 0x20 || u == 0x7f;
          }))
        return std::string("text without control characters");
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace zantproxy::tool
