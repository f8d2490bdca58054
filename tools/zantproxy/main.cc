// zantproxy: show and change the appliance's proxy configuration.
#include <cstdio>
#include <exception>
#include <new>
#include <string>

#include <CLI/CLI.hpp>

#include "command.h"
#include "output.h"

namespace zantproxy::tool {

CLI::App* Registry::Add(const std::string& name, const std::string& description,
                        std::function<int()> run) {
  CLI::App* sub = app_.add_subcommand(name, description);
  sub->callback([this, run = std::move(run)] { chosen_ = run; });
  return sub;
}

}  // namespace zantproxy::tool

namespace {

int Run(int argc, char** argv) {
  using namespace zantproxy::tool;
  CLI::App app("Show and change the appliance's proxy configuration.", "zantproxy");
  app.set_version_flag("--version", "zantproxy " ZANTPROXY_VERSION);
  app.require_subcommand(1);

  Registry registry(app);
  RegisterReadCommands(registry);
  RegisterSetCommand(registry);
  RegisterReloadCommand(registry);
  RegisterClientCommands(registry);
  RegisterInterfacesCommand(registry);
  RegisterExportCommands(registry);
  // After the subcommands, which would inherit it.
  app.footer("'zantproxy COMMAND --help' describes one command; 'man zantproxy' describes all.");

  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {  // --help, --version
    app.exit(e);
    return kOk;
  } catch (const CLI::ParseError& e) {
    return UsageError(DescribeParseError(app, e));
  }
  if (!registry.chosen()) return UsageError("a command is needed; 'zantproxy --help' lists them");
  return registry.chosen()();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zantproxy::tool;
  StartOutput();
  int status;
  // Caught here rather than left to terminate, which would skip the
  // destructors that wipe what the command held, and FinishOutput.
  try {
    status = Run(argc, argv);
  } catch (const std::bad_alloc&) {
    status = Failure("out of memory");
  } catch (const std::exception& e) {
    status = Failure(Escaped(e.what()));
  }
  return FinishOutput(status);
}
