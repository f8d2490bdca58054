// What zantproxy env and pac print, from settings given directly.
#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "env_render.h"
#include "pac_render.h"
#include "program.h"
#include "proxy_export.h"

namespace zantproxy::tool {
namespace {

// Hostile texts for every quoting: what a user name or password may hold.
const std::vector<std::string> kHostile = {
    "",
    "plain",
    "a:b@c%d",
    "it's",
    "'",
    "''\\'",
    "\"double\" `tick` $(touch /nonexistent/marker) ${HOME} $HOME",
    "back\\slash\\",
    "line\nbreak\r\n",
    "tab\tand\x01\x7f",
    "caf\xc3\xa9 \xff",
    "; rm -rf / #",
};

// What /bin/sh makes of an assignment, printed back.
std::string ThroughSh(const std::string& script) {
  testkit::ProgramResult r = testkit::RunProgram({.argv = {"/bin/sh", "-c", script}});
  return r.status == 0 ? r.out : "<failed>";
}

TEST(EnvQuoting, ShGivesEveryTextBackUnchanged) {
  for (const std::string& text : kHostile) {
    SCOPED_TRACE(text);
    std::string script = "v=";
    AppendShQuoted(script, text);
    script += "; printf '%s' \"$v\"";
    EXPECT_EQ(ThroughSh(script), text);
  }
}

TEST(EnvQuoting, FishAndSystemdEscapeTheirSpecialCharacters) {
  struct Case {
    std::string text;
    std::string fish;
    std::string systemd;  // empty: refused
    // clang-format off
  } cases[] = {
      {"", "''", "\"\""},
      {"a b", "'a b'", "\"a b\""},
      {"it's", "'it\\'s'", "\"it's\""},
      {"a\\b", "'a\\\\b'", "\"a\\\\b\""},
      {"\"q\" `t`", "'\"q\" `t`'", "\"\\\"q\\\" \\`t\\`\""},
      {"$HOME", "'$HOME'", ""},
      {"a\nb", "'a\nb'", ""},
      {"a\rb", "'a\rb'", ""},
      {"a\x7f", "'a\x7f'", ""},
      {"caf\xc3\xa9", "'caf\xc3\xa9'", "\"caf\xc3\xa9\""},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string fish, systemd = "unchanged";
    AppendFishQuoted(fish, c.text);
    EXPECT_EQ(fish, c.fish);
    bool ok = AppendSystemdQuoted(systemd, c.text);
    EXPECT_EQ(ok, !c.systemd.empty());
    EXPECT_EQ(systemd, ok ? "unchanged" + c.systemd : "unchanged");
  }
}

TEST(EnvQuoting, AptRefusesWhatEndsItsValues) {
  struct Case {
    std::string text;
    std::string apt;  // empty: refused
    // clang-format off
  } cases[] = {
      {"", "\"\""},
      {"a b;c {d} // e /* f */ #g", "\"a b;c {d} // e /* f */ #g\""},
      {"http://u%22%3B:p@h:1/", "\"http://u%22%3B:p@h:1/\""},
      {"a\"; X \"1", ""},
      {"a\\b", ""},
      {"a\nX \"1\";", ""},
      {"a\rb", ""},
      {"a\x7f", ""},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string apt = "unchanged";
    bool ok = AppendAptQuoted(apt, c.text);
    EXPECT_EQ(ok, !c.apt.empty());
    EXPECT_EQ(apt, ok ? "unchanged" + c.apt : "unchanged");
  }
}

TEST(EnvQuoting, PercentEncodingLeavesOnlyUnreservedCharacters) {
  for (const std::string& text : kHostile) {
    SCOPED_TRACE(text);
    std::string encoded;
    AppendPercentEncoded(encoded, text);
    std::string decoded;
    for (size_t i = 0; i < encoded.size(); ++i) {
      char c = encoded[i];
      bool unreserved = std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' ||
                        c == '_' || c == '~';
      if (c == '%' && i + 2 < encoded.size() && std::isxdigit(encoded[i + 1]) &&
          std::isxdigit(encoded[i + 2])) {
        decoded += static_cast<char>(std::stoi(encoded.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else {
        EXPECT_TRUE(unreserved) << "raw '" << c << "' in " << encoded;
        decoded += c;
      }
    }
    EXPECT_EQ(decoded, text);
  }
  std::string s;
  AppendPercentEncoded(s, "a:b@%/ ~");
  EXPECT_EQ(s, "a%3Ab%40%25%2F%20~");
}

TEST(ProxyServers, OnlyHostsAndPortsThatStandInAUrlPass) {
  struct Case {
    const char* host;
    const char* port;
    bool ok;
    const char* authority;
    // clang-format off
  } cases[] = {
      {"192.0.2.7", "3128", true, "192.0.2.7:3128"},
      {"proxy.example-1.test", "80", true, "proxy.example-1.test:80"},
      {"Proxy_host~1", "65535", true, "Proxy_host~1:65535"},
      {"fd00::1", "3128", true, "[fd00::1]:3128"},
      {"[fd00::1]", "1", true, "[fd00::1]:1"},
      {"::ffff:192.0.2.7", "8080", true, "[::ffff:192.0.2.7]:8080"},
      {"", "80", false, nullptr},
      {"a b", "80", false, nullptr},
      {"user@host", "80", false, nullptr},
      {"host/path", "80", false, nullptr},
      {"host;DIRECT", "80", false, nullptr},
      {"$(touch x)", "80", false, nullptr},
      {"h'q", "80", false, nullptr},
      {"h\n", "80", false, nullptr},
      {"h\x1b[31m", "80", false, nullptr},
      {"h%41", "80", false, nullptr},
      {"host:81", "80", false, nullptr},
      {"[host]", "80", false, nullptr},
      {"[fd00::1", "80", false, nullptr},
      {"fe80::1%eth0", "80", false, nullptr},
      {"h", "", false, nullptr},
      {"h", "0", false, nullptr},
      {"h", "65536", false, nullptr},
      {"h", "123456", false, nullptr},
      {"h", "80 ", false, nullptr},
      {"h", "-1", false, nullptr},
      {"h", "1:2", false, nullptr},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.host) + " port " + c.port);
    ProxyServer server{c.host, c.port};
    EXPECT_EQ(!ServerProblem(server).has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(Authority(server), c.authority);
    }
  }
}

TEST(ProxyServers, InterfaceSubnetsInTheirNoProxyForm) {
  struct Case {
    const char* address;
    const char* netmask;
    bool usable;
    const char* network;
    const char* cidr;  // the no_proxy entries; nullptr: none
    // clang-format off
  } cases[] = {
      {"192.168.1.7", "255.255.255.0", true, "192.168.1.0", "192.168.1.0/24"},
      {"198.51.100.77", "255.255.255.128", true, "198.51.100.0", "198.51.100.0/25"},
      {"203.0.113.9", "255.255.255.255", true, "203.0.113.9", "203.0.113.9"},
      {"203.0.113.9", "0.0.0.0", true, "0.0.0.0", "0.0.0.0/1,128.0.0.0/1"},
      {"10.1.2.3", "255.0.255.0", true, "10.0.2.0", nullptr},
      {"10.1.2.3", "", false, nullptr, nullptr},
      {"", "255.255.255.0", false, nullptr, nullptr},
      {"fd00::1", "ffff::", false, nullptr, nullptr},
      {"10.1.2", "255.255.255.0", false, nullptr, nullptr},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.address) + "/" + c.netmask);
    std::optional<Ipv4Range> r = InterfaceRange(c.address, c.netmask);
    ASSERT_EQ(r.has_value(), c.usable);
    if (!r) continue;
    EXPECT_EQ(r->network, c.network);
    EXPECT_EQ(r->netmask, c.netmask);
    std::vector<std::string> forms;
    AppendNoProxyForms(forms, *r);
    std::string joined;
    for (const std::string& f : forms) joined += (joined.empty() ? "" : ",") + f;
    EXPECT_EQ(joined, c.cidr ? c.cidr : "");
  }
}

// Each form of exception as no_proxy carries it: names in lower case, a
// domain as its name, ranges with host bits cleared, a mapped range as its
// IPv4 range, and a /0 as its two halves, which curl reads as ranges (a /0
// it takes for the one address).
TEST(Env, ExceptionsInTheirNoProxyForm) {
  struct Case {
    const char* list;
    std::vector<std::string> entries;
    // clang-format off
  } cases[] = {
      {"HOST.Example., *.Lab.Example, .corp.example", {"host.example", "lab.example", "corp.example"}},
      {"10.30.1.200/24, 192.0.2.5, [::ffff:10.0.0.0]/104", {"10.30.1.0/24", "192.0.2.5", "10.0.0.0/8"}},
      {"[2001:db8::5], fd00:1::1/64, FD00::/8", {"2001:db8::5", "fd00:1::/64", "fd00::/8"}},
      {"0.0.0.0/0, 10.0.0.0/1", {"0.0.0.0/1", "128.0.0.0/1", "0.0.0.0/1"}},
      {"::/0, ::ffff:0:0/96", {"0.0.0.0/1", "128.0.0.0/1", "::/1", "8000::/1"}},
      {"fd00::/1, 2001:db8::/0", {"8000::/1", "::/1", "8000::/1"}},
      {"host:8080, *, a.example", {"a.example"}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    EXPECT_EQ(NoProxyEntries(ParseExceptions(c.list)), c.entries);
  }
}

constexpr char kBypass[] =
    "localhost,10.0.0.0/8,127.0.0.0/8,169.254.0.0/16,172.16.0.0/12,192.168.0.0/16,::1,fc00::/6";

TEST(Env, VariablesForEachStateOfTheSettings) {
  ProxyServer http{"192.0.2.7", "3128"}, https{"fd00::7", "443"};
  std::vector<Ipv4Range> subnets = {*InterfaceRange("198.51.100.1", "255.255.255.0"),
                                    *InterfaceRange("10.9.0.1", "255.0.255.0")};
  Credentials credentials{"a:b", "p@ss'"};
  const std::string url = "http://192.0.2.7:3128/";
  struct Case {
    const char* what;
    EnvSettings settings;
    EnvFormat format;
    std::string out;
    // clang-format off
  } cases[] = {
      {"proxy off",
       {},
       EnvFormat::kSh,
       "unset http_proxy\nunset HTTP_PROXY\nunset https_proxy\nunset HTTPS_PROXY\n"
       "unset no_proxy\nunset NO_PROXY\n"},
      {"proxy off, bypass on",
       {std::nullopt, std::nullopt, std::nullopt, true, subnets},
       EnvFormat::kFish,
       "set -e http_proxy\nset -e HTTP_PROXY\nset -e https_proxy\nset -e HTTPS_PROXY\n"
       "set -e no_proxy\nset -e NO_PROXY\n"},
      {"proxy off", {}, EnvFormat::kSystemd, ""},
      {"bypass off",
       {http, http, std::nullopt, false, subnets},
       EnvFormat::kSh,
       "export http_proxy='" + url + "'\nexport HTTP_PROXY='" + url + "'\nexport https_proxy='" +
           url + "'\nexport HTTPS_PROXY='" + url + "'\nunset no_proxy\nunset NO_PROXY\n"},
      {"per type, credentials, bypass",
       {http, https, credentials, true, subnets},
       EnvFormat::kSystemd,
       "http_proxy=\"http://a%3Ab:p%40ss%27@192.0.2.7:3128/\"\n"
       "HTTP_PROXY=\"http://a%3Ab:p%40ss%27@192.0.2.7:3128/\"\n"
       "https_proxy=\"http://a%3Ab:p%40ss%27@[fd00::7]:443/\"\n"
       "HTTPS_PROXY=\"http://a%3Ab:p%40ss%27@[fd00::7]:443/\"\n"
       "no_proxy=\"" +
           std::string(kBypass) +
           ",198.51.100.0/24\"\n"
           "NO_PROXY=\"" +
           std::string(kBypass) + ",198.51.100.0/24\"\n"},
      {"an HTTPS server without a host",
       {http, std::nullopt, std::nullopt, true, {}},
       EnvFormat::kSh,
       "export http_proxy='" + url + "'\nexport HTTP_PROXY='" + url +
           "'\nunset https_proxy\nunset HTTPS_PROXY\nexport no_proxy='" + kBypass +
           "'\nexport NO_PROXY='" + kBypass + "'\n"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<WipedText> out = RenderEnv(c.settings, c.format);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->view(), c.out);
  }
}

// The apt file names the helper, then the servers without the credentials
// for where the helper fails; a path apt would read otherwise is refused.
TEST(Env, AptFileNamesTheHelperAndNoCredentials) {
  const std::string helper = "/usr/libexec/zantproxy/apt-proxy-helper";
  const std::string detect = "Acquire::http::Proxy-Auto-Detect \"" + helper +
                             "\";\nAcquire::https::Proxy-Auto-Detect \"" + helper + "\";\n";
  EnvSettings on{ProxyServer{"192.0.2.7", "3128"},
                 ProxyServer{"fd00::7", "443"},
                 Credentials{"a:b", "p@ss'"},
                 true,
                 {}};
  std::optional<WipedText> out = RenderAptDetect(helper, on);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->view(), detect +
                             "Acquire::http::Proxy \"http://192.0.2.7:3128/\";\n"
                             "Acquire::https::Proxy \"http://[fd00::7]:443/\";\n");
  out = RenderAptDetect(helper, {});
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->view(),
            detect + "Acquire::http::Proxy \"DIRECT\";\nAcquire::https::Proxy \"DIRECT\";\n");
  for (const char* path : {"/opt/a\"b/helper", "/opt/a\\b/helper", "/opt/a\nb/helper"}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(RenderAptDetect(path, on).has_value());
  }
}

