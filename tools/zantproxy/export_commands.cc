// env, pac: the proxy settings for programs that will never link the
// library, read through the same calls that the library's clients make.
#include <net/if.h>
#include <string.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "command.h"
#include "env_render.h"
#include "master.h"
#include "output.h"
#include "pac_render.h"
#include "proxy_export.h"
#include "record/config_keys.h"
#include "wiped_text.h"
#include "zantproxy.h"
#include "zantproxy.hpp"

namespace zantproxy::tool {
namespace {

// The configuration as the library's clients are told it.
struct Snapshot {
  // Holds the texts that credentials points into.
  std::optional<Settings> settings;
  std::optional<ProxyServer> http;
  std::optional<ProxyServer> https;
  std::optional<Credentials> credentials;
  bool bypass = false;
  std::string exceptions;  // the bypass_hosts value
};

struct ListFree {
  void operator()(CONF_KV* head) const { ConfListFree(head); }
};

// The exceptions list as the decision reads it: the last entry of the key.
std::string ExceptionsText() {
  std::unique_ptr<CONF_KV, ListFree> head(ConfFile2List(nullptr));
  std::string value;
  for (const CONF_KV* kv = head.get(); kv != nullptr; kv = kv->pNext)
    if (kv->szKey != nullptr && kv->szValue != nullptr &&
        kv->szKey == core::keys::kBypassHosts.name)
      value = kv->szValue;
  return value;
}

enum class Attempt { kDone, kChanged, kFailed };

// ZANTProxyGetAddr for type, with the host taken from the record that it
// reads from (so that an IPv6 host is not split at one of its colons) and the
// port as what follows it. kChanged when the text does not start with that
// host: the configuration changed between the two reads.
Attempt ReadServer(int type, const ZANT_PROXY_INFO* record, std::optional<ProxyServer>& out) {
  const char* host_text = ZANTProxyInfoAttrGet(record, ZANT_PROXY_INFO_HOST);
  const char* port_text = ZANTProxyInfoAttrGet(record, ZANT_PROXY_INFO_PORT);
  if (host_text == nullptr || port_text == nullptr) return Attempt::kFailed;
  std::string_view host = host_text, port = port_text;
  // Room for the fallback port written in place of an empty one.
  WipedText buf(host.size() + port.size() + 8);
  int r = ZANTProxyGetAddr(type, buf.data(), static_cast<int>(buf.room()));
  if (r < 0) return Attempt::kChanged;
  if (r == 0) {
    out.reset();
    return Attempt::kDone;
  }
  buf.Adopt();
  std::string_view text = buf.view();
  if (text.size() <= host.size() || text.substr(0, host.size()) != host || text[host.size()] != ':')
    return Attempt::kChanged;
  out = ProxyServer{std::string(host), std::string(text.substr(host.size() + 1))};
  return Attempt::kDone;
}

// ZANTProxyGetAuth, with user and password taken from the settings record
// rather than split at a ':' that either may hold.
Attempt ReadCredentials(const ZANT_PROXY_SETTING* s, std::optional<Credentials>& out) {
  const char* user_text = ZANTProxySettingAttrStrGet(s, ZANT_PROXY_SETTING_USER);
  const char* password_text = ZANTProxySettingAttrStrGet(s, ZANT_PROXY_SETTING_PWD);
  if (user_text == nullptr || password_text == nullptr) return Attempt::kFailed;
  std::string_view user = user_text, password = password_text;
  WipedText buf(user.size() + password.size() + 2);
  int r = ZANTProxyGetAuth(buf.data(), static_cast<int>(buf.room()));
  if (r < 0) return Attempt::kChanged;
  out.reset();
  if (r == 0) return Attempt::kDone;
  buf.Adopt();
  std::string_view text = buf.view();
  if (text.size() != user.size() + 1 + password.size() || text.substr(0, user.size()) != user ||
      text[user.size()] != ':' || text.substr(user.size() + 1) != password)
    return Attempt::kChanged;
  out = Credentials{user, password};
  return Attempt::kDone;
}

Attempt ReadOnce(bool with_credentials, Snapshot& snap) {
  snap.exceptions = ExceptionsText();
  snap.settings = Settings::Load();
  std::optional<Server> http = Server::Load(ProxyType::kHttp);
  std::optional<Server> https = Server::Load(ProxyType::kHttps);
  if (!snap.settings || !http || !https) return Attempt::kFailed;
  const ZANT_PROXY_SETTING* settings = snap.settings->get();
  int per_type = 0, bypass = 0;
  if (ZANTProxySettingAttrBoolGet(settings, ZANT_PROXY_SETTING_ADV, &per_type) != 0 ||
      ZANTProxySettingAttrBoolGet(settings, ZANT_PROXY_SETTING_BYPASS, &bypass) != 0)
    return Attempt::kFailed;
  snap.bypass = bypass != 0;
  // The record ZANTProxyGetAddr reads for each type.
  Attempt a = ReadServer(ZANT_PROXY_TYPE_HTTP, http->get(), snap.http);
  if (a == Attempt::kDone)
    a = ReadServer(ZANT_PROXY_TYPE_HTTPS, (per_type ? https : http)->get(), snap.https);
  if (a == Attempt::kDone && with_credentials && (snap.http || snap.https))
    a = ReadCredentials(settings, snap.credentials);
  // Read again, so that a save between the reads is not taken for one state.
  if (a == Attempt::kDone && ExceptionsText() != snap.exceptions) a = Attempt::kChanged;
  return a;
}

// Reads until the calls agree with the records, which they do unless a save
// comes between them; prints why on failure.
std::optional<Snapshot> ReadSnapshot(bool with_credentials) {
  if (ProbeMaster() == Master::kUnreadable) return std::nullopt;
  for (int tries = 0; tries < 5; ++tries) {
    Snapshot snap;
    switch (ReadOnce(with_credentials, snap)) {
      case Attempt::kDone:
        for (auto [name, server] :
             {std::pair{"HTTP", &snap.http}, std::pair{"HTTPS", &snap.https}}) {
          if (!*server) continue;
          if (std::optional<std::string> why = ServerProblem(**server)) {
            Failure(std::string("the ") + name + " proxy " +
                    Quoted((*server)->host + ":" + (*server)->port) +
                    " cannot be handed on: " + *why);
            return std::nullopt;
          }
        }
        return snap;
      case Attempt::kFailed:
        Failure("cannot load the configuration");
        return std::nullopt;
      case Attempt::kChanged:
        break;
    }
  }
  Failure(
      "cannot read the configuration consistently: it changed while it was read, or a read failed");
  return std::nullopt;
}

// The subnets the decision compares addresses with: the entries of
// GetInterfaceInfo in its logical selection, with the decision's own
// capacity, that are up and running and have an address and a netmask.
std::optional<std::vector<Ipv4Range>> InterfaceSubnets() {
  INTERFACE_INFO table[32] = {};
  int n = GetInterfaceInfo(table, 32, INTERFACE_SELECT_LOGICAL);
  if (n < 0) {
    Failure("cannot list the network interfaces");
    return std::nullopt;
  }
  std::vector<Ipv4Range> out;
  for (int i = 0; i < n; ++i) {
    const INTERFACE_INFO& e = table[i];
    if ((e.nFlags & IFF_UP) == 0 || e.nLinkState == 0) continue;
    std::optional<Ipv4Range> r =
        InterfaceRange(std::string_view(e.szIP, strnlen(e.szIP, sizeof e.szIP)),
                       std::string_view(e.szNetmask, strnlen(e.szNetmask, sizeof e.szNetmask)));
    if (!r) continue;
    bool seen = false;
    for (const Ipv4Range& o : out)
      seen = seen || (o.network == r->network && o.netmask == r->netmask);
    if (!seen) out.push_back(*r);
  }
  return out;
}

// The list parsed, each entry that holds for nothing told on stderr.
ExceptionList Exceptions(std::string_view text) {
  ExceptionList list = ParseExceptions(text);
  for (const auto& [entry, problem] : list.ignored)
    Note("the exception " + Quoted(entry) + " is left out: " + problem);
  return list;
}

struct EnvOptions {
  std::string format = "sh";
  bool no_credentials = false;
  JsonOption json;
};

// Every variable of the text formats, null where it would be unset.
void PrintEnvJson(const EnvValues& values, JsonForm form) {
  Json out = Json::object();
  auto put = [&out](const char* lower, const char* upper, std::optional<std::string_view> value) {
    out[lower] = value ? Json(*value) : Json();
    out[upper] = value ? Json(*value) : Json();
  };
  auto view = [](const std::optional<WipedText>& t) {
    return t ? std::optional<std::string_view>(t->view()) : std::nullopt;
  };
  put("http_proxy", "HTTP_PROXY", view(values.http));
  put("https_proxy", "HTTPS_PROXY", view(values.https));
  put("no_proxy", "NO_PROXY",
      values.bypass ? std::optional<std::string_view>(*values.bypass) : std::nullopt);
  PrintJson(out, form);
}

int Env(const EnvOptions& o) {
  EnvFormat format;
  bool json = o.json.on() || o.format == "json";
  if (o.json.on() && o.format != "sh" && o.format != "json") {
    return UsageError("--json and --format " + Quoted(o.format) + " exclude each other");
  } else if (json) {
    format = EnvFormat::kSh;
  } else if (o.format == "sh") {
    format = EnvFormat::kSh;
  } else if (o.format == "fish") {
    format = EnvFormat::kFish;
  } else if (o.format == "systemd") {
    format = EnvFormat::kSystemd;
  } else if (o.format == "apt") {
    format = EnvFormat::kApt;
  } else {
    return UsageError("unknown format " + Quoted(o.format) + " (sh, fish, systemd, apt, json)");
  }
  std::optional<Snapshot> snap = ReadSnapshot(!o.no_credentials);
  if (!snap) return kFailed;
  EnvSettings settings{snap->http, snap->https, snap->credentials, snap->bypass, {}, {}};
  if (snap->http || snap->https) {
    ExceptionList exceptions = Exceptions(snap->exceptions);
    if (format == EnvFormat::kApt && !exceptions.empty())
      Note("apt has no option for hosts that go direct; the exceptions are not written");
    settings.exceptions = NoProxyEntries(exceptions);
  }
  // apt takes no ranges, so it needs no interfaces.
  if (snap->bypass && (snap->http || snap->https) && format != EnvFormat::kApt) {
    std::optional<std::vector<Ipv4Range>> subnets = InterfaceSubnets();
    if (!subnets) return kFailed;
    for (const Ipv4Range& r : *subnets)
      if (!r.prefix)
        Note("the subnet " + r.network + " mask " + r.netmask +
             " has no CIDR form and is left out of no_proxy");
    settings.subnets = std::move(*subnets);
  }
  if (json) {
    EnvValues values = EnvVariableValues(settings);
    PrintEnvJson(values, o.json.on() ? o.json.form() : JsonForm::kShort);
    return kOk;
  }
  std::optional<WipedText> text = RenderEnv(settings, format);
  if (!text) return Failure("a value cannot be written for " + o.format);
  std::fwrite(text->c_str(), 1, text->size(), stdout);
  return kOk;
}

int Pac() {
  std::optional<Snapshot> snap = ReadSnapshot(false);
  if (!snap) return kFailed;
  PacSettings settings{snap->http, snap->https, snap->bypass, {}, {}};
  if (snap->http || snap->https) settings.exceptions = Exceptions(snap->exceptions);
  if (snap->bypass && (snap->http || snap->https)) {
    std::optional<std::vector<Ipv4Range>> subnets = InterfaceSubnets();
    if (!subnets) return kFailed;
    settings.subnets = std::move(*subnets);
  }
  std::string script = RenderPac(settings);
  std::fwrite(script.data(), 1, script.size(), stdout);
  return kOk;
}

}  // namespace

void RegisterExportCommands(Registry& registry) {
  auto env = std::make_shared<EnvOptions>();
  registry.Add(
      "env", "Print the proxy settings as http_proxy, https_proxy and no_proxy variables",
      [env] { return Env(*env); },
      [env](CLI::App& sub) {
        sub.add_option("--format", env->format,
                       "sh (the default), fish, systemd, apt (apt.conf options) or json");
        sub.add_flag("--no-credentials", env->no_credentials,
                     "Leave the user name and password out of the URLs");
        env->json.AddTo(&sub, "Print a JSON object of the variables, null for those unset");
      });

  registry.Add("pac",
               "Print a proxy auto-config script (FindProxyForURL) that decides as the library",
               [] { return Pac(); });
}

}  // namespace zantproxy::tool
