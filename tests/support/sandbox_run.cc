// Runs a program inside the tests' sandbox, for suites that are scripts:
//
//   zantproxy_sandbox_run [--syslog] [CARRY...] -- COMMAND [ARG...]
//
// CARRY files and trees are copied into the sandbox's carried directory,
// which the command finds in ZANTPROXY_SANDBOX. With --syslog,
// ZANTPROXY_SYSLOG_FD is a descriptor of the /dev/log socket, so the command
// can read what was logged; it must then keep reading, since a logger blocks
// once a few messages wait unread. Without it the socket closes at exec and
// nothing waits on it. Where the sandbox cannot be made the command does not
// run: the exit status is 77, ctest's skip, after a line saying why.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sandbox_setup.h"

int main(int argc, char** argv) {
  int i = 1;
  bool syslog = i < argc && std::strcmp(argv[i], "--syslog") == 0;
  if (syslog) ++i;
  std::vector<std::string> carry;
  for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) carry.emplace_back(argv[i]);
  if (i + 1 >= argc) {
    std::fprintf(stderr, "usage: %s [--syslog] [CARRY...] -- COMMAND [ARG...]\n", argv[0]);
    return 2;
  }
  std::string why = zantproxy::sandbox::Enter(carry);
  if (!why.empty()) {
    std::fprintf(stderr, "sandbox unavailable, skipped: %s\n", why.c_str());
    return 77;
  }
  if (syslog) {
    // dup: the sandbox's own descriptor is closed on exec.
    int log = ::dup(zantproxy::sandbox::SyslogSocket());
    if (log < 0) {
      std::perror("dup /dev/log socket");
      return 1;
    }
    ::setenv("ZANTPROXY_SYSLOG_FD", std::to_string(log).c_str(), 1);
  }
  ::setenv("ZANTPROXY_SANDBOX", zantproxy::sandbox::kCarriedDir, 1);
  char** command = argv + i + 1;
  ::execvp(command[0], command);
  std::perror(command[0]);
  return 127;
}
