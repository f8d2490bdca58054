// How the tool's subcommands are put together: each group of subcommands
// lives in a file of its own and adds itself to the command line with one
// Register* function, called once from main.
#pragma once

#include <functional>
#include <string>

namespace CLI {
class App;
}

namespace zantproxy::tool {

// Exit statuses.
inline constexpr int kOk = 0;
inline constexpr int kFailed = 1;  // the operation was tried and failed
inline constexpr int kUsage = 2;   // the command line was wrong; nothing was done

// The command line under construction and the one subcommand it chose.
class Registry {
 public:
  explicit Registry(CLI::App& app) : app_(app) {}

  // Adds a subcommand; run is called after the whole command line has been
  // parsed (so that every option of the subcommand is set) and its result
  // is the exit status.
  CLI::App* Add(const std::string& name, const std::string& description, std::function<int()> run);

  CLI::App& app() { return app_; }

  // The chosen subcommand's run, empty before a successful parse.
  const std::function<int()>& chosen() const { return chosen_; }

 private:
  CLI::App& app_;
  std::function<int()> chosen_;
};

// show, status, get: the configuration as the library reads it.
void RegisterReadCommands(Registry& registry);
// set: changes and saves settings.
void RegisterSetCommand(Registry& registry);
// reload: the cache copy brought up to date with the master.
void RegisterReloadCommand(Registry& registry);
// addr, auth, check: what a client program is told.
void RegisterClientCommands(Registry& registry);
// interfaces: the network interfaces the decision compares against.
void RegisterInterfacesCommand(Registry& registry);
// env, pac: the settings for programs that do not link the library.
void RegisterExportCommands(Registry& registry);

}  // namespace zantproxy::tool
