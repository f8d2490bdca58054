// Runs a command inside the tests' sandbox (sandbox_setup.h), for suites
// that are not C++ programs:
//
//   zantproxy_sandboxed [CARRY...] -- COMMAND [ARG...]
//
// The files and trees named in CARRY are copied under the sandbox's carried
// directory, which the command finds in ZANTPROXY_SANDBOX. Where the sandbox
// cannot be made the command does not run: the exit status is 77 (ctest's
// skip), after a line saying why.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sandbox_setup.h"

int main(int argc, char** argv) {
  std::vector<std::string> carry;
  int i = 1;
  for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) carry.emplace_back(argv[i]);
  if (i + 1 >= argc) {
    std::fprintf(stderr, "usage: %s [CARRY...] -- COMMAND [ARG...]\n", argv[0]);
    return 2;
  }
  std::string why = zantproxy::sandbox::Enter(carry);
  if (!why.empty()) {
    std::fprintf(stderr, "sandbox unavailable, tests skipped: %s\n", why.c_str());
    return 77;
  }
  ::setenv("ZANTPROXY_SANDBOX", zantproxy::sandbox::kCarriedDir, 1);
  char** command = argv + i + 1;
  ::execvp(command[0], command);
  std::perror(command[0]);
  return 127;
}
