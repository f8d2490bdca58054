/*
 * Turns a recorded Reason into one text line, and fills in the record for an exception.
 * WriteReason picks the keyword by code and adds facts through helpers that append to one Line on
 * the stack. A piece that does not fit spoils that Line, so the helpers return nothing and success
 * is asked once, at the end. Only then is the caller's buffer written, with the whole line or an
 * empty string.
 */
#include "net/reason.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace zantproxy::core {
namespace {

// Appends to a line of fixed room; once something did not fit, the line is
// spoilt and nothing more is added.
class Line {
 public:
  void Put(const char* text) { Put(text, std::strlen(text)); }
  void Put(std::string_view text) { Put(text.data(), text.size()); }
  void Put(const char* text, size_t n) {
    // Strictly less than the room left, to keep a byte for the NUL: with 500 used, 11 more bytes
    // fit and 12 do not. used_ thus stays below the array's size and the subtraction cannot wrap.
    if (!ok_ || n >= sizeof text_ - used_) {
      ok_ = false;
      return;
    }
    std::memcpy(text_ + used_, text, n);
    used_ += n;
    text_[used_] = '\0';
  }
  void Fact(const char* key) {
    Put(" ");
    Put(key);
    Put("=");
  }
  void Number(long long n) {
    // The longest long long takes 20 characters with its sign, and the NUL one more.
    char digits[24];
    int len = std::snprintf(digits, sizeof digits, "%lld", n);
    Put(digits, static_cast<size_t>(len));
  }
  void Address(int family, const void* bytes) {
    char text[INET6_ADDRSTRLEN];
    // Fails for a family other than AF_INET and AF_INET6, which spoils the line rather than leave
    // a fact without its value.
    if (::inet_ntop(family, bytes, text, sizeof text) == nullptr) {
      ok_ = false;
      return;
    }
    Put(text);
  }
  void Address(const ReasonAddress& a) { Address(a.family, a.bytes); }
  void V4(const in_addr& a) { Address(AF_INET, &a); }
  // A name as the kernel or a URL gave it: any byte at all. Letters,
  // digits and the bytes of also stand as they are, the rest as \xHH.
  void Name(const char* name, size_t max, const char* also = "._@:-") {
    // Bounded by max too, so a name that fills its array without a NUL is not read past.
    for (size_t i = 0; i < max && name[i] != '\0'; ++i) {
      const unsigned char c = static_cast<unsigned char>(name[i]);
      const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                         (c >= '0' && c <= '9') || std::strchr(also, c) != nullptr;
      if (plain) {
        Put(&name[i], 1);
      } else {
        // An escape goes in as one piece, so it is never cut: a blank becomes \x20.
        char hex[5];
        std::snprintf(hex, sizeof hex, "\\x%02x", c);
        Put(hex, 4);
      }
    }
  }
  bool ok() const { return ok_; }
  size_t size() const { return used_; }
  const char* text() const { return text_; }

 private:
  char text_[kReasonLineMax] = {};
  size_t used_ = 0;
  bool ok_ = true;
};

// Null for a code not listed, which Error then writes as a number.
const char* ResolverErrorName(int code) {
  switch (code) {
    case EAI_ADDRFAMILY:
      return "EAI_ADDRFAMILY";
    case EAI_AGAIN:
      return "EAI_AGAIN";
    case EAI_BADFLAGS:
      return "EAI_BADFLAGS";
    case EAI_FAIL:
      return "EAI_FAIL";
    case EAI_FAMILY:
      return "EAI_FAMILY";
    case EAI_MEMORY:
      return "EAI_MEMORY";
    case EAI_NODATA:
      return "EAI_NODATA";
    case EAI_NONAME:
      return "EAI_NONAME";
    case EAI_SERVICE:
      return "EAI_SERVICE";
    case EAI_SOCKTYPE:
      return "EAI_SOCKTYPE";
    case EAI_SYSTEM:
      return "EAI_SYSTEM";
    case EAI_OVERFLOW:
      return "EAI_OVERFLOW";
    default:
      return nullptr;
  }
}

void Error(Line& line, const char* name, int code) {
  line.Fact("error");
  if (name != nullptr) {
    line.Put(name);
  } else {
    line.Number(code);
  }
}

// The address, and the IPv4 address it maps when it does.
void Deciding(Line& line, const Reason& why) {
  line.Fact("address");
  line.Address(why.address);
  if (why.mapped) {
    line.Fact("mapped");
    line.V4(why.mapped_v4);
  }
}

// A prefix length where the mask is one; the mask itself where it is not.
void Subnet(Line& line, const in_addr& address, const in_addr& netmask) {
  in_addr net;
  net.s_addr = address.s_addr & netmask.s_addr;
  line.V4(net);
  line.Put("/");
  const uint32_t mask = ntohl(netmask.s_addr);
  const uint32_t hosts = ~mask;
  if ((hosts & (hosts + 1)) == 0) {
    line.Number(__builtin_popcount(mask));
  } else {
    line.V4(netmask);
  }
}

// Shared by IsPlain, which admits a host, and Name, which writes it, so a host that was kept is
// never lengthened by escapes.
constexpr char kEntryBytes[] = "._@:-*/[]_";

bool IsPlain(std::string_view text, const char* also) {
  // A view may hold a NUL, and strchr would find the one that ends also, hence the separate test
  // for it.
  for (char c : text)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
          (c != '\0' && std::strchr(also, c) != nullptr)))
      return false;
  return true;
}

