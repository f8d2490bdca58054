// Saving the proxy settings record to the configuration.
#pragma once

#include "platform/env.h"
#include "record/settings_view.h"

namespace zantproxy::core {

// Saves the user name, the password and the four switches ("yes" when
// non-zero) with SaveToMaster. Throws std::bad_alloc only.
Status ApplyProxySetting(Env& env, const ProxySwitches& switches, const char* user,
                         const char* password);

}  // namespace zantproxy::core
