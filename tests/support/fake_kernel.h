// A fake kernel for the interface queries of a TestEnv: it writes
// "/proc/net/dev" and the sysfs entries under the Env's root, answers the
// interface ioctls from a list of interfaces, and speaks the route netlink
// the kept interface list uses: link and IPv4 address dumps of the same
// list, and notifications queued when the list changes.
#pragma once

#include <net/if.h>
#include <sys/types.h>

#include <array>
#include <cstddef>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "test_env.h"

namespace zantproxy::core::testing {

inline constexpr short kUpRunning = IFF_UP | IFF_BROADCAST | IFF_RUNNING | IFF_MULTICAST;
inline constexpr short kUpNoCarrier = IFF_UP | IFF_BROADCAST | IFF_MULTICAST;
inline constexpr short kDown = IFF_BROADCAST | IFF_MULTICAST;

// An IPv4 address beyond an interface's first one: a secondary address,
// or an alias under a label of its own.
struct FakeAddress {
  std::string ip;
  std::string netmask;  // a prefix mask, as the kernel keeps them
  std::string label;    // empty: the interface's own name
  bool operator==(const FakeAddress&) const = default;
};

struct FakeInterface {
  std::string name;
  short flags = kUpRunning;  // the SIOCGIFFLAGS word
  std::string ip;            // empty: no IPv4 address (SIOCGIFADDR fails)
  std::string netmask;
  std::array<unsigned char, 6> hwaddr = {0x02, 0, 0, 0, 0, 0x01};
  std::string vlan_parent;                  // set: a VLAN interface on that device
  bool bridge_port = false;                 // has /sys/class/net/<name>/brport
  std::vector<unsigned long> failing = {};  // requests that fail with EIO
  // Only the netlink side knows these.
  std::string master;  // the bridge or bond this one is a port or member of
  // The link type; when empty, "vlan" for a VLAN, "bond" for a bonding
  // master, "bridge" for the master of a bridge port, else none.
  std::string kind;
  std::vector<FakeAddress> more_addresses = {};
  bool operator==(const FakeInterface&) const = default;
};

// The VLAN module's sysfs directory: loaded, absent, or something odd.
enum class VlanModule { kLoaded, kAbsent, kPlainFile };

class FakeKernel {
 public:
  // Installs the socket, ioctl and datagram functions into env and writes
  // the files.
  FakeKernel(TestEnv& env, std::vector<FakeInterface> interfaces,
             VlanModule vlan = VlanModule::kLoaded);
  // The Env keeps functions that point here.
  FakeKernel(const FakeKernel&) = delete;
  ~FakeKernel();
  FakeKernel& operator=(const FakeKernel&) = delete;

  // The "/proc/net/dev" that the kernel would show for these names.
  static std::string ProcNetDev(const std::vector<std::string>& names);
  // Replaces "/proc/net/dev" with text.
  void WriteProcNetDev(const std::string& text);

  // Replaces the interfaces, rewrites the files and, unless told not to,
  // queues a notification for each link and address that changed, as the
  // kernel does before the change returns.
  void Set(std::vector<FakeInterface> interfaces, bool notify = true);
  const std::vector<FakeInterface>& interfaces() const { return interfaces_; }
  // Every IPv4 address of i in the kernel's order, each with its label.
  static std::vector<FakeAddress> AddressesOf(const FakeInterface& i);
  // Loses the queued notifications of every subscriber: its next read
  // fails with ENOBUFS.
  void Overflow();
  // The descriptors of the netlink sockets subscribed to changes now.
  std::vector<int> Subscribers();

  // Each ioctl asked, as (interface name, request), in order.
  std::vector<std::pair<std::string, unsigned long>> calls;
  int sockets_made = 0;
  // The errno socket() fails with; 0 to succeed.
  int socket_error = 0;
  // The errno SIOCGIFCONF fails with; 0 to succeed.
  int ifconf_error = 0;

  // Netlink.
  int netlink_sockets_made = 0;
  int netlink_socket_error = 0;  // the errno a netlink socket() fails with
  int dumps = 0;                 // dump requests answered
  bool interrupt_dumps = false;  // mark dumps as cut by a change
  bool garble_dumps = false;     // answer dumps with a message cut short
  // Bytes a subscriber may have queued before notifications overflow.
  size_t queue_limit = 1 << 20;

 private:
  struct Netlink {
    int peer = -1;  // the other end, which makes the socket readable while anything is queued
    bool signalled = false;
    dev_t dev = 0;
    ino_t ino = 0;
    unsigned port = 0;
    unsigned groups = 0;
    std::deque<std::string> queue;
    size_t queued = 0;
    bool overflowed = false;
  };

  void WriteFiles();
  int Answer(unsigned long request, void* arg);
  const FakeInterface* Find(const std::string& name) const;
  int IndexOf(const std::string& name);
  std::string KindOf(const FakeInterface& i) const;
  std::string LinkMessage(unsigned short type, const FakeInterface& i, unsigned seq,
                          unsigned port = 0);
  std::vector<std::string> AddressMessages(unsigned short type, const FakeInterface& i,
                                           unsigned seq, unsigned port = 0);
  Netlink* Ours(int fd);
  // Makes the real socket readable exactly while the fake has news for it,
  // so that an epoll over it sees what a poll of the fake sees.
  void Signal(int fd, Netlink& nl);
  int FdOf(const Netlink& nl) const;
  void Queue(unsigned group, std::string message);
  Result<size_t> Request(Netlink& nl, const void* buf, size_t size);
  Result<size_t> Take(Netlink& nl, void* buf, size_t size, int flags);

  TestEnv& env_;
  std::vector<FakeInterface> interfaces_;
  VlanModule vlan_;
  std::map<std::string, int> indexes_;
  int next_index_ = 1;
  unsigned next_port_ = 4242;
  std::map<int, Netlink> netlinks_;
  std::map<std::string, bool> sysfs_;  // what /sys/class/net holds: name, bridge port
};

}  // namespace zantproxy::core::testing
