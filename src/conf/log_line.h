#pragma once

#include "conf/status_text.h"
#include "platform/env.h"

namespace zantproxy::core {

// Logs "unit:line message-of-failure" at LOG_ERR. The unit names and line
// numbers are fixed texts, not __FILE__ or __LINE__: whatever reads the
// log matches these lines as the system has always written them, so
// they must not move when the code does.
void LogStatusLine(Env& env, const char* unit, int line, Failure failure);

}  // namespace zantproxy::core
