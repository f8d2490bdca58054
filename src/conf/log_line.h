#pragma once

#include "platform/env.h"

namespace zantproxy::core {

// Logs "unit:line message-of-status" at LOG_ERR.
void LogStatusLine(Env& env, const char* unit, int line, int status);

}  // namespace zantproxy::core
