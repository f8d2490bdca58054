// Saving the records to the configuration (see save.h for the procedure).
#pragma once

#include "platform/env.h"
#include "record/settings_record.h"

namespace zantproxy {

// Saves a proxy server under the keys of type (ZANT_PROXY_TYPE_HTTP or
// _HTTPS): 0, or -1 for another type or a failed save. Throws std::bad_alloc
// only.
int ApplyProxyInfo(Env& env, int type, const char* host, const char* port);

// Saves the proxy settings: the user name, the password and the four
// switches ("yes" when non-zero). 0 or -1. Throws std::bad_alloc only.
int ApplyProxySetting(Env& env, const ProxySwitches& switches, const char* user,
                      const char* password);

}  // namespace zantproxy
