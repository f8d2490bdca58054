// The network links of the sandbox's namespace, which the tests of one
// process share.
#pragma once

#include <string>
#include <vector>

namespace zantproxy::e2e {

// The names of the links, as sysfs lists them.
std::vector<std::string> Links();

// /sys/class/net/<link>/<attr>, its line feed cut.
std::string Sys(const std::string& link, const char* attr);

// Until the link runs (or no longer runs), for a generous while; whether it
// came to that. IFF_RUNNING follows the operational state, which the
// kernel updates some time after the carrier changes (a bridge's port
// state above all).
bool WaitForRunning(const std::string& link, bool running = true);

// Deletes every link but loopback; whether loopback alone is left.
bool OnlyLoopbackLeft();

}  // namespace zantproxy::e2e
