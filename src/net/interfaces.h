// The table of the appliance's own network interfaces that are up, from a
// walk that asks the kernel anew: names from "/proc/net/dev", flags,
// addresses and VLAN parents from interface ioctls on one IPv4 datagram
// socket, bridge ports from sysfs. Which interfaces are listed, and which
// addresses the decision takes for each, is InterfaceSelection's affair
// (net/interface_selection.h).
#pragma once

#include <net/if.h>

#include <cerrno>
#include <cstddef>
#include <optional>
#include <span>

#include "net/inline_vector.h"
#include "net/interface_selection.h"
#include "platform/env.h"

namespace zantproxy::core {

// The facts of each link as ioctls on one IPv4 datagram socket give them.
// One ifreq per link, as the kernel only reads its name.
class IoctlSource final : public LinkSource {
 public:
  // More addresses than any machine keeps: a list that still grows is
  // failing, not large.
  static constexpr size_t kMaxAddresses = 1 << 20;

  explicit IoctlSource(Env& env) : env_(env) {}

  Status Open();
  bool Flags(LinkFacts& f) override;
  void Vlan(LinkFacts& f) override;
  void BridgePort(LinkFacts& f) override;
  // Every IPv4 address whose label names one of links, in the kernel's
  // order. An address whose netmask can no longer be had went meanwhile.
  Status OwnAddressesOf(std::span<const InterfaceEntry> links, OwnAddresses& out);
  void Addresses(LinkFacts& f) override;

 private:
  Env& env_;
  UniqueFd socket_;
  ifreq ifr_{};
};

// GetInterfaceInfo: fills entries from table[0] on, up to capacity, sorted
// by name, and returns their number; a null table only counts (up to
// capacity). A field whose ioctl fails keeps what the caller left in it.
// -1 on failure, with the table untouched, and error, when given, set to
// its cause (EINVAL for a negative capacity or a mode of nullopt). Entry
// is a type of TableEntry (net/interface_selection.h) that takes the
// addresses. Throws std::bad_alloc only.
template <class Entry>
int GetInterfaceTable(Env& env, Entry* table, int capacity, std::optional<InterfaceMode> mode,
                      Status* error = nullptr) {
  auto fail = [error](Status why) {
    if (error != nullptr) *error = why;
    return -1;
  };
  if (capacity < 0) return fail(Status::Error(EINVAL));
  // The socket is closed before the stream.
  InterfaceSelection selection(env, mode);
  IoctlSource source(env);
  if (Status opened = selection.Open(); !opened.ok()) return fail(opened);
  if (Status opened = source.Open(); !opened.ok()) return fail(opened);
  const auto limit = static_cast<size_t>(capacity);
  if (table == nullptr)
    return static_cast<int>(
        selection.Select(source, limit, [] { return static_cast<Entry*>(nullptr); }));
  Entry* next = table;
  size_t n = selection.Select(source, limit, [&] { return next++; });
  return static_cast<int>(selection.Finish(table, n));
}

// The decision's list: the same interfaces without a capacity, with the
// same selection, parent removal and order, each once for every IPv4
// address it has (SIOCGIFCONF lists them all, secondary ones and aliases
// too, with their labels; SIOCGIFNETMASK is asked for each by label and
// address), appended to list (which must be empty). The entry count, or -1
// on failure, also when the addresses cannot be listed, with its cause in
// *error when asked. Throws std::bad_alloc only.
int ListInterfaces(Env& env, InterfaceMode mode, InterfaceList& list, Status* error = nullptr);

}  // namespace zantproxy::core
