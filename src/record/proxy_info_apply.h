// Saving a proxy server record to the configuration.
#pragma once

#include "platform/env.h"
#include "record/server_view.h"

namespace zantproxy::core {

// Saves host and port under the keys of type with SaveToMaster. Throws
// std::bad_alloc only.
Status ApplyProxyInfo(Env& env, ProxyType type, const char* host, const char* port);

}  // namespace zantproxy::core
