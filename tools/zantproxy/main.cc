// zantproxy: show and change the appliance's proxy configuration.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zantproxy.h"
#include "zantproxy.hpp"

namespace {

constexpr char kUsage[] =
    "usage: zantproxy COMMAND [ARGS]\n"
    "  show [--show-password]   print the configuration entries as read\n"
    "  status                   print the settings and both proxy servers\n"
    "  set NAME VALUE           change one setting and save it; NAME is one of\n"
    "                           proxy, per-type, bypass, auth (VALUE on or off),\n"
    "                           user, http-host, http-port, https-host, https-port\n"
    "  set password             read the password from the first line of stdin\n"
    "  addr [http|https]        print the proxy's host:port for a type\n"
    "  auth                     print user:password when authentication applies\n"
    "  check URL...             print, per URL, \"proxy HOST:PORT\" or \"direct\"\n"
    "  interfaces [physical|logical|all]\n"
    "                           list the interfaces the decision looks at\n";

int Usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

int Fail(const std::string& what) {
  std::fprintf(stderr, "zantproxy: %s\n", what.c_str());
  return 1;
}

const char* OnOff(bool on) { return on ? "on" : "off"; }

int Show(bool show_password) {
  CONF_KV* head = ConfFile2List("/etc/proxy.conf");
  for (const CONF_KV* kv = head; kv != nullptr; kv = kv->pNext) {
    if (kv->szKey == nullptr || kv->szValue == nullptr) continue;
    bool secret = std::strcmp(kv->szKey, "proxy_pwd") == 0 && kv->szValue[0] != '\0';
    std::printf("%s=%s\n", kv->szKey, secret && !show_password ? "********" : kv->szValue);
  }
  ConfListFree(head);
  return 0;
}

int Status() {
  auto s = zantproxy::Settings::Load();
  auto http = zantproxy::Server::Load(zantproxy::ProxyType::kHttp);
  auto https = zantproxy::Server::Load(zantproxy::ProxyType::kHttps);
  if (!s || !http || !https) return Fail("cannot load the configuration");
  using Sw = zantproxy::Settings::Switch;
  std::printf("proxy: %s\nper-type: %s\nbypass: %s\nauth: %s\n", OnOff(s->get(Sw::kProxy)),
              OnOff(s->get(Sw::kPerType)), OnOff(s->get(Sw::kBypass)), OnOff(s->get(Sw::kAuth)));
  std::printf("user: %s\npassword: %s\n", s->user().value_or("").c_str(),
              s->password().value_or("").empty() ? "(none)" : "(set)");
  std::printf("http: %s:%s\nhttps: %s:%s\n", http->host().value_or("").c_str(),
              http->port().value_or("").c_str(), https->host().value_or("").c_str(),
              https->port().value_or("").c_str());
  return 0;
}

std::optional<bool> ParseSwitch(std::string_view v) {
  if (v == "on" || v == "yes" || v == "1") return true;
  if (v == "off" || v == "no" || v == "0") return false;
  return std::nullopt;
}

int SetSwitch(zantproxy::Settings::Switch which, std::string_view value) {
  auto on = ParseSwitch(value);
  if (!on) return Usage();
  auto s = zantproxy::Settings::Load();
  if (!s) return Fail("cannot load the settings");
  if (!s->set(which, *on) || !s->Save()) return Fail("cannot save the settings");
  return 0;
}

int SetServer(zantproxy::ProxyType type, bool host, const std::string& value) {
  auto srv = zantproxy::Server::Load(type);
  if (!srv) return Fail("cannot load the proxy server");
  bool ok = host ? srv->set_host(value) : srv->set_port(value);
  if (!ok || !srv->Save()) return Fail("cannot save the proxy server");
  return 0;
}

// The password never appears on a command line, where every user could read it.
int SetPassword() {
  std::string line;
  if (!std::getline(std::cin, line) && line.empty() && !std::cin.eof())
    return Fail("cannot read the password from standard input");
  auto s = zantproxy::Settings::Load();
  if (!s) return Fail("cannot load the settings");
  bool ok = s->set_password(line.c_str()) && s->Save();
  std::fill(line.begin(), line.end(), '\0');
  return ok ? 0 : Fail("cannot save the settings");
}

int Set(const std::vector<std::string>& args) {
  using Sw = zantproxy::Settings::Switch;
  using T = zantproxy::ProxyType;
  if (args.size() == 1 && args[0] == "password") return SetPassword();
  if (args.size() != 2) return Usage();
  const std::string& name = args[0];
  const std::string& value = args[1];
  if (value.find('\n') != std::string::npos) return Fail("a value cannot hold a line feed");
  if (name == "proxy") return SetSwitch(Sw::kProxy, value);
  if (name == "per-type") return SetSwitch(Sw::kPerType, value);
  if (name == "bypass") return SetSwitch(Sw::kBypass, value);
  if (name == "auth") return SetSwitch(Sw::kAuth, value);
  if (name == "http-host") return SetServer(T::kHttp, true, value);
  if (name == "http-port") return SetServer(T::kHttp, false, value);
  if (name == "https-host") return SetServer(T::kHttps, true, value);
  if (name == "https-port") return SetServer(T::kHttps, false, value);
  if (name == "user") {
    auto s = zantproxy::Settings::Load();
    if (!s) return Fail("cannot load the settings");
    if (!s->set_user(value) || !s->Save()) return Fail("cannot save the settings");
    return 0;
  }
  return Usage();
}

int Addr(const std::vector<std::string>& args) {
  auto type = zantproxy::ProxyType::kHttp;
  if (args.size() > 1) return Usage();
  if (args.size() == 1) {
    if (args[0] == "https") type = zantproxy::ProxyType::kHttps;
    else if (args[0] != "http") return Usage();
  }
  auto addr = zantproxy::ProxyAddress(type);
  if (!addr) return Fail("cannot get the proxy address");
  if (!addr->empty()) std::printf("%s\n", addr->c_str());
  return 0;
}

int Auth() {
  auto auth = zantproxy::ProxyCredentials();
  if (!auth) return Fail("cannot get the proxy credentials");
  if (!auth->empty()) std::printf("%s\n", auth->c_str());
  return 0;
}

int Check(const std::vector<std::string>& urls) {
  if (urls.empty()) return Usage();
  int rc = 0;
  for (const auto& url : urls) {
    auto addr = zantproxy::ProxyAddressFor(url);
    if (!addr) {
      std::printf("%s: no decision\n", url.c_str());
      rc = 1;
    } else if (!addr->empty()) {
      std::printf("%s: proxy %s\n", url.c_str(), addr->c_str());
    } else {
      std::printf("%s: direct\n", url.c_str());
    }
  }
  return rc;
}

int Interfaces(const std::vector<std::string>& args) {
  unsigned mode = INTERFACE_SELECT_LOGICAL;
  if (args.size() > 1) return Usage();
  if (args.size() == 1) {
    if (args[0] == "physical") mode = INTERFACE_SELECT_PHYSICAL;
    else if (args[0] == "all") mode = INTERFACE_SELECT_ALL;
    else if (args[0] != "logical") return Usage();
  }
  int n = GetInterfaceInfo(nullptr, 1 << 16, mode);
  if (n < 0) return Fail("cannot list the network interfaces");
  std::vector<INTERFACE_INFO> table(static_cast<size_t>(n) + 1);
  n = GetInterfaceInfo(table.data(), static_cast<int>(table.size()), mode);
  if (n < 0) return Fail("cannot list the network interfaces");
  for (int i = 0; i < n; ++i) {
    const INTERFACE_INFO& e = table[static_cast<size_t>(i)];
    const unsigned char* h = e.abHwAddr;
    std::printf("%-15s %02x:%02x:%02x:%02x:%02x:%02x %-15s %-15s %s\n", e.szName, h[0], h[1], h[2],
                h[3], h[4], h[5], e.szIP[0] ? e.szIP : "-", e.szNetmask[0] ? e.szNetmask : "-",
                e.nLinkState ? "running" : "not-running");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  std::string cmd = argv[1];
  std::vector<std::string> args(argv + 2, argv + argc);
  if (cmd == "--help" || cmd == "-h" || cmd == "help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  int rc;
  if (cmd == "show" && args.empty()) rc = Show(false);
  else if (cmd == "show" && args.size() == 1 && args[0] == "--show-password") rc = Show(true);
  else if (cmd == "status" && args.empty()) rc = Status();
  else if (cmd == "set") rc = Set(args);
  else if (cmd == "addr") rc = Addr(args);
  else if (cmd == "auth" && args.empty()) rc = Auth();
  else if (cmd == "check") rc = Check(args);
  else if (cmd == "interfaces") rc = Interfaces(args);
  else return Usage();
  if (std::fflush(stdout) != 0) return Fail("cannot write to standard output");
  return rc;
}
