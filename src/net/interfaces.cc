#include "net/interfaces.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_vlan.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "net/line_reader.h"

namespace zantproxy::core {
namespace {

constexpr char kProcNetDev[] = "/proc/net/dev";
constexpr char kVlanModule[] = "/sys/module/8021q";

struct Name {
  char text[IFNAMSIZ];
};
using NameList = InlineVector<Name, 64>;

const char* NameOf(const INTERFACE_INFO& e) { return e.szName; }
const char* NameOf(const InterfaceEntry& e) { return e.name; }

// Copies src into dst of size n, cut to fit, always terminated.
void CopyBounded(char* dst, const char* src, size_t n) {
  size_t len = ::strnlen(src, n - 1);
  std::memcpy(dst, src, len);
  dst[len] = '\0';
}

// What a mode leaves out; 0 for the modes that do not exist.
unsigned short ExcludedFlags(unsigned mode) {
  switch (mode) {
    case 0:
    case 4:
      return 0;
    case INTERFACE_SELECT_PHYSICAL:
      return IFF_LOOPBACK | IFF_POINTOPOINT | IFF_MASTER;
    case INTERFACE_SELECT_LOGICAL:
      return IFF_LOOPBACK | IFF_POINTOPOINT | IFF_SLAVE;
    default:
      return IFF_LOOPBACK | IFF_POINTOPOINT;
  }
}

// One walk over the interfaces: the checks and reading that can fail come first, in
// Open(); after it the walk always succeeds. The socket is closed before
// the stream (members are destroyed in reverse).
class InterfaceWalk {
 public:
  InterfaceWalk(Env& env, unsigned mode) : env_(env), mode_(mode) {}

  Status Open() {
    auto st = env_.Stat(kVlanModule);
    if (st.ok()) {
      if (!S_ISDIR(st->st_mode)) return Status::Error(ENOTDIR);
      vlan_ = true;
    } else if (st.error() != ENOENT) {
      return st.status();
    }

    excluded_flags_ = ExcludedFlags(mode_);
    if (excluded_flags_ == 0) return Status::Error(EINVAL);

    auto file = env_.Open(kProcNetDev, O_RDONLY | O_CLOEXEC);
    if (!file.ok()) return file.status();
    file_ = std::move(*file);
    if (Status s = ReadNames(); !s.ok()) return s;

    auto sock = env_.Socket(AF_INET, SOCK_DGRAM, 0);
    if (!sock.ok()) return sock.status();
    socket_ = std::move(*sock);
    return Status();
  }

  // Looks at names in file order until limit have been accepted. next()
  // gives the entry to fill, or null to count only.
  template <class Next>
  size_t Walk(size_t limit, Next next) {
    size_t accepted = 0;
    if (limit == 0) return 0;
    for (const Name& name : names_) {
      if (Accept(name, next)) ++accepted;
      if (accepted == limit) break;
    }
    return accepted;
  }

  // Takes the noted VLAN parents out of entries[0..n) and sorts what is
  // left by name; the new count.
  template <class Entry>
  size_t Finish(Entry* entries, size_t n) {
    if (!parents_.empty() && n >= parents_.size()) {
      for (const Name& parent : parents_) {
        for (size_t k = 0; k < n; ++k) {
          if (std::strcmp(NameOf(entries[k]), parent.text) != 0) continue;
          --n;
          if (k != n) entries[k] = entries[n];
          break;
        }
      }
    }
    std::qsort(entries, n, sizeof *entries, [](const void* a, const void* b) {
      return std::strcmp(NameOf(*static_cast<const Entry*>(a)),
                         NameOf(*static_cast<const Entry*>(b)));
    });
    return n;
  }

 private:
  Status ReadNames() {
    LineReader reader(env_, file_.get());
    char line[kLineSize] = {};
    // The two heading lines, whatever they hold.
    (void)reader.Next(line);
    (void)reader.Next(line);
    while (reader.Next(line)) {
      char* colon = std::strchr(line, ':');
      if (colon == nullptr) return Status::Error(EINVAL);
      *colon = '\0';
      const char* name = line;
      while (*name == ' ' || *name == '\t') ++name;
      if (std::strstr(name, "mon.") != nullptr) continue;
      // No interface has a longer name; cutting it would query another.
      size_t len = std::strlen(name);
      if (len >= IFNAMSIZ) continue;
      std::memcpy(names_.Append().text, name, len + 1);
    }
    if (reader.error()) return Status::Error(EIO);
    // One parent per name at most: the walk then allocates nothing.
    parents_.Reserve(names_.size());
    return Status();
  }

