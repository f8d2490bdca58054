// The configuration text for one answer or load, read anew.
#pragma once

#include <cerrno>
#include <new>

#include "conf/config_reader.h"
#include "conf/secret_string.h"
#include "platform/env.h"

namespace zantproxy::core {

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
