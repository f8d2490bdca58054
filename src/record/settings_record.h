// The proxy settings record as the core keeps it.
#pragma once

#include "platform/env.h"

namespace zantproxy {

// Declared here so that the decision can load the switches; the record's
// texts and their handling live with the implementation.
struct ProxySwitches {
  int proxy_enabled = 0;
  int adv_enabled = 0;
  int bypass_enabled = 1;
  int auth_enabled = 0;
};

// The four switches as the configuration holds them (defaults when absent).
// Throws std::bad_alloc only.
ProxySwitches LoadSwitches(Env& env);

}  // namespace zantproxy
