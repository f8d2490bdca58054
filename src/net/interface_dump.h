// The decision's interface list made from one dump of the kernel's links and
// IPv4 addresses in place of the walk's ioctls: the same selection
// (InterfaceSelection) over the same names, with sysfs asked only about
// links that have a master.
#pragma once

#include "net/interfaces.h"
#include "net/route_netlink.h"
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
// links, when given, gets what the list's links were made of, or is
// cleared where no list was made.
struct DumpedLinks;
bool ListInterfacesFromDump(Env& env, int fd, InterfaceList& list, DumpedLinks* links = nullptr);

// The links of a list made from a dump, as it found them; held in place
// (kept state lives outside the heap), so a machine with more links than
// fit makes its lists from whole dumps.
struct DumpedLinks {
  static constexpr size_t kMost = 64;
  LinkRecord records[kMost];  // the dump's
  size_t records_size = 0;
  InterfaceEntry selected[kMost];  // the selection's, without addresses
  size_t selected_size = 0;
  bool valid = false;
};

// Whether every link of links has the flags the dump found, asked on fd
// (SIOCGIFFLAGS): the running state changes a moment before the kernel
// tells, so news of addresses alone does not show that it stayed.
bool LinkFlagsAsDumped(Env& env, int fd, const DumpedLinks& links);

// The list anew as ListInterfacesFromDump would make it, from a dump of the
// addresses alone over links as an earlier dump found them (valid): exact
// while no link changed since, that is while the subscription that the
// earlier dump was made on has told of nothing but IPv4 addresses and the
// links' flags are as they were (LinkFlagsAsDumped). Fails as
// ListInterfacesFromDump does. Throws std::bad_alloc only.
bool ListInterfacesFromAddressDump(Env& env, int fd, const DumpedLinks& links, InterfaceList& list);

}  // namespace zantproxy::core
