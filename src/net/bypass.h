// Whether a request for a URL may go direct: the decision itself, on the
// switches it rests on and the addresses the host resolves to.
#pragma once

#include "net/bypass_hosts.h"
#include "net/interface_view.h"
#include "net/reason.h"
#include "platform/env.h"

namespace zantproxy::core {

// The two switches the decision reads.
struct BypassSwitches {
  bool proxy_enabled;
  bool bypass_enabled;
};

// The decision for url: 1 use the proxy, 0 go direct, -1 no decision. Proxy
// off gives 0 before the URL is looked at. With the proxy on, a host that
// one of exceptions holds for goes direct whatever bypass says: a name
// held by name is not resolved, and an address rule is tried on a literal
// host and on every address a name resolves to, before any other rule.
// Without one, bypass off gives 1 (also where the URL or its host cannot
// be told, or a name does not resolve: no exception could hold). Otherwise
// the host is resolved and is local, giving 0, when one of its addresses, in
// resolver order, is a private, loopback or link-local IPv4 address, lies
// under fc00::/6, is ::1, is an IPv4-mapped form of a local IPv4 address, or
// lies in the IPv4 subnet of an interface that is up and running. A host
// that does not resolve, a failed interface enumeration, or an address that
// cannot be judged (another family, or cut short) met before a local one
// gives -1. A host that inet_pton reads as an address is not handed to the
// resolver, which would answer with that address alone. Throws
// std::bad_alloc only.
//
// why, when given, gets the rule that decided and the facts it rested on
// (net/reason.h); recording costs the decision nothing when it is null.
int DecideForUrl(Env& env, BypassSwitches switches, const char* url, Reason* why = nullptr);

// The same with the interfaces as view tells them and exceptions; the one
// above walks and has none.
int DecideForUrl(Env& env, BypassSwitches switches, const char* url, InterfaceView& view,
                 const BypassHosts& exceptions, Reason* why = nullptr);

}  // namespace zantproxy::core
