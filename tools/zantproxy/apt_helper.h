// The program that apt runs for every URL it fetches, and how the tool
// finds the one of its own installation.
#pragma once

#include <optional>
#include <string>

namespace zantproxy::tool {

// The helper beside this program: its directory joined with the way from
// the installation's bin directory to the helper, so that a tool installed
// under any prefix names its own helper. nullopt, said on stderr, when no
// regular file that may be run is there: apt would then fail every fetch.
std::optional<std::string> InstalledAptHelper();

}  // namespace zantproxy::tool