// Where apt cannot run the helper, its file names the servers themselves.
TEST(Env, AptProxiesWhereTheHelperCannotServe) {
  ProxyServer http{"192.0.2.7", "3128"}, https{"fd00::7", "443"};
  Credentials credentials{"a:b", "p@ss'"};
  struct Case {
    const char* what;
    EnvSettings settings;
    std::string out;
  } cases[] = {
      {"proxy off", {}, "Acquire::http::Proxy \"DIRECT\";\nAcquire::https::Proxy \"DIRECT\";\n"},
      {"per type, credentials",
       {http, https, credentials, true, {}},
       "Acquire::http::Proxy \"http://a%3Ab:p%40ss%27@192.0.2.7:3128/\";\n"
       "Acquire::https::Proxy \"http://a%3Ab:p%40ss%27@[fd00::7]:443/\";\n"},
      {"an HTTPS server without a host",
       {http, std::nullopt, std::nullopt, false, {}},
       "Acquire::http::Proxy \"http://192.0.2.7:3128/\";\nAcquire::https::Proxy \"DIRECT\";\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<WipedText> out = RenderAptProxies(c.settings);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->view(), c.out);
  }
}

// The URL the apt helper prints is the http_proxy value.
TEST(Env, ProxyUrlIsTheVariablesValue) {
  EnvSettings s{
      ProxyServer{"fd00::7", "3128"}, std::nullopt, Credentials{"a:b", "p@ss'"}, false, {}};
  EXPECT_EQ(ProxyUrl(*s.http, s.credentials).view(), EnvVariableValues(s).http->view());
  EXPECT_EQ(ProxyUrl(*s.http, s.credentials).view(), "http://a%3Ab:p%40ss%27@[fd00::7]:3128/");
  EXPECT_EQ(ProxyUrl(*s.http, std::nullopt).view(), "http://[fd00::7]:3128/");
}

TEST(Env, ShOutputSetsExactlyTheVariables) {
  // Everything a password may hold comes back out of the shell unchanged
  // once decoded, and nothing in it runs.
  for (const std::string& secret : kHostile) {
    SCOPED_TRACE(secret);
    EnvSettings s{
        ProxyServer{"192.0.2.7", "3128"}, std::nullopt, Credentials{secret, secret}, true, {}};
    std::optional<WipedText> out = RenderEnv(s, EnvFormat::kSh);
    ASSERT_TRUE(out.has_value());
    std::string expected = "http://";
    AppendPercentEncoded(expected, secret);
    expected += ":";
    AppendPercentEncoded(expected, secret);
    expected += "@192.0.2.7:3128/";
    EXPECT_EQ(ThroughSh(std::string(out->view()) +
                        "printf '%s|%s|%s' \"$http_proxy\" \"${https_proxy-unset}\" \"$no_proxy\""),
              expected + "|unset|" + kBypass);
  }
}

TEST(Pac, StringsCannotLeaveTheirLiteral) {
  struct Case {
    std::string text;
    std::string js;
    // clang-format off
  } cases[] = {
      {"PROXY h:1", "PROXY h:1"},
      {"a\"b'c\\d", "a\\\"b\\'c\\\\d"},
      {"line\nbreak\r", "line\\x0abreak\\x0d"},
      {"\xe2\x80\xa8", "\\xe2\\x80\\xa8"},  // U+2028 ends a line in JavaScript
      {"</script>", "</script>"},
  };
  // clang-format on
  for (const Case& c : cases) {
    std::string out;
    AppendJsString(out, c.text);
    EXPECT_EQ(out, c.js);
  }
}

TEST(Pac, ScriptForEachStateOfTheSettings) {
  ProxyServer http{"192.0.2.7", "3128"}, https{"fd00::7", "443"};
  std::string off = RenderPac({});
  EXPECT_NE(off.find("return \"DIRECT\";"), std::string::npos);
  EXPECT_EQ(off.find("PROXY"), std::string::npos);

  std::string always = RenderPac({http, https, false, {}});
  EXPECT_NE(always.find("var proxyForHttp = \"PROXY 192.0.2.7:3128\";"), std::string::npos);
  EXPECT_NE(always.find("var proxyForHttps = \"PROXY [fd00::7]:443\";"), std::string::npos);
  EXPECT_EQ(always.find("isInNet"), std::string::npos) << "bypass off decides nothing locally";

  std::string bypass =
      RenderPac({http, std::nullopt, true, {*InterfaceRange("198.51.100.1", "255.255.255.0")}});
  EXPECT_NE(bypass.find("var proxyForHttps = \"DIRECT\";"), std::string::npos);
  EXPECT_NE(bypass.find("[\"172.16.0.0\", \"255.240.0.0\"]"), std::string::npos);
  EXPECT_NE(bypass.find("[\"198.51.100.0\", \"255.255.255.0\"]"), std::string::npos);
  EXPECT_NE(bypass.find("\"::1/128\", \"fc00::/6\""), std::string::npos);
}

}  // namespace
}  // namespace zantproxy::tool
