// The decision's interface list made from one dump of the kernel's links and
// IPv4 addresses in place of the walk's ioctls: the same selection
// (InterfaceSelection) over the same names, with sysfs asked only about
// links that have a master.
#pragma once

#include "net/interfaces.h"
#include "platform/env.h"

namespace zantproxy::core {

// Appends to list (empty) what ListInterfaces(env, InterfaceMode::kLogical)
// would give now, and returns true. Returns false, with list in any state,
// whenever it cannot be sure of that: the walk itself would fail, the dump
// failed or was interrupted by a change, a VLAN's parent lies in another
// namespace, or a link's master and its bridge port entry in sysfs disagree
// (as they do for a moment while a port joins or leaves a bridge). Throws
// std::bad_alloc only.
// The dump is made on fd, a route netlink socket.
bool ListInterfacesFromDump(Env& env, int fd, InterfaceList& list);

}  // namespace zantproxy::core
