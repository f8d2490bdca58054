// The configuration keys the records own, and what a record holds when its
// key is absent: the one place where these texts are spelled.
#pragma once

#include <array>
#include <string_view>

namespace zantproxy::core::keys {

struct Key {
  std::string_view name;
  std::string_view absent;  // the value taken when the key is missing
};

// One proxy server's keys. A port that is present but empty gives way to
// empty_port in the client strings.
struct ServerKeys {
  Key host;
  Key port;
  std::string_view empty_port;
};

// The HTTPS port reads "80" when absent, like the HTTP one: stored files and
// callers have always seen it so.
inline constexpr ServerKeys kHttpServer = {{"http_host", ""}, {"http_port", "80"}, "80"};
inline constexpr ServerKeys kHttpsServer = {{"https_host", ""}, {"https_port", "80"}, "443"};

inline constexpr Key kUser = {"proxy_user", ""};
inline constexpr Key kPassword = {"proxy_pwd", ""};

// The switches, indexed by their ZANT_PROXY_SETTING_* selector. Values are
// "yes" or "no".
inline constexpr std::array<Key, 4> kSwitches = {{
    {"proxy_enabled", "no"},
    {"adv_enabled", "no"},
    {"bypass_enabled", "yes"},
    {"auth_enabled", "no"},
}};

// Hosts that go direct while the proxy is on (net/bypass_hosts.h). No
// record owns it: saves of the records keep it as they keep any other line.
inline constexpr Key kBypassHosts = {"bypass_hosts", ""};

inline constexpr char kOn[] = "yes";
inline constexpr char kOff[] = "no";

}  // namespace zantproxy::core::keys
