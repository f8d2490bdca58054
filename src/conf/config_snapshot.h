// The configuration text for one load of a record, or for one answer.
#pragma once

#include <cerrno>
#include <new>

#include "conf/config_reader.h"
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
  // Out of memory too the record takes its defaults: it is still made.
  try {
    (void)LoadConfig(env, text.buffer());
  } catch (const std::bad_alloc&) {
    text = SecretString();
  }
  return text;
}

// Reads the configuration once for an answer (the proxy address, the
// credentials, a decision), which must not come from defaults that an
// unread configuration may contradict: a configuration that is not there
// is no error (text empty, the defaults apply), but one that exists and
// could not be read in full (permission, no descriptor left, an I/O error,
// no memory) gives its error, and the caller fails.
inline Status ReadConfigForAnswer(Env& env, SecretString& text) noexcept {
  // Out of memory is a failed read here, not an exception: a record loaded
  // through ReadConfig still holds its defaults then.
  try {
    Status st = LoadConfig(env, text.buffer());
    return st.error() == ENOENT ? Status() : st;
  } catch (const std::bad_alloc&) {
    text = SecretString();
    return Status::Error(ENOMEM);
  }
}

}  // namespace zantproxy::core
