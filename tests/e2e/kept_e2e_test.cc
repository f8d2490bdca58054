// The kept decision on real kernel devices: every answer made after a
// change has completed is the full walk's, whatever the change, however
// many threads decide, across fork, and whatever the caller did to the
// library's descriptor. The full walk's answer is worked out here from
// GetInterfaceInfo, which stays the full walk, and getifaddrs.
#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "forked.h"
#include "links.h"
#include "program.h"
#include "sandbox.h"
#include "zantproxy.h"

namespace zantproxy::e2e {
namespace {

namespace fs = std::filesystem;

// Runs iproute2 on a batch of commands, its output the test's own; its exit
// status.
int Ip(const std::string& batch) {
  return testkit::RunProgram(
             {.argv = {"ip", "-batch", "-"}, .input = batch, .stdout_fd = 1, .stderr_fd = 1})
      .status;
}

// One ip command, without a shell.
int IpOne(std::vector<std::string> args) {
  args.insert(args.begin(), "ip");
  return testkit::RunProgram({.argv = std::move(args), .stdout_fd = 1, .stderr_fd = 2}).status;
}

std::string Url(const std::string& host) { return "http://" + host + "/"; }

// The full walk's answer for a numeric IPv4 host, the proxy and bypass on:
// the interfaces GetInterfaceInfo selects that are up and running, each with
// every IPv4 address that getifaddrs lists under its name or an alias of it.
int FullWalk(const std::string& host) {
  if (IsPrivateIPV4(host.c_str())) return 0;
  in_addr h{};
  if (::inet_pton(AF_INET, host.c_str(), &h) != 1) return -1;
  INTERFACE_INFO t[32] = {};
  int n = GetInterfaceInfo(t, 32, INTERFACE_SELECT_LOGICAL);
  if (n < 0) return -1;
  ifaddrs* all = nullptr;
  if (::getifaddrs(&all) != 0) return -1;
  int result = 1;
  for (int i = 0; i < n && result == 1; ++i) {
    if ((t[i].nFlags & IFF_UP) == 0 || t[i].nLinkState == 0) continue;
    const size_t len = std::strlen(t[i].szName);
    for (const ifaddrs* a = all; a != nullptr; a = a->ifa_next) {
      if (a->ifa_addr == nullptr || a->ifa_netmask == nullptr || a->ifa_addr->sa_family != AF_INET)
        continue;
      if (std::strncmp(a->ifa_name, t[i].szName, len) != 0 ||
          (a->ifa_name[len] != '\0' && a->ifa_name[len] != ':'))
        continue;
      sockaddr_in address, mask;
      std::memcpy(&address, a->ifa_addr, sizeof address);
      std::memcpy(&mask, a->ifa_netmask, sizeof mask);
      if (((h.s_addr ^ address.sin_addr.s_addr) & mask.sin_addr.s_addr) == 0) {
        result = 0;
        break;
      }
    }
  }
  ::freeifaddrs(all);
  return result;
}

bool Running(const std::string& name) {
  INTERFACE_INFO t[32] = {};
  int n = GetInterfaceInfo(t, 32, INTERFACE_SELECT_ALL);
  for (int i = 0; i < n; ++i)
    if (name == t[i].szName) return t[i].nLinkState != 0;
  return false;
}

// Until the kernel's own flags show the link's running state, and not a
// moment longer: the decision is made the instant they do.
bool WaitForRunningFlag(const std::string& name, bool running) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (Running(name) != running)
    if (std::chrono::steady_clock::now() > until) return false;
  return true;
}

// The descriptor of the library's subscription: the route netlink socket
// of this namespace that listens to link and address groups.
int LibrarySocket() {
  std::set<unsigned long> inodes;
  FILE* f = std::fopen("/proc/net/netlink", "r");
  if (f == nullptr) return -1;
  char line[512];
  while (std::fgets(line, sizeof line, f) != nullptr) {
    unsigned long inode = 0;
    int protocol = -1;
    unsigned groups = 0;
    // sk Eth Pid Groups Rmem Wmem Dump Locks Drops Inode
    if (std::sscanf(line, "%*s %d %*s %x %*s %*s %*s %*s %*s %lu", &protocol, &groups, &inode) ==
            3 &&
        protocol == 0 && groups != 0)
      inodes.insert(inode);
  }
  std::fclose(f);
  for (auto& e : fs::directory_iterator("/proc/self/fd")) {
    int fd = std::stoi(e.path().filename());
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode) && inodes.count(st.st_ino) != 0) return fd;
  }
  return -1;
}

