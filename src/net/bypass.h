// Whether a request for a URL may go direct: the decision itself, on the
// switches it rests on and the addresses the host resolves to.
#pragma once

#include <netinet/in.h>

#include "net/interfaces.h"
#include "platform/env.h"

namespace zantproxy::core {

// The two switches the decision reads.
struct BypassSwitches {
  bool proxy_enabled;
  bool bypass_enabled;
};

// What the decision knows of the interfaces.
enum class SubnetMatch { kNone, kFound, kFailed };

class InterfaceView {
 public:
  virtual ~InterfaceView() = default;
  // Called once per decision, after the host resolved and before its first
  // address is tested: false fails the decision. Throws std::bad_alloc only.
  virtual bool Load() = 0;
  // Whether a lies in the IPv4 subnet of an interface that is up and
  // running; kFailed fails the decision. Throws std::bad_alloc only.
  virtual SubnetMatch Find(const in_addr& a) = 0;
};

// Whether e's subnet holds a. An entry the kernel gave no address or
// netmask for holds nothing.
inline bool SubnetHolds(const InterfaceEntry& e, const in_addr& a) {
  return e.has_address && e.has_netmask && ((a.s_addr ^ e.address.s_addr) & e.netmask.s_addr) == 0;
}

// The view of a full walk (ListInterfaces, INTERFACE_SELECT_LOGICAL), made
// by Load.
class WalkedInterfaces final : public InterfaceView {
 public:
  explicit WalkedInterfaces(Env& env) : env_(env) {}
  bool Load() override;
  SubnetMatch Find(const in_addr& a) override;

 private:
  Env& env_;
  InterfaceList list_;
};

// The decision for url: 1 use the proxy, 0 go direct, -1 no decision. Proxy
// off gives 0 and bypass off gives 1 before the URL is looked at. Otherwise
// the host is resolved and is local, giving 0, when one of its addresses, in
// resolver order, is a private, loopback or link-local IPv4 address, lies
// under fc00::/6, is ::1, is an IPv4-mapped form of a local IPv4 address, or
// lies in the IPv4 subnet of an interface that is up and running. A host
// that does not resolve, a failed interface enumeration, or an address that
// cannot be judged (another family, or cut short) met before a local one
// gives -1. A host that inet_pton reads as an address is not handed to the
// resolver, which would answer with that address alone. Throws
// std::bad_alloc only.
int DecideForUrl(Env& env, BypassSwitches switches, const char* url);

// The same with the interfaces as view tells them.
int DecideForUrl(Env& env, BypassSwitches switches, const char* url, InterfaceView& view);

}  // namespace zantproxy::core
