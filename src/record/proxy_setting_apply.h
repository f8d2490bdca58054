// Saving the proxy settings record to the configuration.
#pragma once

#include "platform/env.h"
#include "record/settings_view.h"

namespace zantproxy::core {

// Saves the user name, the password and the four switches ("yes" when
// non-zero) with SaveToMaster: 0 or -1. Throws std::bad_alloc only.
int ApplyProxySetting(Env& env, const ProxySwitches& switches, const char* user,
                      const char* password);

}  // namespace zantproxy::core
