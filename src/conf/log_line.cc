/*
 * Formats a failure into a 256-byte buffer, cutting longer text, and logs it through env.
 */
#include "conf/log_line.h"

#include <syslog.h>

#include <cstdio>

namespace zantproxy::core {

void LogStatusLine(Env& env, const char* unit, int line, Failure failure) {
  char text[256];
  std::snprintf(text, sizeof text, "%s:%d %s", unit, line, FailureMessage(failure));
  env.Log(LOG_ERR, text);
}

}  // namespace zantproxy::core
