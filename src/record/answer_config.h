// What every answer and record load looks up in the configuration, found
// once per text as ReadConfigText reads it for AnswerShape().
#pragma once

#include <cstddef>

#include "conf/config_reader.h"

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

}  // namespace zantproxy::core
