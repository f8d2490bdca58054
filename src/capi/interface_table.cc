/*
 * Turns a C caller's selection number into the core's interface mode, and writes what is known of
 * one link into an INTERFACE_INFO entry.
 */
#include "capi/interface_table.h"

#include <arpa/inet.h>
#include <net/if.h>

#include <cstring>

namespace zantproxy::capi {

std::optional<core::InterfaceMode> ToInterfaceMode(unsigned mode) noexcept {
  switch (mode) {
    case 0:
    case 4:
      return std::nullopt;
    case INTERFACE_SELECT_PHYSICAL:
      return core::InterfaceMode::kPhysical;
    case INTERFACE_SELECT_LOGICAL:
      return core::InterfaceMode::kLogical;
    default:
      return core::InterfaceMode::kAll;
  }
}

}  // namespace zantproxy::capi

namespace zantproxy::core {

void TableEntry<INTERFACE_INFO>::Fill(INTERFACE_INFO& entry, const LinkFacts& facts) {
  CopyBounded(entry.szName, facts.name, sizeof entry.szName);
  entry.nFlags = facts.flags;
  // Takes two values only: 2 when IFF_RUNNING is set, otherwise 0.
  entry.nLinkState = (facts.flags & IFF_RUNNING) != 0 ? 2 : 0;
  // The entry's field sets the length, so facts.hwaddr must hold at least that many bytes.
  if (facts.has_hwaddr) std::memcpy(entry.abHwAddr, facts.hwaddr, sizeof entry.abHwAddr);
  char text[INET_ADDRSTRLEN];
  if (facts.has_address && ::inet_ntop(AF_INET, &facts.address, text, sizeof text) != nullptr)
    CopyBounded(entry.szIP, text, sizeof entry.szIP);
  if (facts.has_netmask && ::inet_ntop(AF_INET, &facts.netmask, text, sizeof text) != nullptr)
    CopyBounded(entry.szNetmask, text, sizeof entry.szNetmask);
}

}  // namespace zantproxy::core
