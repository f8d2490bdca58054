// The interface table as C callers hold it: INTERFACE_INFO entries in the
// caller's memory, filled by the core's selection (net/interfaces.h).
#pragma once

#include <optional>

#include "net/interface_selection.h"
#include "zantproxy.h"

namespace zantproxy::capi {

// The mode an INTERFACE_SELECT_* value names: 1 physical, 2 logical, 0 and
// 4 none (nullopt), every other value all.
std::optional<core::InterfaceMode> ToInterfaceMode(unsigned mode) noexcept;

}  // namespace zantproxy::capi

// An entry gets the link's addresses as text, each address field only when
// the source had it, so that the caller's content stays.
template <>
struct zantproxy::core::TableEntry<INTERFACE_INFO> {
  static constexpr bool kAddresses = true;
  static void Fill(INTERFACE_INFO& entry, const LinkFacts& facts);
  static const char* Name(const INTERFACE_INFO& entry) { return entry.szName; }
};