class KeptDecision : public SandboxTest {
 protected:
  void SetUp() override {
    SandboxTest::SetUp();
    if (IsSkipped()) return;
    // Tests of one process share its namespace: start from loopback alone.
    ASSERT_TRUE(OnlyLoopbackLeft()) << ::testing::PrintToString(Links());
    WriteFile(kMaster, "proxy_enabled=yes\nbypass_enabled=yes\nhttp_host=proxy.lan\n");
    ASSERT_EQ(Ip("link set lo up\n"
                 "link add va0 type veth peer name va1\n"
                 "addr add 203.0.113.1/24 dev va0\n"
                 "link set va0 up\nlink set va1 up\n"
                 "link add br0 type bridge forward_delay 0\n"
                 "addr add 192.168.50.1/24 dev br0\n"
                 "link set br0 up\n"
                 "link add vp0 type veth peer name vp1\n"
                 "addr add 198.51.100.1/24 dev vp0\n"
                 "link set vp0 up\nlink set vp1 up\n"),
              0);
    ASSERT_TRUE(WaitForRunningFlag("va0", true));
    ASSERT_TRUE(WaitForRunningFlag("vp0", true));
  }

  // The kept answer for each host equals the full walk's.
  void ExpectSame(const std::vector<std::string>& hosts, const std::string& after) {
    for (const auto& h : hosts) {
      int kept = ZANTProxyIsNeedProxy(Url(h).c_str());
      EXPECT_EQ(kept, FullWalk(h)) << h << " after " << after;
    }
  }
};

TEST_F(KeptDecision, SeesEachKindOfChangeAtOnce) {
  const std::vector<std::string> hosts = {"203.0.113.7", "198.51.100.7", "192.0.2.80",
                                          "100.64.0.9"};
  ExpectSame(hosts, "the start");
  struct Step {
    const char* what;
    std::string batch;
    const char* wait_for = nullptr;  // a link whose running state follows
    bool running = true;
  } steps[] = {
      {"an address added", "addr add 192.0.2.1/24 dev va0\n"},
      {"an address deleted", "addr del 203.0.113.1/24 dev va0\n"},
      {"a link down", "link set vp0 down\n"},
      {"a link up", "link set vp0 up\n", "vp0"},
      {"the carrier lost", "link set va1 down\n", "va0", false},
      {"the carrier back", "link set va1 up\n", "va0", true},
      {"a bridge port added", "link set vp0 master br0\n"},
      {"a bridge port removed", "link set vp0 nomaster\n", "vp0"},
      {"a rename", "link set vp0 down\nlink set vp0 name vq0\nlink set vq0 up\n", "vq0"},
      {"a monitor's name", "link set vq0 down\nlink set vq0 name mon.vq0\nlink set mon.vq0 up\n"},
      {"a tun device",
       "tuntap add dev tun0 mode tun\naddr add 100.64.0.1 peer 100.64.0.2/24 dev tun0\n"
       "link set tun0 up\n"},
  };
  for (const Step& s : steps) {
    ASSERT_EQ(Ip(s.batch), 0) << s.what;
    if (s.wait_for != nullptr) {
      ASSERT_TRUE(WaitForRunningFlag(s.wait_for, s.running)) << s.what;
    }
    ExpectSame(hosts, s.what);
  }

  // So many addresses at once that the notifications overflow: the first
  // of them makes 192.0.2.80 local again (it is va0's first address now).
  ASSERT_EQ(Ip("addr flush dev va0\n"), 0);
  ExpectSame(hosts, "a flush");
  std::string batch = "addr add 192.0.2.1/24 dev va0\n";
  for (int i = 0; i < 2000; ++i)
    batch += "addr add 10.200." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1) +
             "/32 dev va0\n";
  ASSERT_EQ(Ip(batch), 0);
  ExpectSame(hosts, "2000 addresses");
}

