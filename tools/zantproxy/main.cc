// zantproxy: show and change the appliance's proxy configuration.
#include <cstdio>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include <CLI/CLI.hpp>

#include "command.h"
#include "output.h"

namespace {

using namespace zantproxy::tool;

// The command line with the named subcommand alone, or with every one when
// named is empty; nullptr when named is no subcommand.
std::unique_ptr<CLI::App> CommandLine(std::string_view named, std::unique_ptr<Registry>& registry) {
  auto app = std::make_unique<CLI::App>("Show and change the appliance's proxy configuration.",
                                        "zantproxy");
  app->set_version_flag("--version", "zantproxy " ZANTPROXY_VERSION);
  app->require_subcommand(1);

  registry = std::make_unique<Registry>(*app, named);
  RegisterReadCommands(*registry);
  RegisterSetCommand(*registry);
  RegisterReloadCommand(*registry);
  RegisterVerifyCommand(*registry);
  RegisterWatchCommand(*registry);
  RegisterClientCommands(*registry);
  RegisterInterfacesCommand(*registry);
  RegisterExportCommands(*registry);
  RegisterExportCommand(*registry);
  if (!registry->built()) return nullptr;
  // After the subcommands, which would inherit it.
  app->footer("'zantproxy COMMAND --help' describes one command; 'man zantproxy' describes all.");
  return app;
}

int Run(int argc, char** argv) {
  std::unique_ptr<Registry> registry;
  std::unique_ptr<CLI::App> app = CommandLine(NamedCommand(argc, argv), registry);
  if (!app) app = CommandLine({}, registry);

  try {
    app->parse(argc, argv);
  } catch (const CLI::Success& e) {  // --help, --version
    app->exit(e);
    return kOk;
  } catch (const CLI::ParseError& e) {
    return UsageError(DescribeParseError(*app, e));
  }
  if (!registry->chosen()) return UsageError("a command is needed; 'zantproxy --help' lists them");
  return registry->chosen()();
}

}  // namespace

int main(int argc, char** argv) { return RunProgram(Run, argc, argv); }
