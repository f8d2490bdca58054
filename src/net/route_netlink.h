// The kernel's routing netlink as the interface list needs it: a
// subscription to changes of links and of IPv4 addresses, and dumps of both.
#pragma once

#include <net/if.h>
#include <netinet/in.h>

#include <vector>

#include "platform/env.h"

namespace zantproxy::core {

// A close-on-exec route socket subscribed to link and IPv4 address changes.
// The kernel queues a notification before the call that made the change
// returns.
Result<UniqueFd> SubscribeToLinkChanges(Env& env);

enum class Pending {
  kNothing,   // no change since the queue was last drained
  kMessages,  // at least one notification is queued
  kOverflow,  // the queue overflowed and the kernel dropped notifications
  kError,     // the socket gave another error
};

// Whether anything is queued or an error pending, without reading, taking
// the error or waiting: kNothing, kMessages or kError.
Pending PollChanges(Env& env, int fd) noexcept;

// Reads every queued notification without waiting: kNothing when the queue
// is empty now, kOverflow when notifications were lost on the way (the queue
// is empty all the same), kError when reading failed or notifications kept
// coming faster than they could be read. links, when given, is set when any
// of them may have been about a link rather than an IPv4 address.
Pending DrainChanges(Env& env, int fd, bool* links = nullptr) noexcept;

// One link of a dump.
struct LinkRecord {
  int index = 0;
  char name[IFNAMSIZ] = {};
  unsigned flags = 0;           // dev_get_flags(), as SIOCGIFFLAGS gives its low half
  int master = 0;               // the index of the link's master, 0 for none
  int link = 0;                 // the index of the underlying link (a VLAN's parent)
  bool link_elsewhere = false;  // that index belongs to another namespace
  char kind[16] = {};           // the link type ("vlan", "bridge", "bond"), or empty
};

// One IPv4 address of a dump.
struct AddressRecord {
  int index = 0;
  in_addr local{};
  unsigned prefix = 0;
  char label[IFNAMSIZ] = {};
};

struct RouteDump {
  std::vector<LinkRecord> links;         // in the kernel's order
  std::vector<AddressRecord> addresses;  // in each link's own order
  // The lists changed while they were dumped: the kernel said so, or a
  // notification came in between the answers.
  bool interrupted = false;
};

// Dumps every link, then every IPv4 address, on fd, a route netlink socket
// (the subscription itself may be used: its notifications are told from
// the answers by port and sequence). Fails on any error and on anything it
// cannot parse. Throws std::bad_alloc only.
Status DumpLinksAndAddresses(Env& env, int fd, RouteDump& dump);
// The addresses part of it alone, into dump.addresses.
Status DumpAddresses(Env& env, int fd, RouteDump& dump);

}  // namespace zantproxy::core
