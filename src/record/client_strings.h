// The texts a client needs to reach the proxy.
#pragma once

#include <optional>
#include <string_view>

#include "conf/kept_config.h"
#include "platform/env.h"
#include "record/server_view.h"

namespace zantproxy::core {

// "host:port" of the proxy server for type into buf: 1 written, 0 no proxy
// (empty string written), -1 error with buf untouched. A type of nullopt
// (the caller named none) is an error only where the types have servers of
// their own; otherwise every type has the HTTP one. A null buf or a size
// below 1 is an error, found after the settings are read; so is a
// configuration that exists but cannot be read in full (ConfigText::status),
// while a missing one means the defaults. Throws std::bad_alloc only (the
// shims turn it into -1).
// The configuration comes through kept when given: the address needs
// nothing of the secret.
// error, when given, gets the cause of a -1: the configuration's read error,
// EINVAL for a bad argument, ERANGE for a buffer too small.
int GetProxyAddr(Env& env, std::optional<ProxyType> type, char* buf, int size,
                 KeptConfig* kept = nullptr, Status* error = nullptr, const WatchSeen& seen = {});

// The same from a reading already made, so that one reading answers both
// the switches and the server.
int WriteProxyAddr(const ConfigText& config, std::optional<ProxyType> type, char* buf, int size,
                   Status* error = nullptr) noexcept;

// "user:password" into buf: 1 written, 0 none to send (empty string), -1 error
// (buf untouched), an unreadable configuration included, as for GetProxyAddr.
// Always read anew: no kept text holds the password.
int GetProxyAuth(Env& env, char* buf, int size, Status* error = nullptr);

}  // namespace zantproxy::core
