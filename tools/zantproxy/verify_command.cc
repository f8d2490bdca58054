// verify: a configuration checked before it goes live, as the library will
// read it.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "command.h"
#include "conf/paths.h"
#include "config_file.h"
#include "master.h"
#include "output.h"
#include "record/config_check.h"
#include "wiped_text.h"

namespace zantproxy::tool {
namespace {

struct VerifyOptions {
  std::string path = core::paths::kMaster;
  JsonOption json;
};

// The exit status follows the problems found, whichever form prints them: kOk for none, kFailed
// for one or more, kUsage when there was no text to check.
int Verify(const VerifyOptions& o) {
  const std::string name = o.path == "-" ? kStandardInputName : o.path;
  WipedText text;
  // Only the exact path - picks standard input. Either reader returns 0 or the reason it failed,
  // and a reason ends the command before any result is printed.
  if (int why = o.path == "-" ? ReadStandardInput(text) : ReadAsMaster(o.path.c_str(), text);
      why != 0) {
    Failure(ReadFailure(name, why));
    return kUsage;
  }
  std::vector<core::ConfigProblem> problems = core::CheckConfig(text.view());
  if (o.json.on()) {
    // Made an array at once, so that a configuration without problems prints [] and not null; a
    // problem without a key gets a null one.
    Json out = Json::array();
    for (const core::ConfigProblem& p : problems)
      out.push_back({{"line", p.line},
                     {"key", p.key.empty() ? Json() : Json(p.key)},
                     {"problem", p.problem}});
    PrintJson(out, o.json.form());
  } else if (problems.empty()) {
    std::printf("%s: OK\n", Escaped(name).c_str());
  } else {
    for (const core::ConfigProblem& p : problems)
      std::printf("%s:%zu: %s\n", Escaped(name).c_str(), p.line, Escaped(p.problem).c_str());
  }
  return problems.empty() ? kOk : kFailed;
}

}  // namespace

void RegisterVerifyCommand(Registry& registry) {
  // Held by both lambdas, so that parsing writes the path and the JSON choice into the same object
  // that Verify reads afterwards.
  auto o = std::make_shared<VerifyOptions>();
  registry.Add(
      "verify", "Check a configuration file for what the library would read otherwise than meant",
      [o] { return Verify(*o); },
      [o](CLI::App& sub) {
        // With no file given, path keeps its default and the master is checked.
        sub.add_option("file", o->path,
                       std::string("The file to check, - for standard input (default ") +
                           core::paths::kMaster + ")");
        o->json.AddTo(&sub, "Print a JSON array of {line, key, problem} objects");
        sub.footer(
            "Prints FILE:LINE: PROBLEM for each problem and exits 1, or FILE: OK and exits 0;\n"
            "exits 2 when the file cannot be read. Other programs' keys are no problem.");
      });
}

}  // namespace zantproxy::tool
