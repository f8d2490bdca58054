// Whether a request for a URL goes through the proxy or direct.
#pragma once

#include "platform/env.h"
#include "record/settings_record.h"

namespace zantproxy {

// The decision for url under the given switches: 1 use the proxy, 0 go
// direct, -1 no decision. Proxy off gives 0 and bypass off gives 1 before
// the URL is looked at. Otherwise the host is resolved and is local, giving
// 0, when one of its addresses, in resolver order, is a private, loopback or
// link-local IPv4 address, lies under fc00::/6, is ::1, is an IPv4-mapped
// form of a local IPv4 address, or lies in the IPv4 subnet of an interface
// that is up and running. A host that does not resolve, a failed interface
// enumeration, or an address of another family met before a local one gives
// -1. Throws std::bad_alloc only.
int DecideForUrl(Env& env, const ProxySwitches& switches, const char* url);

// ZANTProxyIsNeedProxy: the decision under the configured switches, read
// anew. Throws std::bad_alloc only.
int IsNeedProxy(Env& env, const char* url);

// ZANTProxyGetAddrByUrl: when url needs the proxy, the HTTP proxy's
// "host:port" into buf as GetProxyAddr gives it (1, or 0 with the empty
// string); 0 with buf untouched when url goes direct; -1 on error, buf
// untouched. A null url or buf or a size below 1 is refused before the
// configuration is read. Throws std::bad_alloc only.
int GetAddrByUrl(Env& env, const char* url, char* buf, int size);

}  // namespace zantproxy