// Decides from threads without pause while the main thread changes the
// kernel through change(k); state(k) is the answer after the k-th change.
// Only answers whose call began and ended with no change in between are
// judged. Returns how many were.
template <class Change, class State>
long DecideThrough(int threads, int changes, const std::string& host, Change change, State state) {
  // Odd while a change is under way; 2k after the k-th.
  std::atomic<long> phase{0};
  std::atomic<bool> stop{false};
  std::atomic<long> judged{0}, stale{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      const std::string url = Url(host);
      while (!stop.load()) {
        long before = phase.load();
        int got = ZANTProxyIsNeedProxy(url.c_str());
        if ((before & 1) != 0 || phase.load() != before) continue;
        judged.fetch_add(1);
        if (got != state(before / 2)) stale.fetch_add(1);
      }
    });
  }
  for (int k = 1; k <= changes; ++k) {
    phase.store(2 * k - 1);
    change(k);
    phase.store(2 * k);
    // A moment for the threads to decide in the new state.
    std::this_thread::sleep_for(std::chrono::microseconds(300));
  }
  stop.store(true);
  for (auto& t : pool) t.join();
  EXPECT_EQ(stale.load(), 0) << "stale answers out of " << judged.load();
  return judged.load();
}

// The answers of a process started now, for each host in turn.
std::vector<int> FreshAnswers(const std::vector<std::string>& hosts) {
  std::vector<std::string> argv = {std::string(sandbox::kCarriedDir) + "/zantproxy_e2e_caller"};
  for (const auto& h : hosts) argv.push_back(Url(h));
  testkit::ProgramResult run = testkit::RunProgram(
      {.argv = argv, .env = {std::string("LD_LIBRARY_PATH=") + sandbox::kCarriedDir}});
  std::vector<int> out;
  if (run.status != 0) return out;
  // Each line: the answer, then the opens meanwhile.
  for (size_t from = 0, to; (to = run.out.find('\n', from)) != std::string::npos; from = to + 1)
    out.push_back(std::atoi(run.out.c_str() + from));
  return out;
}