  template <class Next>
  bool Accept(const Name& name, Next& next) {
    ifreq ifr{};
    CopyBounded(ifr.ifr_name, name.text, sizeof ifr.ifr_name);
    if (!env_.Ioctl(socket_.get(), SIOCGIFFLAGS, &ifr).ok()) return false;
    const short flags = ifr.ifr_flags;

    // Noted before the flags test: a VLAN that is down still hides its parent.
    if (vlan_) {
      vlan_ioctl_args vlan{};
      vlan.cmd = GET_VLAN_REALDEV_NAME_CMD;
      CopyBounded(vlan.device1, name.text, sizeof vlan.device1);
      if (env_.Ioctl(socket_.get(), SIOCGIFVLAN, &vlan).ok()) {
        if (mode_ == INTERFACE_SELECT_PHYSICAL) return false;
        if (mode_ == INTERFACE_SELECT_LOGICAL)
          CopyBounded(parents_.Append().text, vlan.u.device2, IFNAMSIZ);
      }
    }

    if ((flags & IFF_UP) == 0 || (flags & excluded_flags_) != 0) return false;

    char path[kLineSize];
    std::snprintf(path, sizeof path, "/sys/class/net/%s/brport", name.text);
    if (env_.Access(path, R_OK).ok()) return false;

    auto* entry = next();
    if (entry != nullptr) Fill(*entry, ifr, flags);
    return true;
  }

  // The fields of an exported entry; each only when its query succeeds.
  void Fill(INTERFACE_INFO& entry, ifreq& ifr, short flags) {
    CopyBounded(entry.szName, ifr.ifr_name, sizeof entry.szName);
    entry.nFlags = flags;
    entry.nLinkState = (flags & IFF_RUNNING) != 0 ? 2 : 0;
    if (env_.Ioctl(socket_.get(), SIOCGIFHWADDR, &ifr).ok())
      std::memcpy(entry.abHwAddr, ifr.ifr_hwaddr.sa_data, sizeof entry.abHwAddr);
    char text[INET_ADDRSTRLEN];
    if (env_.Ioctl(socket_.get(), SIOCGIFADDR, &ifr).ok() && AddressText(ifr.ifr_addr, text))
      CopyBounded(entry.szIP, text, sizeof entry.szIP);
    if (env_.Ioctl(socket_.get(), SIOCGIFNETMASK, &ifr).ok() && AddressText(ifr.ifr_netmask, text))
      CopyBounded(entry.szNetmask, text, sizeof entry.szNetmask);
  }

  // The same queries for the decision, which needs no texts. The hardware
  // address is asked all the same, so both see the kernel alike.
  void Fill(InterfaceEntry& entry, ifreq& ifr, short flags) {
    CopyBounded(entry.name, ifr.ifr_name, sizeof entry.name);
    entry.flags = flags;
    entry.link_state = (flags & IFF_RUNNING) != 0 ? 2 : 0;
    (void)env_.Ioctl(socket_.get(), SIOCGIFHWADDR, &ifr);
    entry.has_address = env_.Ioctl(socket_.get(), SIOCGIFADDR, &ifr).ok();
    if (entry.has_address) entry.address = InetAddress(ifr.ifr_addr);
    entry.has_netmask = env_.Ioctl(socket_.get(), SIOCGIFNETMASK, &ifr).ok();
    if (entry.has_netmask) entry.netmask = InetAddress(ifr.ifr_netmask);
  }

  static in_addr InetAddress(const sockaddr& sa) {
    sockaddr_in sin;
    std::memcpy(&sin, &sa, sizeof sin);
    return sin.sin_addr;
  }

  static bool AddressText(const sockaddr& sa, char (&text)[INET_ADDRSTRLEN]) {
    in_addr a = InetAddress(sa);
    return ::inet_ntop(AF_INET, &a, text, sizeof text) != nullptr;
  }

  Env& env_;
  const unsigned mode_;
  bool vlan_ = false;
  unsigned short excluded_flags_ = 0;
  NameList names_;
  NameList parents_;
  UniqueFd file_;
  UniqueFd socket_;
};

}  // namespace

int GetInterfaceTable(Env& env, INTERFACE_INFO* table, int capacity, unsigned mode) {
  if (capacity < 0) return -1;
  InterfaceWalk e(env, mode);
  if (!e.Open().ok()) return -1;
  if (table == nullptr)
    return static_cast<int>(e.Walk(static_cast<size_t>(capacity),
                                   [] { return static_cast<INTERFACE_INFO*>(nullptr); }));
  INTERFACE_INFO* next = table;
  size_t n = e.Walk(static_cast<size_t>(capacity), [&] { return next++; });
  return static_cast<int>(e.Finish(table, n));
}

int ListInterfaces(Env& env, unsigned mode, InterfaceList& list) {
  InterfaceWalk e(env, mode);
  if (!e.Open().ok()) return -1;
  size_t n = e.Walk(std::numeric_limits<size_t>::max(), [&] { return &list.Append(); });
  n = e.Finish(list.data(), n);
  list.Truncate(n);
  return static_cast<int>(n);
}

}  // namespace zantproxy::core
