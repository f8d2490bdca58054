// Saving a proxy server record to the configuration.
#pragma once

#include "platform/env.h"

namespace zantproxy::core {

// Saves host and port under the keys of type (ZANT_PROXY_TYPE_HTTP or
// _HTTPS) with SaveToMaster: 0, or -1 for another type or a failed save.
// Throws std::bad_alloc only.
int ApplyProxyInfo(Env& env, int type, const char* host, const char* port);

}  // namespace zantproxy::core
