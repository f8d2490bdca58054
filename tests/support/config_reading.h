// A reading of the whole configuration for a test to look at, as
// ConfFile2List takes it.
#pragma once

#include <cerrno>
#include <string>

#include "conf/config_reader.h"
#include "platform/env.h"

namespace zantproxy::core::testing {

struct Reading {
  std::string text;
  Status status;  // ENOENT for no configuration at all
};

inline Reading ReadWhole(Env& env) {
  ConfigText config = ReadConfigText(env, kWholeText);
  return {std::string(config.view()), config.absent() ? Status::Error(ENOENT) : config.status()};
}

}  // namespace zantproxy::core::testing
