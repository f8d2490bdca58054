// addr, auth, check: what a client program is told by the library.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "command.h"
#include "master.h"
#include "output.h"
#include "reason_text.h"
#include "wiped_text.h"
#include "zantproxy.h"
#include "zantproxy.hpp"

namespace zantproxy::tool {
namespace {

struct AddrOptions {
  std::string type = "http";
  JsonOption json;
};

int Addr(const AddrOptions& o) {
  if (o.type != "http" && o.type != "https")
    return UsageError("unknown proxy type " + Quoted(o.type) + " (http, https)");
  if (ProbeMaster() == Master::kUnreadable) return kFailed;
  std::optional<std::string> addr =
      ProxyAddress(o.type == "https" ? ProxyType::kHttps : ProxyType::kHttp);
  if (!addr) return Failure("cannot get the " + o.type + " proxy address: " + std::strerror(errno));
  if (o.json.on()) {
    Json out = {{"type", o.type}, {"address", addr->empty() ? Json() : Json(*addr)}};
    PrintJson(out, o.json.form());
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

int Auth(const JsonOption& json) {
  if (ProbeMaster() == Master::kUnreadable) return kFailed;
  std::optional<WipedText> auth = ReadCredentials();
  if (!auth)
    return Failure(std::string("cannot get the proxy credentials: ") + std::strerror(errno));
  if (json.on()) {
    // Made from the view in place, so that no std::string of it is left
    // behind on the stack.
    Json out = {{"credentials", auth->empty() ? Json() : Json(auth->view())}};
    PrintJson(out, json.form());
  } else if (!auth->empty()) {
    PrintEscaped(auth->view());
    std::fputc('\n', stdout);
  }
  return kOk;
}

struct CheckOptions {
  std::vector<std::string> urls;
  bool explain = false;
  JsonOption json;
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

bool IsHttpsUrl(const std::string& url) {
  int type = -1;
  std::vector<char> host(url.size() + 1);
  ParseUrl(url.c_str(), &type, host.data(), static_cast<int>(host.size()));
  return type == ZANT_PROXY_TYPE_HTTPS;
}

// The URLs of the command line, each "-" replaced by the lines of standard
// input (a CR before the line feed cut too), empty lines left out; nullopt,
// errno set, when standard input cannot be read to its end.
std::optional<std::vector<std::string>> UrlsToCheck(const std::vector<std::string>& given) {
  std::vector<std::string> urls;
  for (const std::string& url : given) {
    if (url != "-") {
      urls.push_back(url);
      continue;
    }
    char* line = nullptr;
    size_t room = 0;
    errno = 0;
    for (ssize_t n; (n = ::getline(&line, &room, stdin)) >= 0;) {
      std::string text(line, static_cast<size_t>(n));
      if (!text.empty() && text.back() == '\n') text.pop_back();
      if (!text.empty() && text.back() == '\r') text.pop_back();
      if (!text.empty()) urls.push_back(std::move(text));
    }
    const int error = errno;
    std::free(line);
    if (std::ferror(stdin)) {
      errno = error;
      return std::nullopt;
    }
  }
  return urls;
}

int Check(const CheckOptions& o) {
  // Read before anything is opened, so that a closed standard input is not
  // taken for the first file the tool opens.
  std::optional<std::vector<std::string>> urls = UrlsToCheck(o.urls);
  if (!urls) return Failure(std::string("cannot read standard input: ") + std::strerror(errno));
  // A script that asked why is told, per URL, that the configuration could
  // not be read; a plain check stops at the message.
  if (ProbeMaster() == Master::kUnreadable && !o.explain && !o.json.on()) return kFailed;
  int status = kOk;
  Json out = Json::array();
  for (const std::string& url : *urls) {
    Decision d = Decide(url);
    if (d.outcome == Outcome::kUndecided) status = kFailed;
    // The library's answer names the HTTP server for every URL; env and pac
    // hand an https URL to the server ZANTProxyGetAddr gives for HTTPS,
    // which differs under per-type.
    std::optional<std::string> https;
    if (d.outcome == Outcome::kProxy && IsHttpsUrl(url)) https = ProxyAddress(ProxyType::kHttps);
    if (o.json.on()) {
      out.push_back({{"url", url},
                     {"decision", OutcomeName(d.outcome)},
                     {"proxy", d.address ? Json(*d.address) : Json()},
                     {"https_proxy", https && !https->empty() ? Json(*https) : Json()},
                     {"reason", d.reason ? ReasonObject(*d.reason) : Json()}});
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
    if (https && *https != d.address.value_or("")) {
      if (https->empty()) {
        std::fputs(" (no HTTPS server is set)", stdout);
      } else {
        std::fputs(" (HTTPS server ", stdout);
        PrintEscaped(*https);
        std::fputc(')', stdout);
      }
    }
    if (o.explain && d.reason) {
      std::fputs(" because ", stdout);
      PrintEscaped(ReasonWords(*d.reason));
    }
    std::fputc('\n', stdout);
  }
  if (o.json.on()) PrintJson(out, o.json.form());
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
        addr->json.AddTo(&sub, "Print a JSON object {type, address}");
      });

  auto json = std::make_shared<JsonOption>();
  registry.Add(
      "auth", "Print user:password when the proxy needs authentication",
      [json] { return Auth(*json); },
      [json](CLI::App& sub) { json->AddTo(&sub, "Print a JSON object {credentials}"); });

  auto check = std::make_shared<CheckOptions>();
  registry.Add(
      "check", "Print, per URL, whether it goes through the proxy or direct",
      [check] { return Check(*check); },
      [check](CLI::App& sub) {
        sub.add_option("url", check->urls, "The URLs to decide; - reads them from standard input")
            ->required();
        sub.add_flag("--explain", check->explain, "Say after each answer why the library gave it");
        check->json.AddTo(
            &sub, "Print a JSON array of {url, decision, proxy, https_proxy, reason} objects");
      });
}

}  // namespace zantproxy::tool
