#include "conf/log_line.h"

#include <syslog.h>

#include <cstdio>

#include "conf/status_text.h"

namespace zantproxy::core {

void LogStatusLine(Env& env, const char* unit, int line, int status) {
  char text[256];
  std::snprintf(text, sizeof text, "%s:%d %s", unit, line, StatusMessage(status));
  env.Log(LOG_ERR, text);
}

}  // namespace zantproxy::core
