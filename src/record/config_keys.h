// The configuration keys the records own, and what a record holds when its
// key is absent: the one place where these texts are spelled.
#pragma once

#include <array>
#include <cstddef>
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
// Hosts that go direct while the proxy is on (net/bypass_hosts.h). No
// record holds it: their saves keep it as any other line, and the edit call
// writes it like any other key.
inline constexpr Key kBypassHosts = {"bypass_hosts", ""};

// The switches, in this order. Values are "yes" or "no".
enum Switch : std::size_t { kProxyEnabled, kAdvEnabled, kBypassEnabled, kAuthEnabled };
inline constexpr std::array<Key, 4> kSwitches = {{
    {"proxy_enabled", "no"},
    {"adv_enabled", "no"},
    {"bypass_enabled", "yes"},
    {"auth_enabled", "no"},
}};

// What the value of a key the library owns takes.
enum class Form : unsigned char {
  kSwitch,    // kOn or kOff
  kHost,      // a host name or address, or empty
  kPort,      // a number from 1 to 65535, or empty
  kText,      // any text without a line feed
  kSecret,    // the same, and never shown
  kHostList,  // entries of the bypass list, comma-separated
};

struct OwnedKey {
  Key key;
  Form form;
};

// Every key the library owns, in the order proxy.conf(5) lists them: what
// the edit call takes and what verify checks.
inline constexpr std::array<OwnedKey, 11> kOwned = {{
    {kSwitches[0], Form::kSwitch},
    {kSwitches[1], Form::kSwitch},
    {kSwitches[2], Form::kSwitch},
    {kSwitches[3], Form::kSwitch},
    {kHttpServer.host, Form::kHost},
    {kHttpServer.port, Form::kPort},
    {kHttpsServer.host, Form::kHost},
    {kHttpsServer.port, Form::kPort},
    {kUser, Form::kText},
    {kPassword, Form::kSecret},
    {kBypassHosts, Form::kHostList},
}};

inline constexpr char kOn[] = "yes";
inline constexpr char kOff[] = "no";

// How a switch's value reads: on only when the whole of it is "yes" in any
// letter case. ASCII only: the value is a byte string, whatever the
// caller's locale.
constexpr bool IsOn(std::string_view value) noexcept {
  constexpr std::string_view yes = kOn;
  if (value.size() != yes.size()) return false;
  for (size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != yes[i]) return false;
  }
  return true;
}

}  // namespace zantproxy::core::keys
