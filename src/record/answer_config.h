// The configuration as every answer and record load takes it: through one
// function, from the kept text while it still holds, else read anew, and
// parsed once per text into what the answers look up.
#pragma once

#include <cstddef>

#include "conf/kept_config.h"
#include "platform/env.h"

namespace zantproxy::core {

// What the answers look up, in the order of ConfigText::Value; the secret
// is left out of a kept text.
enum AnswerKey : size_t {
  kProxyEnabledKey,  // the switches first, in keys::Switch order
  kAdvEnabledKey,
  kBypassEnabledKey,
  kAuthEnabledKey,
  kHttpHostKey,
  kHttpPortKey,
  kHttpsHostKey,
  kHttpsPortKey,
  kUserKey,
  kPasswordKey,
  kBypassHostsKey,
};
const ConfigShape& AnswerShape() noexcept;

// kept may be null: the configuration is then read anew. A text that
// holds the secret is only had with a null kept.
inline ConfigText ReadAnswerConfig(Env& env, KeptConfig* kept,
                                   const WatchSeen& seen = {}) noexcept {
  return ReadConfig(env, AnswerShape(), kept, seen);
}

}  // namespace zantproxy::core