// A second address, an alias and a keepalived-style /32 come and go on a
// link while a long-lived process decides without a pause: after each step
// it answers as a process started then, and as the full walk, and says
// which address of the link held the host.
TEST_F(KeptDecision, ASecondAddressAddedAndRemovedWhileAProcessAsks) {
  const std::vector<std::string> hosts = {"203.0.113.7", "192.0.2.80", "100.64.0.9",
                                          "100.64.1.9",  "198.18.0.5", "198.18.0.6"};
  std::atomic<bool> stop = false;
  std::atomic<int> undecided = 0, asked = 0;
  std::thread asker([&] {
    while (!stop.load()) {
      for (const auto& h : hosts)
        if (ZANTProxyIsNeedProxy(Url(h).c_str()) < 0) ++undecided;
      ++asked;
    }
  });
  struct Step {
    const char* what;
    const char* batch;
    const char* host;  // one the step makes local or not, with its reason
    const char* why;
    const char* no_carrier = nullptr;  // a link whose running state follows
  } steps[] = {
      {"a second address", "addr add 192.0.2.1/24 dev va0\n", "192.0.2.80",
       "interface-subnet address=192.0.2.80 interface=va0 subnet=192.0.2.0/24 own=192.0.2.1"},
      {"an alias", "addr add 100.64.0.1/24 dev va0 label va0:vip\n", "100.64.0.9",
       "interface-subnet address=100.64.0.9 interface=va0 subnet=100.64.0.0/24 own=100.64.0.1 "
       "label=va0:vip"},
      {"a secondary in the second address's subnet", "addr add 192.0.2.2/24 dev va0\n",
       "192.0.2.80",
       "interface-subnet address=192.0.2.80 interface=va0 subnet=192.0.2.0/24 own=192.0.2.1"},
      {"a /32, as keepalived adds its virtual address", "addr add 198.18.0.5/32 dev va0\n",
       "198.18.0.5",
       "interface-subnet address=198.18.0.5 interface=va0 subnet=198.18.0.5/32 own=198.18.0.5"},
      {"beside the /32 nothing", "", "198.18.0.6", "public addresses=198.18.0.6"},
      {"the /32 gone", "addr del 198.18.0.5/32 dev va0\n", "198.18.0.5",
       "public addresses=198.18.0.5"},
      {"the second address and its secondary gone",
       "addr del 192.0.2.2/24 dev va0\naddr del 192.0.2.1/24 dev va0\n", "192.0.2.80",
       "public addresses=192.0.2.80"},
      {"the alias gone", "addr del 100.64.0.1/24 dev va0\n", "100.64.0.9",
       "public addresses=100.64.0.9"},
      {"the first address gone, a second one left",
       "addr add 100.64.1.1/24 dev va0\naddr del 203.0.113.1/24 dev va0\n", "100.64.1.9",
       "interface-subnet address=100.64.1.9 interface=va0 subnet=100.64.1.0/24 own=100.64.1.1"},
      {"an address of a link without carrier", "addr add 192.0.2.1/24 dev va1\nlink set va0 down\n",
       "192.0.2.80", "public addresses=192.0.2.80", "va1"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    ASSERT_EQ(Ip(s.batch), 0);
    if (s.no_carrier != nullptr) {
      ASSERT_TRUE(WaitForRunningFlag(s.no_carrier, false));
    }
    std::vector<int> kept, walked;
    for (const auto& h : hosts) {
      kept.push_back(ZANTProxyIsNeedProxy(Url(h).c_str()));
      walked.push_back(FullWalk(h));
    }
    EXPECT_EQ(kept, walked);
    EXPECT_EQ(FreshAnswers(hosts), kept);
    char line[ZANTPROXY_REASON_MAX];
    EXPECT_GE(ZANTProxyExplainUrl(Url(s.host).c_str(), line, sizeof line), 0);
    EXPECT_STREQ(line, s.why);
  }
  const int before = asked.load();
  while (asked.load() < before + 2) std::this_thread::yield();
  stop = true;
  asker.join();
  EXPECT_EQ(undecided.load(), 0) << "a decision failed while the addresses changed";
}

TEST_F(KeptDecision, ABridgePortJoinsAndLeaves200TimesWhileTwoThreadsDecide) {
  // In the bridge, vp0 is not listed: its subnet no longer makes the host local.
  long judged = DecideThrough(
      2, 400, "198.51.100.7",
      [](int k) {
        if (k % 2 == 1)
          ASSERT_EQ(IpOne({"link", "set", "vp0", "master", "br0"}), 0);
        else
          ASSERT_EQ(IpOne({"link", "set", "vp0", "nomaster"}), 0);
      },
      [](long k) { return k % 2 == 1 ? 1 : 0; });
  EXPECT_GT(judged, 400);
}

TEST_F(KeptDecision, EightThreadsDecideThrough400Changes) {
  // The address that comes and goes is va0's only one, so its subnet counts.
  ASSERT_EQ(Ip("addr flush dev va0\n"), 0);
  long judged = DecideThrough(
      8, 400, "192.0.2.80",
      [](int k) {
        ASSERT_EQ(IpOne({"addr", k % 2 ? "add" : "del", "192.0.2.1/24", "dev", "va0"}), 0);
      },
      [](long k) { return k % 2 == 1 ? 0 : 1; });
  EXPECT_GT(judged, 400);
}

TEST_F(KeptDecision, AForkedChildAndItsParentBothSeeEachChange) {
  const std::string host = "192.0.2.80";
  ASSERT_EQ(Ip("addr flush dev va0\n"), 0);
  ASSERT_EQ(ZANTProxyIsNeedProxy(Url(host).c_str()), 1);
  int go[2], done[2];
  ASSERT_EQ(::pipe(go), 0);
  ASSERT_EQ(::pipe(done), 0);
  pid_t child = ::fork();
  if (child == 0) {
    ::close(go[1]);
    ::close(done[0]);
    // Decides first after each change, so that a shared socket would lose
    // the parent its notification.
    for (char want; ::read(go[0], &want, 1) == 1;) {
      char got = static_cast<char>('0' + ZANTProxyIsNeedProxy(Url(host).c_str()));
      if (::write(done[1], &got, 1) != 1) ::_exit(2);
    }
    ::_exit(0);
  }
  ASSERT_GT(child, 0);
  ::close(go[0]);
  ::close(done[1]);
  for (int k = 1; k <= 6; ++k) {
    ASSERT_EQ(IpOne({"addr", k % 2 ? "add" : "del", "192.0.2.1/24", "dev", "va0"}), 0);
    const char want = k % 2 ? '0' : '1';
    ASSERT_EQ(::write(go[1], &want, 1), 1);
    char got = 0;
    ASSERT_EQ(::read(done[0], &got, 1), 1);
    EXPECT_EQ(got, want) << "the child after change " << k;
    EXPECT_EQ(ZANTProxyIsNeedProxy(Url(host).c_str()), want - '0')
        << "the parent after change " << k;
  }
  ::close(go[1]);
  ::close(done[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(KeptDecision, ACallersDescriptorInTheLibrarysPlaceKeepsItsDatagram) {
  const std::string host = "192.0.2.80";
  for (bool dup : {true, false}) {
    SCOPED_TRACE(dup ? "dup2 over it" : "closefrom");
    // The first call of the process keeps nothing; the second starts to.
    for (int i = 0; i < 2; ++i) ASSERT_EQ(ZANTProxyIsNeedProxy(Url(host).c_str()), FullWalk(host));
    const int library = LibrarySocket();
    ASSERT_GE(library, 0);
    EXPECT_NE(::fcntl(library, F_GETFD) & FD_CLOEXEC, 0) << "not close-on-exec";

    // A UDP socket of the caller's, bound on loopback, with a datagram
    // waiting, at the library's number.
    int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(udp, 0);
    sockaddr_in lo{};
    lo.sin_family = AF_INET;
    lo.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(udp, reinterpret_cast<sockaddr*>(&lo), sizeof lo), 0);
    socklen_t len = sizeof lo;
    ASSERT_EQ(::getsockname(udp, reinterpret_cast<sockaddr*>(&lo), &len), 0);
    if (!dup) {
      // Everything from the library's descriptor up closed, and the number
      // taken again by the caller's next socket.
      ::closefrom(library);
      udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      ASSERT_GE(udp, 0);
      lo.sin_port = 0;
      ASSERT_EQ(::bind(udp, reinterpret_cast<sockaddr*>(&lo), sizeof lo), 0);
      len = sizeof lo;
      ASSERT_EQ(::getsockname(udp, reinterpret_cast<sockaddr*>(&lo), &len), 0);
    }
    if (udp != library) {
      ASSERT_EQ(::dup2(udp, library), library);
      ::close(udp);
    }
    ASSERT_EQ(::sendto(library, "mine", 4, 0, reinterpret_cast<sockaddr*>(&lo), sizeof lo), 4);

    ASSERT_EQ(IpOne({"addr", dup ? "add" : "del", "192.0.2.1/24", "dev", "va0"}), 0);
    EXPECT_EQ(ZANTProxyIsNeedProxy(Url(host).c_str()), FullWalk(host));
    EXPECT_EQ(ZANTProxyIsNeedProxy(Url("203.0.113.7").c_str()), FullWalk("203.0.113.7"));
    char buf[8] = {};
    EXPECT_EQ(::recv(library, buf, sizeof buf, MSG_DONTWAIT), 4) << "the datagram was taken";
    EXPECT_STREQ(buf, "mine");
    ::close(library);
  }
}

TEST_F(KeptDecision, SavesAndSameSizeRewritesOfTheCacheCopyAreNeverMissed) {
  const std::string host = "10.1.2.3";
  // A save flips bypass: the private host goes direct, or through the proxy.
  ZANT_PROXY_SETTING* s = ZANTProxySettingInit();
  ASSERT_NE(s, nullptr);
  int wrong = 0;
  for (int k = 0; k < 200; ++k) {
    const int bypass = k % 2;
    ASSERT_EQ(ZANTProxySettingAttrBoolSet(s, ZANT_PROXY_SETTING_BYPASS, bypass), 0);
    ASSERT_EQ(ZANTProxySettingApply(s), 0);
    if (ZANTProxyIsNeedProxy(Url(host).c_str()) != (bypass ? 0 : 1)) ++wrong;
  }
  ZANTProxySettingFree(s);
  EXPECT_EQ(wrong, 0) << "stale answers after saves";

  // In place, the same size each time: only the file's times tell.
  const std::string on = "proxy_enabled=yes\nbypass_enabled=yes\n";
  const std::string off = "proxy_enabled=no!\nbypass_enabled=yes\n";
  ASSERT_EQ(on.size(), off.size());
  WriteFile(kCache, on);
  wrong = 0;
  for (int k = 0; k < 200; ++k) {
    const std::string& text = k % 2 ? on : off;
    int fd = ::open(kCache, O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
    ::close(fd);
    if (ZANTProxyIsNeedProxy(Url("192.0.2.80").c_str()) != (k % 2 ? 1 : 0)) ++wrong;
  }
  EXPECT_EQ(wrong, 0) << "stale answers after rewrites in place";
}

// Whether this process holds a route netlink socket; asks no file, as
// /proc may be gone.
bool HoldsNetlinkSocket() {
  for (int fd = 0; fd < 4096; ++fd) {
    int domain = 0;
    socklen_t size = sizeof domain;
    if (::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &size) == 0 && domain == AF_NETLINK)
      return true;
  }
  return false;
}

// A process whose /proc was replaced before its first decision decides as
// the walk over what it sees there: none at all without /proc/net/dev, and
// over only the names that a crafted one shows. Each runs in a child, a
// fresh process for the library, with mounts of its own.
// A process that goes to another network namespace while its own changes
// makes no list of the two (the names of the one, the links of the other),
// and back home it answers as a fresh process there would.
TEST_F(KeptDecision, BackFromAnotherNetworkNamespaceItAnswersAsAFreshOne) {
  int away[2], changed[2];
  ASSERT_EQ(::pipe2(away, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(changed, O_CLOEXEC), 0);
  testkit::Forked child([&]() -> std::string {
    ::close(away[0]);
    ::close(changed[1]);
    std::string out;
    auto expect = [&](const char* when, const std::string& host, int want) {
      int got = ZANTProxyIsNeedProxy(Url(host).c_str());
      if (got != want) out += std::string(when) + " " + host + ": " + std::to_string(got) + "; ";
    };
    expect("home", "203.0.113.7", 0);
    expect("home", "192.0.2.9", 1);
    int home = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    char byte = 0;
    if (home < 0 || ::unshare(CLONE_NEWNET) != 0) out += "no namespace; ";
    (void)!::write(away[1], &byte, 1);
    (void)!::read(changed[0], &byte, 1);
    // Away: no interface of home holds these.
    expect("away", "203.0.113.7", 1);
    expect("away", "192.0.2.9", 1);
    if (::setns(home, CLONE_NEWNET) != 0) out += "not back; ";
    expect("back", "203.0.113.7", 0);
    expect("back", "192.0.2.9", 0);
    expect("back, again", "192.0.2.9", 0);
    return out;
  });
  ::close(away[1]);
  ::close(changed[0]);
  // Lets the child go on, whatever way the test ends.
  struct Release {
    int fd;
    ~Release() { ::close(fd); }
  } release{changed[1]};
  char byte = 0;
  ASSERT_EQ(::read(away[0], &byte, 1), 1);
  ::close(away[0]);
  EXPECT_EQ(Ip("link add vq0 type veth peer name vq1\naddr add 192.0.2.1/24 dev vq0\n"
               "link set vq0 up\nlink set vq1 up\n"),
            0);
  EXPECT_TRUE(WaitForRunningFlag("vq0", true));
  EXPECT_EQ(::write(changed[1], &byte, 1), 1);
  EXPECT_EQ(child.Wait(), "");
  EXPECT_EQ(Ip("link del vq0\n"), 0);
}

TEST_F(KeptDecision, DecidesFromTheProcNetDevThatTheProcessSees) {
  const std::string heading = "Inter-|   Receive\n face |bytes\n";
  struct Case {
    const char* what;
    const char* proc_net_dev;  // null: none
    std::string host;
    int want;
  } cases[] = {
      {"no /proc/net/dev", nullptr, "10.0.0.1", -1},
      {"a line without a colon", "    lo: 0 0\nbr0 0 0\n", "10.0.0.1", -1},
      // va0's subnet, local only while /proc/net/dev names va0.
      {"no va0 in /proc/net/dev", "    lo: 0 0\n   br0: 0 0\n", "203.0.113.7", 1},
      {"va0 in /proc/net/dev", "   va0: 0 0\n", "203.0.113.7", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(ZANTProxyIsNeedProxy(Url(c.host).c_str()), 0) << "before the mount";
    std::string failures =
        testkit::Forked([&]() -> std::string {
          if (::unshare(CLONE_NEWNS) != 0 ||
              ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
              ::mount("tmpfs", "/proc", "tmpfs", 0, nullptr) != 0)
            return std::string("no mount: ") + std::strerror(errno);
          if (c.proc_net_dev != nullptr) {
            ::mkdir("/proc/net", 0755);
            WriteFile("/proc/net/dev", heading + c.proc_net_dev);
          }
          std::string out;
          const std::string url = Url(c.host);
          if (int got = ZANTProxyIsNeedProxy(url.c_str()); got != c.want)
            out += "IsNeedProxy " + std::to_string(got) + "; ";
          char buf[64];
          std::memset(buf, 'x', sizeof buf);
          const int got = ZANTProxyGetAddrByUrl(url.c_str(), buf, sizeof buf);
          const std::string text(buf, ::strnlen(buf, sizeof buf));
          // Untouched unless the proxy's address is the answer.
          const std::string want_text = c.want == 1 ? "proxy.lan:80" : std::string(sizeof buf, 'x');
          if (got != c.want || text != want_text)
            out += "GetAddrByUrl " + std::to_string(got) + " \"" + text + "\"; ";
          // Those went by the kept list's machinery, which subscribes first.
          if (!HoldsNetlinkSocket()) out += "no subscription; ";
          INTERFACE_INFO t[32] = {};
          const int walked = GetInterfaceInfo(t, 32, INTERFACE_SELECT_LOGICAL);
          if ((walked < 0) != (c.want < 0) || (c.want >= 0 && FullWalk(c.host) != c.want))
            out += "the walk disagrees; ";
          return out;
        }).Wait();
    EXPECT_EQ(failures, "");
  }
}

}  // namespace
}  // namespace zantproxy::e2e
