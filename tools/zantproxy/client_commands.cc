// addr, auth, check: what a client program is told by the library.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "command.h"
#include "master.h"
#include "output.h"
#include "zantproxy.h"
#include "zantproxy.hpp"

namespace zantproxy::tool {
namespace {

struct AddrOptions {
  std::string type = "http";
  bool json = false;
};

int Addr(const AddrOptions& o) {
  if (o.type != "http" && o.type != "https")
    return UsageError("unknown proxy type " + Quoted(o.type) + " (http, https)");
  if (ProbeMaster() == Master::kUnreadable) return kFailed;
  std::optional<std::string> addr =
      ProxyAddress(o.type == "https" ? ProxyType::kHttps : ProxyType::kHttp);
  if (!addr) return Failure("cannot get the " + o.type + " proxy address");
  if (o.json) {
    Json out = {{"type", o.type}, {"address", addr->empty() ? Json() : Json(*addr)}};
    PrintJson(out);
  } else if (!addr->empty()) {
    PrintEscaped(*addr);
    std::fputc('\n', stdout);
  }
  return kOk;
}

int Auth(bool json) {
  if (ProbeMaster() == Master::kUnreadable) return kFailed;
  std::optional<std::string> auth = ProxyCredentials();
  if (!auth) return Failure("cannot get the proxy credentials");
  if (json) {
    Json out = {{"credentials", auth->empty() ? Json() : Json(*auth)}};
    PrintJson(out);
  } else if (!auth->empty()) {
    PrintEscaped(*auth);
    std::fputc('\n', stdout);
  }
  WipeSecret(*auth);
  return kOk;
}

struct CheckOptions {
  std::vector<std::string> urls;
  bool json = false;
};

struct Answer {
  const char* decision;              // "proxy", "direct" or "undecided"
  std::optional<std::string> proxy;  // with "proxy": the address, empty when no server is set
};

// One call of ZANTProxyGetAddrByUrl, so that the decision and the address
// come from one reading of the configuration. Its 0 leaves the buffer alone
// for "direct" and empties it for "proxy, but no server is set", which the
// wrapper's ProxyAddressFor gives alike; its -1 is no decision or an address
// too long for the buffer, told apart by asking the address's length.
Answer Decide(const std::string& url) {
  size_t size = 1024;
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::vector<char> buf(size, 'x');
    int rc = ZANTProxyGetAddrByUrl(url.c_str(), buf.data(), static_cast<int>(buf.size()));
    if (rc > 0) return {"proxy", std::string(buf.data())};
    if (rc == 0) return buf[0] == '\0' ? Answer{"proxy", std::string()} : Answer{"direct", {}};
    std::optional<std::string> addr = ProxyAddress(ProxyType::kHttp);
    if (!addr || addr->size() < size || addr->size() > (1u << 24)) break;
    size = addr->size() + 1;
  }
  return {"undecided", {}};
}

int Check(const CheckOptions& o) {
  if (ProbeMaster() == Master::kUnreadable) return kFailed;
  int status = kOk;
  Json out = Json::array();
  for (const std::string& url : o.urls) {
    Answer a = Decide(url);
    if (std::string_view(a.decision) == "undecided") status = kFailed;
    bool named = a.proxy && !a.proxy->empty();
    if (o.json) {
      out.push_back(
          {{"url", url}, {"decision", a.decision}, {"proxy", named ? Json(*a.proxy) : Json()}});
      continue;
    }
    PrintEscaped(url);
    std::printf(": %s", a.decision);
    if (named) {
      std::fputc(' ', stdout);
      PrintEscaped(*a.proxy);
    } else if (a.proxy) {
      std::fputs(" (no proxy server is set)", stdout);
    }
    std::fputc('\n', stdout);
  }
  if (o.json) PrintJson(out);
  return status;
}

}  // namespace

void RegisterClientCommands(Registry& registry) {
  auto addr = std::make_shared<AddrOptions>();
  registry.Add(
      "addr", "Print the proxy's host:port for a type, as clients get it",
      [addr] { return Addr(*addr); },
      [addr](CLI::App& sub) {
        sub.add_option("type", addr->type, "http (the default) or https");
        sub.add_flag("--json", addr->json, "Print a JSON object {type, address}");
      });

  auto json = std::make_shared<bool>(false);
  registry.Add(
      "auth", "Print user:password when the proxy needs authentication",
      [json] { return Auth(*json); },
      [json](CLI::App& sub) {
        sub.add_flag("--json", *json, "Print a JSON object {credentials}");
      });

  auto check = std::make_shared<CheckOptions>();
  registry.Add(
      "check", "Print, per URL, whether it goes through the proxy or direct",
      [check] { return Check(*check); },
      [check](CLI::App& sub) {
        sub.add_option("url", check->urls, "The URLs to decide")->required();
        sub.add_flag("--json", check->json, "Print a JSON array of {url, decision, proxy} objects");
      });
}

}  // namespace zantproxy::tool
