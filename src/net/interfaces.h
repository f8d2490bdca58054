// The table of the appliance's own network interfaces that are up, from a
// walk that asks the kernel anew: names from "/proc/net/dev", flags,
// addresses and VLAN parents from interface ioctls on one IPv4 datagram
// socket, bridge ports from sysfs. Which interfaces are listed is
// InterfaceSelection's affair (net/interface_selection.h).
#pragma once

#include "net/inline_vector.h"
#include "net/interface_selection.h"
#include "platform/env.h"
#include "zantproxy.h"

namespace zantproxy::core {

// GetInterfaceInfo: fills entries from table[0] on, up to capacity, sorted
// by name, and returns their number; a null table only counts (up to
// capacity). A field whose ioctl fails keeps what the caller left in it.
// -1 on failure, with the table untouched, and error, when given, set to
// its cause (EINVAL for a negative capacity or a mode of none). Throws
// std::bad_alloc only.
int GetInterfaceTable(Env& env, INTERFACE_INFO* table, int capacity, unsigned mode,
                      Status* error = nullptr);

// Room for a typical appliance in place; more entries go to the heap.
using InterfaceList = InlineVector<InterfaceEntry, 32>;

// The same table without a capacity: every qualifying interface, with the
// same selection, parent removal and order, appended to list (which must be
// empty). The entry count, or -1 on failure. Throws std::bad_alloc only.
int ListInterfaces(Env& env, unsigned mode, InterfaceList& list);

}  // namespace zantproxy::core
