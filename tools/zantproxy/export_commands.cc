// env, pac: the proxy settings for programs that will never link the
// library, read through the same calls that the library's clients make.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "apt_helper.h"
#include "command.h"
#include "env_render.h"
#include "master.h"
#include "output.h"
#include "pac_render.h"
#include "proxy_export.h"
#include "snapshot.h"
#include "wiped_text.h"
#include "zantproxy.h"
#include "zantproxy.hpp"

namespace zantproxy::tool {
namespace {

// Filled by the command-line parser and read by Env when the command runs.
struct EnvOptions {
  std::string format = "sh";
  bool no_credentials = false;
  JsonOption json;
};

// Every variable of the text formats, null where it would be unset.
void PrintEnvJson(const EnvValues& values, JsonForm form) {
  // All six keys are present, so a reader can tell an unset variable, which is null, from one set
  // to an empty string.
  Json out = Json::object();
  auto put = [&out](const char* lower, const char* upper, std::optional<std::string_view> value) {
    out[lower] = value ? Json(*value) : Json();
    out[upper] = value ? Json(*value) : Json();
  };
  // The view borrows the text held in values, which must therefore outlive the put calls below.
  auto view = [](const std::optional<WipedText>& t) {
    return t ? std::optional<std::string_view>(t->view()) : std::nullopt;
  };
  put("http_proxy", "HTTP_PROXY", view(values.http));
  put("https_proxy", "HTTPS_PROXY", view(values.https));
  put("no_proxy", "NO_PROXY",
      values.bypass ? std::optional<std::string_view>(*values.bypass) : std::nullopt);
  PrintJson(out, form);
}

// The apt file names the helper, and the servers without credentials for
// where it fails.
int AptDetect() {
  // Without a helper there is nothing to name in the output, so the settings are not even read.
  std::optional<std::string> helper = InstalledAptHelper();
  if (!helper) return kFailed;
  std::optional<Snapshot> snap = ReadSnapshot(false);
  if (!snap) return kFailed;
  // Gives no text when the helper's path cannot be put into apt's syntax; nothing has been printed
  // by then.
  std::optional<WipedText> text =
      RenderAptDetect(*helper, {snap->http, snap->https, std::nullopt, snap->bypass, {}, {}});
  if (!text)
    return Failure("the apt helper's path " + Quoted(*helper) + " cannot be written for apt");
  std::fwrite(text->c_str(), 1, text->size(), stdout);
  return kOk;
}

// Settles the format before it reads the settings, so a wrong option fails without touching them.
// The text formats and JSON then share one snapshot, while apt leaves early for AptDetect, which
// takes its own.
int Env(const EnvOptions& o) {
  EnvFormat format;
  bool json = o.json.on() || o.format == "json";
  // An explicit "--format sh" looks the same as the default here, so --json beside it is accepted;
  // "--json --format fish" is refused.
  if (o.json.on() && o.format != "sh" && o.format != "json") {
    return UsageError("--json and --format " + Quoted(o.format) + " exclude each other");
  } else if (json) {
    // Only gives format a value: the JSON branch returns before RenderEnv would use it.
    format = EnvFormat::kSh;
  } else if (o.format == "sh") {
    format = EnvFormat::kSh;
  } else if (o.format == "fish") {
    format = EnvFormat::kFish;
  } else if (o.format == "systemd") {
    format = EnvFormat::kSystemd;
  } else if (o.format == "apt") {
    // --no-credentials makes no difference here, since AptDetect reads its snapshot without them
    // in either case.
    return AptDetect();
  } else {
    return UsageError("unknown format " + Quoted(o.format) + " (sh, fish, systemd, apt, json)");
  }
  std::optional<Snapshot> snap = ReadSnapshot(!o.no_credentials);
  if (!snap) return kFailed;
  std::optional<EnvSettings> found = EnvSettingsOf(*snap);
  if (!found) return kFailed;
  const EnvSettings& settings = *found;
  if (json) {
    EnvValues values = EnvVariableValues(settings);
    // "--format json" carries no form of its own, so it gets the short one; --json brings the form
    // it was given.
    PrintEnvJson(values, o.json.on() ? o.json.form() : JsonForm::kShort);
    return kOk;
  }
  std::optional<WipedText> text = RenderEnv(settings, format);
  if (!text) return Failure("a value cannot be written for " + o.format);
  std::fwrite(text->c_str(), 1, text->size(), stdout);
  return kOk;
}

// Builds the script from a snapshot without credentials and prints it only once all its parts are
// known, so a failure leaves no partial script on stdout.
int Pac() {
  std::optional<Snapshot> snap = ReadSnapshot(false);
  if (!snap) return kFailed;
  PacSettings settings{snap->http, snap->https, snap->bypass, {}, {}};
  // With neither proxy set there is nothing to make exceptions from, so the list stays empty.
  if (snap->http || snap->https) settings.exceptions = Exceptions(snap->exceptions);
  // The interfaces are listed only when their subnets can matter. With http set and bypass absent,
  // the exceptions are filled but InterfaceSubnets is not called, so its failure cannot fail the
  // command.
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
  // Shared by both lambdas: the parser keeps references into these options after this function has
  // returned, and the run lambda reads them after parsing.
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
