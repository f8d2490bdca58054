// Answers for one URL that need both the configuration and the kernel: the
// decision under the configured switches, and the proxy address with it.
// Each has one body, whether it reads everything anew or takes what the
// process keeps.
#pragma once

#include "answer/exceptions.h"
#include "conf/kept_config.h"
#include "net/bypass.h"
#include "net/interface_watch.h"
#include "platform/env.h"

namespace zantproxy::core {

// What a process keeps for its answers; a null member is read anew.
struct KeptState {
  KeptConfig* config = nullptr;
  InterfaceWatch* watch = nullptr;
  KeptRules* rules = nullptr;
  // What the change watch told at the start of the call.
  WatchSeen seen;
};

// ZANTProxyIsNeedProxy: the decision (DecideForUrl) under the configured
// switches and exceptions (bypass_hosts); -1 when the configuration exists but cannot be read in
// full (a missing one means the defaults: proxy off). why, when given, gets the reason. Throws
// std::bad_alloc only.
int IsNeedProxy(Env& env, const char* url, const KeptState& kept = {}, Reason* why = nullptr);

// ZANTProxyExplainUrl: IsNeedProxy's result, and its reason written into buf
// as WriteReason writes it (net/reason.h); buf holds the empty string until
// the line is written. Throws std::bad_alloc only.
// why, when given, gets the reason too.
int ExplainUrl(Env& env, const char* url, char* buf, int size, const KeptState& kept = {},
               Reason* why = nullptr);

// ZANTProxyGetAddrByUrl: when url needs the proxy, the HTTP proxy's
// "host:port" into buf as GetProxyAddr gives it (1, or 0 with the empty
// string); 0 with buf untouched when url goes direct; -1 on error, buf
// untouched, an unreadable configuration included. A null url or buf or a
// size below 1 is refused before the configuration is read. The decision
// and the address come from one reading of the configuration. Throws
// std::bad_alloc only.
// why, when given, gets the reason of the decision, and error the cause of
// a -1 that is not the decision's (EINVAL, ERANGE).
int GetAddrByUrl(Env& env, const char* url, char* buf, int size, const KeptState& kept = {},
                 Reason* why = nullptr, Status* error = nullptr);

}  // namespace zantproxy::core
