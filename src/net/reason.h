// Why a decision came out as it did: the rule that ended it and the facts
// it rested on, recorded by the decision itself as plain values (nothing to
// format, nothing on the heap) and turned into one line only when asked.
#pragma once

#include <net/if.h>
#include <netinet/in.h>

#include <cstddef>
#include <string_view>

#include "net/address.h"
#include "net/bypass_hosts.h"

namespace zantproxy::core {

enum class ReasonCode : unsigned char {
  kNone,              // nothing recorded
  kProxyOff,          // the proxy switch is off: direct
  kBypassOff,         // the bypass switch is off: the proxy
  kBadUrl,            // no URL, or its host cannot be told
  kNoHost,            // the host is empty
  kUnresolved,        // the host does not resolve; error is the resolver's code
  kInterfacesFailed,  // the interfaces could not be told
  kIpv4Range,         // address lies in range
  kLocalIpv6,         // address lies under fc00::/6
  kIpv6Loopback,      // address is ::1
  kInterfaceSubnet,   // address lies in the subnet of one of interface's addresses
  kPublic,            // none of tested is local: the proxy
  kUndecidable,       // an address of family, length bytes long, cannot be judged
  kConfigUnreadable,  // the configuration exists but cannot be read; error is errno
  kException,         // host (a name) or address is held by the exception entry
};

// An address as the resolver gave it, in network byte order.
struct ReasonAddress {
  int family;  // AF_INET or AF_INET6
  unsigned char bytes[16];
};

struct Reason {
  // Enough for every address of a name in hosts files as people keep them;
  // the count goes on beyond.
  static constexpr size_t kMaxTested = 8;

  ReasonCode code = ReasonCode::kNone;
  // The address the rule held for. An IPv4-mapped IPv6 address is judged
  // as its IPv4 address, which mapped then holds.
  ReasonAddress address{};
  bool mapped = false;
  in_addr mapped_v4{};
  Ipv4Range range = Ipv4Range::kNone;
  // The interface whose subnet held the address, and which of its
  // addresses that subnet is of, with that address's label.
  char interface[IFNAMSIZ] = {};
  char interface_label[IFNAMSIZ] = {};
  in_addr interface_address{};
  in_addr interface_netmask{};
  // The exception entry as written, and the host it held for by name
  // (by_name) or else the address; both NUL-terminated. The host is only
  // kept where it is short and plain enough for the line (else empty).
  static constexpr size_t kMaxHost = 200;
  bool by_name = false;
  char entry[kMaxBypassEntry + 1] = {};
  char host[kMaxHost + 1] = {};
  int error = 0;
  int family = 0;
  size_t length = 0;
  // Every address found not local, in resolver order; the first kMaxTested
  // of them are kept.
  size_t tested_count = 0;
  ReasonAddress tested[kMaxTested] = {};

  // kException for entry (at most kMaxBypassEntry long), by name for host
  // or, with an empty host, for address.
  void Excepted(std::string_view entry, bool by_name, std::string_view host = {}) noexcept;

  void Tested(const ReasonAddress& a) {
    if (tested_count < kMaxTested) tested[tested_count] = a;
    ++tested_count;
  }
};

// Room that every line WriteReason makes fits in, its NUL included.
inline constexpr size_t kReasonLineMax = 512;

// The reason as one line: a keyword (the code), then key=value facts, each
// after one blank. Only addresses, numbers, names of errors and interface
// names appear; in the names every byte outside [A-Za-z0-9._@:-] is written
// \xHH; so in exception entries and hosts, where '*', '/', '[', ']' and '_'
// stand as they are. The line goes whole into buf (size bytes with its NUL), or, when it
// does not fit, buf gets the empty string; nothing is written for a null
// buf or a size below 1. Whether the line was written.
bool WriteReason(const Reason& why, char* buf, int size) noexcept;

}  // namespace zantproxy::core