// A text that does not fit with its NUL leaves an empty string, never a cut one: a room of 201
// takes 200 bytes. room must be at least 1.
void CopyText(char* to, size_t room, std::string_view text) {
  const size_t n = text.size() < room ? text.size() : 0;
  if (n != 0) std::memcpy(to, text.data(), n);
  to[n] = '\0';
}

// The longest exception line: every byte of entry and host stands as it is.
static_assert(sizeof "exception host= entry=" - 1 + Reason::kMaxHost + kMaxBypassEntry <
              kReasonLineMax);

}  // namespace

// Leaves address and mapped alone: with name false, the caller has to set them, as the line is
// then written from them.
void Reason::Excepted(std::string_view entry_text, bool name, std::string_view host_text) noexcept {
  code = ReasonCode::kException;
  by_name = name;
  CopyText(entry, sizeof entry, entry_text);
  if (!IsPlain(host_text, kEntryBytes)) host_text = {};
  CopyText(host, sizeof host, host_text);
}

bool WriteReason(const Reason& why, char* buf, int size) noexcept {
  if (buf == nullptr || size < 1) return false;
  Line line;
  switch (why.code) {
    // The line stays empty, so buf gets an empty string and the result is false.
    case ReasonCode::kNone:
      break;
    case ReasonCode::kProxyOff:
      line.Put("proxy-off");
      break;
    case ReasonCode::kBypassOff:
      line.Put("bypass-off");
      break;
    case ReasonCode::kBadUrl:
      line.Put("bad-url");
      break;
    case ReasonCode::kNoHost:
      line.Put("no-host");
      break;
    case ReasonCode::kUnresolved:
      line.Put("unresolved");
      Error(line, ResolverErrorName(why.error), why.error);
      break;
    case ReasonCode::kInterfacesFailed:
      line.Put("interfaces-failed");
      // With an error of 0 there is no cause to tell, and the keyword stands alone.
      if (why.error != 0) Error(line, ::strerrorname_np(why.error), why.error);
      break;
    case ReasonCode::kIpv4Range: {
      const PrivateRange* range = PrivateRangeNamed(why.range);
      // A range without a row in the table still gets a line, with range=none.
      line.Put(range != nullptr ? range->keyword : "private-range");
      Deciding(line, why);
      line.Fact("range");
      line.Put(range != nullptr ? range->cidr : "none");
      break;
    }
    case ReasonCode::kLocalIpv6:
      line.Put("local-ipv6");
      Deciding(line, why);
      line.Fact("range");
      line.Put(kLocalIpv6Prefix);
      break;
    case ReasonCode::kIpv6Loopback:
      line.Put("ipv6-loopback");
      Deciding(line, why);
      break;
    case ReasonCode::kInterfaceSubnet:
      line.Put("interface-subnet");
      Deciding(line, why);
      line.Fact("interface");
      line.Name(why.interface, sizeof why.interface);
      line.Fact("subnet");
      Subnet(line, why.interface_address, why.interface_netmask);
      line.Fact("own");
      line.V4(why.interface_address);
      // An alias, or any label that is not the interface's own name.
      if (why.interface_label[0] != '\0' &&
          ::strncmp(why.interface_label, why.interface, sizeof why.interface) != 0) {
        line.Fact("label");
        line.Name(why.interface_label, sizeof why.interface_label);
      }
      break;
    case ReasonCode::kPublic: {
      line.Put("public");
      // tested_count may exceed the array, so it must be capped before indexing: of 11 addresses,
      // eight are listed and more=3 follows.
      const size_t kept =
          why.tested_count < Reason::kMaxTested ? why.tested_count : Reason::kMaxTested;
      for (size_t i = 0; i < kept; ++i) {
        if (i == 0) {
          line.Fact("addresses");
        } else {
          line.Put(",");
        }
        line.Address(why.tested[i]);
      }
      if (why.tested_count > kept) {
        line.Fact("more");
        line.Number(static_cast<long long>(why.tested_count - kept));
      }
      break;
    }
    case ReasonCode::kUndecidable:
      line.Put("undecidable-address");
      line.Fact("family");
      line.Number(why.family);
      line.Fact("length");
      line.Number(static_cast<long long>(why.length));
      break;
    case ReasonCode::kException: {
      line.Put("exception");
      if (why.by_name) {
        // A host that Excepted dropped is left out, and entry follows the keyword directly.
        if (why.host[0] != '\0') {
          line.Fact("host");
          line.Name(why.host, sizeof why.host, kEntryBytes);
        }
      } else {
        Deciding(line, why);
      }
      line.Fact("entry");
      line.Name(why.entry, sizeof why.entry, kEntryBytes);
      break;
    }
    case ReasonCode::kConfigUnreadable:
      line.Put("config-unreadable");
      Error(line, ::strerrorname_np(why.error), why.error);
      break;
  }
  // The NUL needs a byte as well: "proxy-off" has 9 characters and takes a size of 10.
  if (!line.ok() || line.size() >= static_cast<size_t>(size)) {
    buf[0] = '\0';
    return false;
  }
  std::memcpy(buf, line.text(), line.size() + 1);
  return why.code != ReasonCode::kNone;
}

}  // namespace zantproxy::core
