// The interfaces one decision tests addresses against: the process's kept
// list when one is sure to be right, else the full walk made for the
// decision. Both are tested by the same rule.
#pragma once

#include <netinet/in.h>

#include <span>

#include "net/interface_watch.h"
#include "net/interfaces.h"
#include "platform/env.h"

namespace zantproxy::core {

// What the decision knows of the interfaces.
enum class SubnetMatch { kNone, kFound, kFailed };

// Whether e's subnet holds a. An entry the kernel gave no address or
// netmask for holds nothing.
inline bool SubnetHolds(const InterfaceEntry& e, const in_addr& a) {
  return e.has_address && e.has_netmask && ((a.s_addr ^ e.address.s_addr) & e.netmask.s_addr) == 0;
}

class InterfaceView {
 public:
  // With a null watch, every Load walks.
  explicit InterfaceView(Env& env, InterfaceWatch* watch = nullptr,
                         const WatchSeen& seen = {}) noexcept
      : env_(env), watch_(watch), seen_(seen) {}
  InterfaceView(const InterfaceView&) = delete;
  InterfaceView& operator=(const InterfaceView&) = delete;

  // Called once per decision, after the host resolved and before its first
  // address is tested: false fails the decision. Throws std::bad_alloc only.
  bool Load();
  // Whether a lies in the IPv4 subnet of an interface that is up and
  // running; kFailed fails the decision. With kFound, *found (when asked)
  // is that interface's entry, valid as long as this view. Throws
  // std::bad_alloc only.
  SubnetMatch Find(const in_addr& a, const InterfaceEntry** found = nullptr);

 private:
  bool Walk();

  Env& env_;
  InterfaceWatch* const watch_;
  const WatchSeen seen_;
  InterfaceWatch::Kept kept_;
  std::span<const InterfaceEntry> entries_;
  InterfaceList own_;
};

}  // namespace zantproxy::core
