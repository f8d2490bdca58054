/*
 * Registers subcommands and finds the command word among the arguments. Once a command is named,
 * the others are skipped and never built.
 */
#include <string>
#include <string_view>

#include <CLI/CLI.hpp>

#include "command.h"

namespace zantproxy::tool {

void Registry::Add(const std::string& name, const std::string& description,
                   std::function<int()> run, const std::function<void(CLI::App&)>& options) {
  if (!named_.empty() && named_ != name) return;
  CLI::App* sub = app_.add_subcommand(name, description);
  // Parsing only records the function in chosen_; it does not run the command.
  sub->callback([this, run = std::move(run)] { chosen_ = run; });
  if (options) options(*sub);
  built_ = true;
}

std::string_view NamedCommand(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string_view word = argv[i];
    if (word == "--") return {};
    if (!word.empty() && word[0] != '-') return word;
  }
  return {};
}

}  // namespace zantproxy::tool
