// The table of the appliance's own network interfaces that are up, from a
// walk that asks the kernel anew: names from "/proc/net/dev", flags,
// addresses and VLAN parents from interface ioctls on one IPv4 datagram
// socket, bridge ports from sysfs. Which interfaces are listed, and which
// addresses the decision takes for each, is InterfaceSelection's affair
// (net/interface_selection.h).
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

// The decision's list: the same interfaces without a capacity, with the
// same selection, parent removal and order, each once for every IPv4
// address it has (SIOCGIFCONF lists them all, secondary ones and aliases
// too, with their labels; SIOCGIFNETMASK is asked for each by label and
// address), appended to list (which must be empty). The entry count, or -1
// on failure, also when the addresses cannot be listed. Throws
// std::bad_alloc only.
int ListInterfaces(Env& env, unsigned mode, InterfaceList& list);

}  // namespace zantproxy::core
