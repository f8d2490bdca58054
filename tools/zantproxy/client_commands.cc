// addr, auth, check: what a client program is told by the library.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "command.h"
#include "master.h"
#include "output.h"
#include "wiped_text.h"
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

// ZANTProxyGetAuth into a buffer that grows until the text fits: the texts
// have no length limit. nullopt when no size is enough.
std::optional<WipedText> ReadCredentials() {
  for (size_t room : {size_t{1} << 10, size_t{1} << 16, size_t{1} << 24}) {
    WipedText buf(room - 1);
    int rc = ZANTProxyGetAuth(buf.data(), static_cast<int>(buf.room()));
    if (rc < 0) continue;
    if (rc > 0) buf.Adopt();
    return buf;
  }
  return std::nullopt;
}

int Auth(bool json) {
  if (ProbeMaster() == Master::kUnreadable) return kFailed;
  std::optional<WipedText> auth = ReadCredentials();
  if (!auth) return Failure("cannot get the proxy credentials");
  if (json) {
    // Made from the view in place, so that no std::string of it is left
    // behind on the stack.
    Json out = {{"credentials", auth->empty() ? Json() : Json(auth->view())}};
    PrintJson(out);
  } else if (!auth->empty()) {
    PrintEscaped(auth->view());
    std::fputc('\n', stdout);
  }
  return kOk;
}

struct CheckOptions {
  std::vector<std::string> urls;
  bool json = false;
};

const char* OutcomeName(Outcome o) {
  switch (o) {
    case Outcome::kProxy:
      return "proxy";
    case Outcome::kDirect:
      return "direct";
    case Outcome::kUndecided:
      break;
  }
  return "undecided";
}

int Check(const CheckOptions& o) {
  if (ProbeMaster() == Master::kUnreadable) return kFailed;
  int status = kOk;
  Json out = Json::array();
  for (const std::string& url : o.urls) {
    Decision d = Decide(url);
    if (d.outcome == Outcome::kUndecided) status = kFailed;
    if (o.json) {
      out.push_back({{"url", url},
                     {"decision", OutcomeName(d.outcome)},
                     {"proxy", d.address ? Json(*d.address) : Json()}});
      continue;
    }
    PrintEscaped(url);
    std::printf(": %s", OutcomeName(d.outcome));
    if (d.address) {
      std::fputc(' ', stdout);
      PrintEscaped(*d.address);
    } else if (d.outcome == Outcome::kProxy) {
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
