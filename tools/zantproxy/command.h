// How the tool's subcommands are put together: each group of subcommands
// lives in a file of its own and adds itself to the command line with one
// Register* function, called once from main.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace CLI {
class App;
}

namespace zantproxy::tool {

// Exit statuses.
inline constexpr int kOk = 0;
inline constexpr int kFailed = 1;           // the operation was tried and failed
inline constexpr int kUsage = 2;            // the command line was wrong; nothing was done
inline constexpr int kSavedUnreported = 3;  // the change was saved; its report could not be written

// The command line under construction and the one subcommand it chose.
// Building a subcommand's parser costs more than a short run's own work, so
// when the command line names a subcommand only that one is built; every one
// is built when it names none (for --help, and for the error that lists
// them).
class Registry {
 public:
  // named: the subcommand to build alone, empty for all of them.
  Registry(CLI::App& app, std::string_view named) : app_(app), named_(named) {}

  // Adds a subcommand when it is to be built: options adds its options and
  // positionals; run is called after the whole command line has been parsed
  // (so that every option of the subcommand is set) and its result is the
  // exit status.
  void Add(const std::string& name, const std::string& description, std::function<int()> run,
           const std::function<void(CLI::App&)>& options = {});

  CLI::App& app() { return app_; }

  // Whether a subcommand was built.
  bool built() const { return built_; }

  // The chosen subcommand's run, empty before a successful parse.
  const std::function<int()>& chosen() const { return chosen_; }

 private:
  CLI::App& app_;
  std::string_view named_;
  bool built_ = false;
  std::function<int()> chosen_;
};

// The subcommand that argv names: its first word that is not an option (the
// program's own options take no value), empty when there is none.
std::string_view NamedCommand(int argc, char** argv);

// show, status, get: the configuration as the library reads it.
void RegisterReadCommands(Registry& registry);
// set: changes and saves settings.
void RegisterSetCommand(Registry& registry);
// reload: the cache copy brought up to date with the master.
void RegisterReloadCommand(Registry& registry);
// watch: a line for each change of what readers see.
void RegisterWatchCommand(Registry& registry);
// addr, auth, check: what a client program is told.
void RegisterClientCommands(Registry& registry);
// interfaces: the network interfaces the decision compares against.
void RegisterInterfacesCommand(Registry& registry);
// env, pac: the settings for programs that do not link the library.
void RegisterExportCommands(Registry& registry);
// export: the same, written to the files those programs read.
void RegisterExportCommand(Registry& registry);
// verify: a configuration file checked before it goes live.
void RegisterVerifyCommand(Registry& registry);

}  // namespace zantproxy::tool
