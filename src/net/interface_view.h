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

// Whether e's subnet holds a. An entry of a link without an address holds
// nothing.
inline bool SubnetHolds(const InterfaceEntry& e, const in_addr& a) {
  return e.has_address && ((a.s_addr ^ e.address.s_addr) & e.netmask.s_addr) == 0;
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
  // Whether a lies in the subnet of an IPv4 address of an interface that
  // is up and running, any of its addresses; kFailed fails the decision.
  // With kFound, *found (when asked) is the entry of that address, the
  // first in the list's order, valid as long as this view. Throws
  // std::bad_alloc only.
  SubnetMatch Find(const in_addr& a, const InterfaceEntry** found = nullptr);
  // Why the last Load or Find failed; 0 when the cause is not known.
  int error() const noexcept { return failure_.ok() ? 0 : failure_.error(); }

 private:
  bool Walk();

  Env& env_;
  InterfaceWatch* const watch_;
  const WatchSeen seen_;
  InterfaceWatch::Kept kept_;
  std::span<const InterfaceEntry> entries_;
  InterfaceList own_;
  Status failure_;
};

}  // namespace zantproxy::core
