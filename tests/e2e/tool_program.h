// The command-line tool as the e2e tests run it inside the sandbox.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "program.h"
#include "sandbox_setup.h"

namespace zantproxy::e2e {

// The copy carried into the sandbox (the build tree may be hidden), with
// args, and env set over the test's own environment.
inline testkit::Program ToolProgram(std::vector<std::string> args,
                                    std::vector<std::string> env = {}) {
  args.insert(args.begin(), std::string(sandbox::kCarriedDir) + "/zantproxy");
  env.push_back(std::string("LD_LIBRARY_PATH=") + sandbox::kCarriedDir);
  return {.argv = std::move(args), .env = std::move(env)};
}

}  // namespace zantproxy::e2e
