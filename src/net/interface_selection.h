// Which of the appliance's links the interface table and the decision list,
// decided once from the facts of each link, whoever gathered them: the walk
// asks ioctls and sysfs, the kept list reads a netlink dump. And which of
// the machine's IPv4 addresses the decision takes for each listed link:
// every one whose label names it.
//
// The names, their order and the links left out by name come from
// "/proc/net/dev" for both, so that whatever that file shows is what both
// list. Loopback and point-to-point links, bridge ports and names holding
// "mon." are never listed; the mode (InterfaceMode) decides what happens to
// bonding masters, their members and VLAN interfaces.
#pragma once

#include <net/if.h>
#include <netinet/in.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <type_traits>

#include "net/inline_vector.h"
#include "platform/env.h"

namespace zantproxy::core {

// What a selection lists besides the plain links: kPhysical bonding members
// but neither their masters nor VLAN interfaces; kLogical masters and VLAN
// interfaces, not members, nor the links that carry a listed VLAN; kAll
// all of them.
enum class InterfaceMode { kPhysical, kLogical, kAll };

// What is known of one link named in "/proc/net/dev". A source fills each
// part only when the selection asks for it.
struct LinkFacts {
  char name[IFNAMSIZ];
  int index;    // the source's own handle on the link; 0 when it has none
  short flags;  // the SIOCGIFFLAGS word
  bool vlan;    // a VLAN interface on vlan_parent
  char vlan_parent[IFNAMSIZ];
  bool bridge_port;
  bool has_hwaddr;
  bool has_address;
  bool has_netmask;
  unsigned char hwaddr[6];
  in_addr address;
  in_addr netmask;
};

// Where the facts come from. Each call fills its part of facts for the
// link facts.name, in this order, and only while the selection still
// needs to know.
class LinkSource {
 public:
  virtual ~LinkSource() = default;
  // flags and index; false when the kernel knows no link of that name.
  virtual bool Flags(LinkFacts& facts) = 0;
  // vlan and vlan_parent; asked only while VLAN support is present.
  virtual void Vlan(LinkFacts& facts) = 0;
  virtual void BridgePort(LinkFacts& facts) = 0;
  // The hardware address, the IPv4 address and the netmask, as the
  // exported table gives them; asked only for that table.
  virtual void Addresses(LinkFacts& facts) = 0;
};

// One entry of the decision's list: one IPv4 address of a listed link, or
// the link alone when it has none; the addresses as the kernel gave them,
// not as text.
struct InterfaceEntry {
  char name[IFNAMSIZ];
  char label[IFNAMSIZ];  // the address's label (name, or name:alias); empty without one
  int flags;             // the SIOCGIFFLAGS word, sign-extended
  int link_state;        // 2 running, else 0
  bool has_address;
  in_addr address;
  in_addr netmask;
};

// Room for a typical appliance in place; more entries go to the heap.
using InterfaceList = InlineVector<InterfaceEntry, 32>;

// One IPv4 address of the machine as the kernel lists it, under its label:
// the name of its link, or that name, a colon and an alias ("lan0:1"), as
// "ip address add ... label" and the SIOCSIFADDR of an alias make it.
struct OwnAddress {
  char label[IFNAMSIZ];
  in_addr address;
  in_addr netmask;
};
using OwnAddresses = InlineVector<OwnAddress, 32>;

// Whether label belongs to the link name: it is name, or name and a colon
// and more. The kernel's own interface ioctls read a label so.
bool LabelNames(const char* label, const char* name);

// The decision's list from links, the entries that Select and Finish left
// (sorted, without addresses): each link once for every address of
// addresses whose label names it, in the kernel's order, or once without
// an address when none does. Appended to out (empty). Throws
// std::bad_alloc only.
void AttachAddresses(std::span<const InterfaceEntry> links, std::span<const OwnAddress> addresses,
                     InterfaceList& out);

// Copies src into dst of size n, cut to fit, always terminated.
void CopyBounded(char* dst, const char* src, size_t n);

// The flag bits that decide whether a link of mode is listed at all.
unsigned short ListingFlags(InterfaceMode mode);

// Whether sysfs shows name as a port of a bridge.
bool HasBridgePortEntry(Env& env, const char* name);

// What Select and Finish need of the entries they fill: for each type of
// entry a specialisation with
//   static constexpr bool kAddresses;  // the source is asked for the
//                                      // link's addresses to fill one
//   static void Fill(Entry&, const LinkFacts&);
//   static const char* Name(const Entry&);
template <class Entry>
struct TableEntry;

// A decision's entry gets the link's fields only: its addresses come from
// AttachAddresses.
template <>
struct TableEntry<InterfaceEntry> {
  static constexpr bool kAddresses = false;
  static void Fill(InterfaceEntry& entry, const LinkFacts& facts);
  static const char* Name(const InterfaceEntry& entry) { return entry.name; }
};

// One selection over the names of "/proc/net/dev". The checks and reading
// that can fail come first, in Open(); after it the selection always
// succeeds. The stream stays open as long as the selection.
class InterfaceSelection {
 public:
  // A mode of nullopt names none: Open refuses it.
  InterfaceSelection(Env& env, std::optional<InterfaceMode> mode) : env_(env), mode_(mode) {}

  // The VLAN support probe, the mode and the names, failing in that
  // order. Throws std::bad_alloc only.
  Status Open();

  // Looks at names in file order until limit have been accepted. next()
  // gives the entry to fill, or null to count only. Throws std::bad_alloc
  // only.
  template <class Next>
  size_t Select(LinkSource& source, size_t limit, Next next) {
    size_t accepted = 0;
    if (limit == 0) return 0;
    for (const Name& name : names_) {
      LinkFacts facts{};
      std::memcpy(facts.name, name.text, sizeof facts.name);
      if (Accept(source, facts)) {
        ++accepted;
        if (auto* entry = next()) {
          using Entry = TableEntry<std::remove_cvref_t<decltype(*entry)>>;
          if constexpr (Entry::kAddresses) source.Addresses(facts);
          Entry::Fill(*entry, facts);
        }
      }
      if (accepted == limit) break;
    }
    return accepted;
  }

  // Takes the VLAN parents noted by Select out of entries[0..n) and sorts
  // what is left by name; the new count.
  template <class Entry>
  size_t Finish(Entry* entries, size_t n) {
    if (!parents_.empty() && n >= parents_.size()) {
      for (const Name& parent : parents_) {
        for (size_t k = 0; k < n; ++k) {
          if (std::strcmp(TableEntry<Entry>::Name(entries[k]), parent.text) != 0) continue;
          --n;
          if (k != n) entries[k] = entries[n];
          break;
        }
      }
    }
    std::qsort(entries, n, sizeof *entries, [](const void* a, const void* b) {
      return std::strcmp(TableEntry<Entry>::Name(*static_cast<const Entry*>(a)),
                         TableEntry<Entry>::Name(*static_cast<const Entry*>(b)));
    });
    return n;
  }

 private:
  struct Name {
    char text[IFNAMSIZ];
  };
  using NameList = InlineVector<Name, 64>;

  Status ReadNames();
  bool Accept(LinkSource& source, LinkFacts& facts);

  Env& env_;
  const std::optional<InterfaceMode> mode_;
  bool vlan_ = false;
  unsigned short excluded_flags_ = 0;
  NameList names_;
  NameList parents_;
  UniqueFd file_;
};

}  // namespace zantproxy::core
