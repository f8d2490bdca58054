// A fake kernel for the interface queries of a TestEnv: it writes
// "/proc/net/dev" and the sysfs entries under the Env's root and answers the
// interface ioctls from a list of interfaces.
#pragma once

#include <net/if.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "test_env.h"

namespace zantproxy::core::testing {

inline constexpr short kUpRunning = IFF_UP | IFF_BROADCAST | IFF_RUNNING | IFF_MULTICAST;
inline constexpr short kUpNoCarrier = IFF_UP | IFF_BROADCAST | IFF_MULTICAST;
inline constexpr short kDown = IFF_BROADCAST | IFF_MULTICAST;

struct FakeInterface {
  std::string name;
  short flags = kUpRunning;  // the SIOCGIFFLAGS word
  std::string ip;            // empty: no IPv4 address (SIOCGIFADDR fails)
  std::string netmask;
  std::array<unsigned char, 6> hwaddr = {0x02, 0, 0, 0, 0, 0x01};
  std::string vlan_parent;                  // set: a VLAN interface on that device
  bool bridge_port = false;                 // has /sys/class/net/<name>/brport
  std::vector<unsigned long> failing = {};  // requests that fail with EIO
};

// The VLAN module's sysfs directory: loaded, absent, or something odd.
enum class VlanModule { kLoaded, kAbsent, kPlainFile };

class FakeKernel {
 public:
  // Installs the socket and ioctl functions into env and writes the files.
  FakeKernel(TestEnv& env, std::vector<FakeInterface> interfaces,
             VlanModule vlan = VlanModule::kLoaded);
  // The Env keeps functions that point here.
  FakeKernel(const FakeKernel&) = delete;
  FakeKernel& operator=(const FakeKernel&) = delete;

  // The "/proc/net/dev" that the kernel would show for these names.
  static std::string ProcNetDev(const std::vector<std::string>& names);
  // Replaces "/proc/net/dev" with text.
  void WriteProcNetDev(const std::string& text);

  // Each ioctl asked, as (interface name, request), in order.
  std::vector<std::pair<std::string, unsigned long>> calls;
  int sockets_made = 0;
  // The errno socket() fails with; 0 to succeed.
  int socket_error = 0;

 private:
  int Answer(unsigned long request, void* arg);
  const FakeInterface* Find(const char* name) const;

  TestEnv& env_;
  std::vector<FakeInterface> interfaces_;
  VlanModule vlan_;
};

}  // namespace zantproxy::core::testing
