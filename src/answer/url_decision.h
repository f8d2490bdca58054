// Answers for one URL that need both the configuration and the kernel: the
// decision under the configured switches, and the proxy address with it.
#pragma once

#include <string_view>

#include "net/bypass.h"
#include "platform/env.h"

namespace zantproxy::core {

// The switches the decision reads, from configuration text.
BypassSwitches BypassSwitchesOf(std::string_view config) noexcept;

// ZANTProxyIsNeedProxy: the decision (DecideForUrl) under the configured
// switches, read anew; -1 when the configuration exists but cannot be read
// in full (a missing one means the defaults: proxy off). why, when given,
// gets the reason. Throws std::bad_alloc only.
int IsNeedProxy(Env& env, const char* url, Reason* why = nullptr);

// The decision's -1 for a configuration that could not be read, and why.
inline int UnreadableConfig(Status read, Reason* why) noexcept {
  if (why != nullptr) {
    why->code = ReasonCode::kConfigUnreadable;
    why->error = read.error();
  }
  return -1;
}

// ZANTProxyGetAddrByUrl: when url needs the proxy, the HTTP proxy's
// "host:port" into buf as GetProxyAddr gives it (1, or 0 with the empty
// string); 0 with buf untouched when url goes direct; -1 on error, buf
// untouched, an unreadable configuration included. A null url or buf or a
// size below 1 is refused before the configuration is read. The decision
// and the address come from one reading of the configuration. Throws
// std::bad_alloc only.
int GetAddrByUrl(Env& env, const char* url, char* buf, int size);

}  // namespace zantproxy::core
