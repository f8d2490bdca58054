// Saving a proxy server record to the configuration.
#pragma once

#include "platform/env.h"

namespace zantproxy::core {

// Saves host and port under the keys of type (ZANT_PROXY_TYPE_HTTP or
// _HTTPS) with SaveToMaster; EINVAL for another type, before anything is
// touched. Throws std::bad_alloc only.
Status ApplyProxyInfo(Env& env, int type, const char* host, const char* port);

}  // namespace zantproxy::core
