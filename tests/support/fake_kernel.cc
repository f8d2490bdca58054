#include "fake_kernel.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_vlan.h>
#include <linux/sockios.h>
#include <net/if_arp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace zantproxy::core::testing {

namespace fs = std::filesystem;

FakeKernel::FakeKernel(TestEnv& env, std::vector<FakeInterface> interfaces, VlanModule vlan)
    : env_(env), interfaces_(std::move(interfaces)), vlan_(vlan) {
  std::vector<std::string> names;
  for (const auto& i : interfaces_) {
    names.push_back(i.name);
    if (i.bridge_port)
      env_.WriteFile("/sys/class/net/" + i.name + "/brport/state", "3\n");
    else
      fs::create_directories(env_.Real("/sys/class/net/" + i.name));
  }
  WriteProcNetDev(ProcNetDev(names));
  switch (vlan_) {
    case VlanModule::kLoaded:
      fs::create_directories(env_.Real("/sys/module/8021q/parameters"));
      break;
    case VlanModule::kAbsent:
      fs::create_directories(env_.Real("/sys/module"));
      break;
    case VlanModule::kPlainFile:
      env_.WriteFile("/sys/module/8021q", "");
      break;
  }
  env_.socket = [this](int domain, int type, int protocol) -> Result<UniqueFd> {
    if (domain != AF_INET || (type & ~SOCK_CLOEXEC) != SOCK_DGRAM || protocol != 0)
      return Status::Error(EAFNOSUPPORT);
    if (socket_error != 0) return Status::Error(socket_error);
    int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Status::FromErrno();
    ++sockets_made;
    return UniqueFd(env_, fd);
  };
  env_.ioctl = [this](int, unsigned long request, void* arg) {
    int err = Answer(request, arg);
    return err == 0 ? Status() : Status::Error(err);
  };
}

std::string FakeKernel::ProcNetDev(const std::vector<std::string>& names) {
  std::string out =
      "Inter-|   Receive                                                |  Transmit\n"
      " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets "
      "errs drop fifo colls carrier compressed\n";
  for (const auto& name : names) {
    char line[512];
    std::snprintf(line, sizeof line,
                  "%6s: %7d %7d %4d %4d %4d %5d %10d %9d %8d %7d %4d %4d %4d %5d %7d %10d\n",
                  name.c_str(), 1234, 12, 0, 0, 0, 0, 0, 0, 5678, 34, 0, 0, 0, 0, 0, 0);
    out += line;
  }
  return out;
}

void FakeKernel::WriteProcNetDev(const std::string& text) { env_.WriteFile("/proc/net/dev", text); }

const FakeInterface* FakeKernel::Find(const char* name) const {
  for (const auto& i : interfaces_)
    if (i.name == name) return &i;
  return nullptr;
}

int FakeKernel::Answer(unsigned long request, void* arg) {
  if (request == SIOCGIFVLAN) {
    auto* v = static_cast<vlan_ioctl_args*>(arg);
    if (::strnlen(v->device1, sizeof v->device1) == sizeof v->device1) return EFAULT;
    calls.emplace_back(v->device1, request);
    if (vlan_ != VlanModule::kLoaded) return ENOPKG;
    if (v->cmd != GET_VLAN_REALDEV_NAME_CMD) return EINVAL;
    const FakeInterface* i = Find(v->device1);
    if (i == nullptr) return ENODEV;
    if (std::count(i->failing.begin(), i->failing.end(), request) != 0) return EIO;
    if (i->vlan_parent.empty()) return EINVAL;
    std::memset(v->u.device2, 0, sizeof v->u.device2);
    std::strncpy(v->u.device2, i->vlan_parent.c_str(), sizeof v->u.device2 - 1);
    return 0;
  }

  auto* ifr = static_cast<ifreq*>(arg);
  if (::strnlen(ifr->ifr_name, IFNAMSIZ) == IFNAMSIZ) return EFAULT;
  calls.emplace_back(ifr->ifr_name, request);
  const FakeInterface* i = Find(ifr->ifr_name);
  if (i == nullptr) return ENODEV;
  if (std::count(i->failing.begin(), i->failing.end(), request) != 0) return EIO;

  auto put_address = [&](sockaddr& sa, const std::string& text) {
    if (i->ip.empty()) return EADDRNOTAVAIL;
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    if (::inet_pton(AF_INET, text.c_str(), &sin.sin_addr) != 1)
      throw std::invalid_argument("fake kernel: bad address " + text);
    std::memcpy(&sa, &sin, sizeof sin);
    return 0;
  };
  switch (request) {
    case SIOCGIFFLAGS:
      ifr->ifr_flags = i->flags;
      return 0;
    case SIOCGIFHWADDR:
      std::memset(&ifr->ifr_hwaddr, 0, sizeof ifr->ifr_hwaddr);
      ifr->ifr_hwaddr.sa_family = ARPHRD_ETHER;
      std::memcpy(ifr->ifr_hwaddr.sa_data, i->hwaddr.data(), i->hwaddr.size());
      return 0;
    case SIOCGIFADDR:
      return put_address(ifr->ifr_addr, i->ip);
    case SIOCGIFNETMASK:
      return put_address(ifr->ifr_netmask, i->netmask);
    default:
      return ENOTTY;
  }
}

}  // namespace zantproxy::core::testing
