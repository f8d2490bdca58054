// zantproxy env: the proxy settings as the environment variables that curl,
// wget, apt, pip, git, Go and Python programs read, or as apt's own options.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "proxy_export.h"
#include "wiped_text.h"

namespace zantproxy::tool {

enum class EnvFormat {
  kSh,       // POSIX shell: eval "$(zantproxy env)"
  kFish,     // fish: zantproxy env --format fish | source
  kSystemd,  // an EnvironmentFile= and the output of an environment generator
};

// The credentials as ZANTProxyGetAuth gives them, user and password apart.
// Borrowed: the caller keeps (and wipes) the texts.
struct Credentials {
  std::string_view user;
  std::string_view password;
};

struct EnvSettings {
  // The servers ZANTProxyGetAddr gives for HTTP and HTTPS, each checked by
  // ServerProblem; nullopt where no proxy applies.
  std::optional<ProxyServer> http;
  std::optional<ProxyServer> https;
  // nullopt: the URLs carry no user information.
  std::optional<Credentials> credentials;
  // With bypass on, no_proxy lists localhost, PrivateRanges(), ::1,
  // fc00::/6 and these interface subnets (those without a prefix left out).
  bool bypass = false;
  std::vector<Ipv4Range> subnets;
  // The exceptions' entries (NoProxyEntries), first in no_proxy, bypass on
  // or off.
  std::vector<std::string> exceptions;
};

// http_proxy, https_proxy and their upper-case twins as
// http://USER:PASS@HOST:PORT/ (user and password percent-encoded), and
// no_proxy/NO_PROXY with bypass on; for sh and fish, every variable that
// does not apply is unset, so that none is left over from before; no_proxy
// with bypass on or exceptions. Every value is quoted for the format. nullopt
// when a value cannot be written for systemd (a character that
// AppendSystemdQuoted refuses, which a checked server and percent-encoded
// credentials never hold).
std::optional<WipedText> RenderEnv(const EnvSettings& settings, EnvFormat format);

// http://USER:PASS@HOST:PORT/, user and password percent-encoded, or
// http://HOST:PORT/ without credentials: the value of http_proxy.
WipedText ProxyUrl(const ProxyServer& server, const std::optional<Credentials>& credentials);

// A file for /etc/apt/apt.conf.d: Acquire::http::Proxy-Auto-Detect and
// Acquire::https::Proxy-Auto-Detect naming helper, which apt runs for every
// URL it fetches (apt-transport-http(1)) and which answers as the library
// decides, since apt has no option of its own for ranges that go direct.
// Then RenderAptProxies of settings without the credentials: what apt uses
// where the helper fails (apt says so and goes on with those), so that it
// goes to the proxy, never direct, unless no proxy applies. The file holds
// no credentials. nullopt when helper or a value holds a character
// AppendAptQuoted refuses.
std::optional<WipedText> RenderAptDetect(std::string_view helper, const EnvSettings& settings);

// The apt file where the helper cannot serve (apt's sandbox user may not read
// the configuration): Acquire::http::Proxy and Acquire::https::Proxy with the
// URLs of http_proxy and https_proxy, or DIRECT where no proxy applies (so
// that no http_proxy of the environment is taken instead). apt sends every
// request through the proxy then. nullopt when a value cannot be written (a
// character AppendAptQuoted refuses, which a checked server and
// percent-encoded credentials never hold).
std::optional<WipedText> RenderAptProxies(const EnvSettings& settings);

// The values RenderEnv gives http_proxy, https_proxy and no_proxy (their
// upper-case twins take the same), unquoted; nullopt where one does not
// apply.
struct EnvValues {
  std::optional<WipedText> http;
  std::optional<WipedText> https;
  std::optional<std::string> bypass;
};
EnvValues EnvVariableValues(const EnvSettings& settings);

// Pieces of RenderEnv. Each appends to out, a std::string or a WipedText.
// Every byte but ALPHA, DIGIT, '-', '.', '_', '~' as %XX (RFC 3986 userinfo
// allows more, but ':' must be encoded in the user name and nothing else then
// needs thought in any consumer).
template <class Text>
void AppendPercentEncoded(Text& out, std::string_view text);
// 'text', each ' as '\''.
template <class Text>
void AppendShQuoted(Text& out, std::string_view text);
// 'text', each \ and ' escaped with a backslash.
template <class Text>
void AppendFishQuoted(Text& out, std::string_view text);
// "text", each ", \ and ` escaped with a backslash; false, out unchanged,
// when text holds a control character (a line feed would end the
// assignment) or a '$' (a generator's output is expanded, an
// EnvironmentFile's is not, so no escape means the same in both).
template <class Text>
bool AppendSystemdQuoted(Text& out, std::string_view text);
// "text"; false, out unchanged, when text holds a '"', a '\' or a control
// character: apt's values have no escapes and end at a line's end, so any of
// these would end the value early or let the rest be read as another option.
template <class Text>
bool AppendAptQuoted(Text& out, std::string_view text);

}  // namespace zantproxy::tool
