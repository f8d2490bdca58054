// The configuration text for one load of a record.
#pragma once

#include <new>

#include "conf/proxy_internal_lib_conf.h"
#include "conf/secret_string.h"
#include "platform/env.h"

namespace zantproxy::core {

// Reads the configuration once (LoadConfig). The text holds the password
// among the rest, so it is kept as a secret. A failed read gives the whole
// lines read before it (none when nothing could be read, or when memory ran
// out), and the records take their defaults for the rest, as for an empty
// configuration.
inline SecretString ReadConfigSnapshot(Env& env) noexcept {
  SecretString text;
  try {
    (void)LoadConfig(env, text.buffer());
  } catch (const std::bad_alloc&) {
    text = SecretString();
  }
  return text;
}

}  // namespace zantproxy::core
