// The kept decision against the full walk on generated interface sets and
// change sequences: after every change both give the same answer for every
// probe, and the list made from a dump, when it says it is exact, is the
// walk's list entry for entry.
#include <arpa/inet.h>
#include <linux/netlink.h>
#include <net/if.h>
#include <sys/socket.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "answer/kept_answers.h"
#include "answer/url_decision.h"
#include "conf/paths.h"
#include "fake_kernel.h"
#include "net/interface_dump.h"
#include "net/interfaces.h"
#include "test_env.h"

namespace zantproxy::core {
namespace {

using testing::FakeAddress;
using testing::FakeInterface;
using testing::FakeKernel;
using testing::kUpRunning;
using testing::Op;
using testing::TestEnv;
using testing::VlanModule;

std::string Dotted(uint32_t host_order) {
  in_addr a;
  a.s_addr = htonl(host_order);
  char text[INET_ADDRSTRLEN];
  ::inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

uint32_t Parse(const std::string& text) {
  in_addr a{};
  ::inet_pton(AF_INET, text.c_str(), &a);
  return ntohl(a.s_addr);
}

// Prefix must lie in 0 to 32. Zero is a case of its own because shifting a 32-bit value by 32 is
// undefined; 20 gives ~0u << 12, that is 0xfffff000.
uint32_t Mask(int prefix) { return prefix == 0 ? 0 : ~0u << (32 - prefix); }

// Every random choice of the test draws from the one engine here, so a seed fixes the sets, the
// changes and the probes together. Adding, dropping or reordering a single draw changes everything
// generated after it.
class Generator {
 public:
  explicit Generator(uint32_t seed) : rng_(seed) {}

  // Both ends are included, and lo must not exceed hi.
  int Int(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  bool Chance(int percent) { return Int(1, 100) <= percent; }
  // The vector must not be empty, or the upper bound would be -1. The reference points into the
  // vector and dies with any growth or erasure of it.
  template <class T>
  T& Pick(std::vector<T>& v) {
    return v[static_cast<size_t>(Int(0, static_cast<int>(v.size()) - 1))];
  }

  // Public ranges, so that only an interface's subnet can make them local;
  // now and then a private one, local anyway.
  std::string Address() {
    static const uint32_t bases[] = {0xc6120000, 0xcb007100, 0x64400000, 0xc0000200, 0x0a000000};
    uint32_t base = bases[Int(0, Chance(90) ? 3 : 4)];
    // Ten random bits spread over four neighbouring /24 blocks, close enough that the subnets of
    // different interfaces often meet or overlap.
    return Dotted(base + static_cast<uint32_t>(Int(0, 0x3ff)));
  }
  int Prefix() {
    // A /0 subnet holds every IPv4 address, so it is kept rare: index 0 is open in 3% of draws and
    // then taken once in eleven, about 1 in 370.
    static const int prefixes[] = {0, 8, 16, 20, 22, 24, 26, 28, 30, 31, 32};
    return prefixes[Int(Chance(97) ? 1 : 0, 10)];
  }
  short Flags() {
    short flags = static_cast<short>(IFF_BROADCAST | IFF_MULTICAST);
    if (Chance(80)) flags |= IFF_UP;
    // A link runs only while it is up. Change keeps the same rule when it toggles either flag.
    if ((flags & IFF_UP) != 0 && Chance(75)) flags |= IFF_RUNNING;
    return flags;
  }
  void Addresses(FakeInterface& i) {
    // Cleared first because Change calls this again on an interface that already has addresses.
    // The primary one may stay empty while secondary ones are added below.
    i.ip.clear();
    i.netmask.clear();
    i.more_addresses.clear();
    if (Chance(75)) {
      i.ip = Address();
      i.netmask = Dotted(Mask(Prefix()));
    }
    // Secondary addresses of its own, or ones labelled as aliases.
    for (int k = Chance(35) ? Int(1, 3) : 0; k > 0; --k) {
      // Twelve characters of the name, a colon and one digit make at most 14, which fits an
      // interface name's limit of 15.
      std::string label = Chance(50) ? "" : i.name.substr(0, 12) + ":" + std::to_string(k);
      i.more_addresses.push_back({Address(), Dotted(Mask(Prefix())), label});
    }
  }
  FakeInterface Plain(const std::string& name) {
    FakeInterface i{.name = name, .flags = Flags()};
    Addresses(i);
    return i;
  }

  // Names are distinct by construction, so no Dedupe is needed: each group has its own prefix and
  // AddVlan refuses a name already present.
  std::vector<FakeInterface> Set() {
    std::vector<FakeInterface> out;
    if (Chance(80))
      out.push_back({.name = "lo",
                     .flags = IFF_UP | IFF_LOOPBACK | IFF_RUNNING,
                     .ip = "127.0.0.1",
                     .netmask = "255.0.0.0"});
    int plain = Int(0, Chance(6) ? 40 : 8);
    for (int k = 0; k < plain; ++k) out.push_back(Plain("eth" + std::to_string(k)));
    for (int b = Int(0, 2); b > 0; --b) {
      std::string bond = "bond" + std::to_string(b);
      FakeInterface master = Plain(bond);
      master.flags |= IFF_MASTER;
      out.push_back(master);
      for (int m = Int(0, 3); m > 0; --m) {
        FakeInterface member = Plain(bond + "m" + std::to_string(m));
        // Membership is held twice, in the flag and in the master's name. Change tells a bond
        // member by the flag, so both must be set and cleared together.
        member.flags |= IFF_SLAVE;
        member.master = bond;
        out.push_back(member);
      }
    }
    for (int b = Int(0, 2); b > 0; --b) {
      std::string bridge = "br" + std::to_string(b);
      FakeInterface br = Plain(bridge);
      br.kind = "bridge";
      out.push_back(br);
      for (int p = Int(0, 3); p > 0; --p) {
        FakeInterface port = Plain(bridge + "p" + std::to_string(p));
        port.master = bridge;
        // Now and then caught while joining: the master set, sysfs not yet.
        port.bridge_port = Chance(95);
        out.push_back(port);
      }
    }
    // VLANs come after the links above because AddVlan picks parents from what is already in the
    // list; the monitor and the tunnel added below are no parents at this point.
    for (int v = Int(0, 4); v > 0; --v) AddVlan(out);
    if (Chance(30)) out.push_back(Plain("mon.wlan" + std::to_string(Int(0, 9))));
    if (Chance(30)) {
      FakeInterface tun = Plain("tun0");
      tun.flags = static_cast<short>((tun.flags & ~IFF_BROADCAST) | IFF_POINTOPOINT);
      out.push_back(tun);
    }
    // Shuffled last, so that a member, port or VLAN may be listed before the interface it depends
    // on.
    std::shuffle(out.begin(), out.end(), rng_);
    return out;
  }

  // Parents are neither loopback nor VLANs themselves. When none qualifies, or in 5% of calls, the
  // parent is a name the generator gives to no interface, which stands for one that cannot be
  // found in the set.
  void AddVlan(std::vector<FakeInterface>& out) {
    std::vector<std::string> parents;
    for (const auto& i : out)
      if (i.vlan_parent.empty() && (i.flags & IFF_LOOPBACK) == 0) parents.push_back(i.name);
    std::string parent = parents.empty() || Chance(5) ? "elsewhere0" : Pick(parents);
    // Ten characters, a dot and up to four digits stay within 15. If the name is taken, the set is
    // left as it was.
    std::string name = parent.substr(0, 10) + "." + std::to_string(Int(1, 4094));
    for (const auto& i : out)
      if (i.name == name) return;
    FakeInterface vlan = Plain(name);
    vlan.vlan_parent = parent;
    out.push_back(vlan);
  }

  // One change as the kernel would make it, dependants included.
  void Change(std::vector<FakeInterface>& set) {
    // The empty set has to be dealt with here, since Pick below needs an element.
    if (set.empty() || Chance(10)) {
      if (Chance(50))
        AddVlan(set);
      else
        set.push_back(Plain("new" + std::to_string(Int(0, 99))));
      Dedupe(set);
      return;
    }
    // This reference is good only until the set grows or shrinks, so the cases that erase or
    // append do not use it afterwards.
    FakeInterface& i = Pick(set);
    switch (Int(0, 9)) {
      case 0:
        i.flags ^= IFF_UP;
        // Taking a link down also stops it running; bringing it up leaves it not running until a
        // later change.
        if ((i.flags & IFF_UP) == 0) i.flags &= ~IFF_RUNNING;
        break;
      case 1:
      case 2:
        if ((i.flags & IFF_UP) != 0) i.flags ^= IFF_RUNNING;
        break;
      case 3:
        Addresses(i);
        break;
      case 4:
        // One more address beside the others, or the last one of them gone.
        if (!i.more_addresses.empty() && Chance(50))
          i.more_addresses.pop_back();
        else
          i.more_addresses.push_back(
              {Address(), Dotted(Mask(Prefix())), Chance(50) ? "" : i.name.substr(0, 12) + ":v"});
        break;
      case 5: {
        // Gone, with what hangs on it.
        std::string gone = i.name;
        std::erase_if(
            set, [&](const FakeInterface& x) { return x.name == gone || x.vlan_parent == gone; });
        // Ports and members outlive their master, but lose every trace of it: the name, the port
        // mark and the slave flag.
        for (auto& x : set)
          if (x.master == gone) {
            x.master.clear();
            x.bridge_port = false;
            x.flags &= ~IFF_SLAVE;
          }
        break;
      }
      case 6: {
        // Renamed, now and then to a monitor's name.
        std::string old = i.name;
        // With only a hundred numbers the new name may already be in use; Dedupe then keeps
        // whichever stands first in the set.
        i.name = (Chance(30) ? "mon." : "rn") + std::to_string(Int(0, 99));
        for (auto& x : set) {
          if (x.master == old) x.master = i.name;
          if (x.vlan_parent == old) x.vlan_parent = i.name;
        }
        Dedupe(set);
        break;
      }
      case 7: {
        // Into a bridge or out of it.
        std::vector<std::string> bridges;
        for (const auto& x : set)
          if (x.kind == "bridge" && x.name != i.name) bridges.push_back(x.name);
        // A port caught while joining has a master but no port mark, so neither branch touches it.
        // The same goes for a bond's member.
        if (i.bridge_port) {
          i.bridge_port = false;
          i.master.clear();
        } else if (!bridges.empty() && i.master.empty() && i.kind.empty()) {
          i.master = Pick(bridges);
          i.bridge_port = true;
        }
        break;
      }
      case 8: {
        // Into a bond or out of it.
        std::vector<std::string> bonds;
        for (const auto& x : set)
          if ((x.flags & IFF_MASTER) != 0 && x.name != i.name) bonds.push_back(x.name);
        // A bond, a bridge or anything that already has a master is never made a member, so bonds
        // do not nest.
        if ((i.flags & IFF_SLAVE) != 0) {
          i.flags &= ~IFF_SLAVE;
          i.master.clear();
        } else if (!bonds.empty() && i.master.empty() && i.kind.empty() &&
                   (i.flags & IFF_MASTER) == 0) {
          i.flags |= IFF_SLAVE;
          i.master = Pick(bonds);
        }
        break;
      }
      default:
        AddVlan(set);
        break;
    }
  }

  // Probes: inside each listed subnet, at each address, and outside all.
  std::vector<std::string> Probes(const std::vector<FakeInterface>& set) {
    // This probe is always kept: the trimming at the end erases from index 1 on, until at most
    // four are left.
    std::vector<std::string> out = {"http://192.0.2.200/"};
    for (const auto& i : set) {
      std::vector<FakeAddress> all = i.more_addresses;
      if (!i.ip.empty()) all.push_back({i.ip, i.netmask, ""});
      for (const auto& a : all) {
        uint32_t mask = Parse(a.netmask);
        uint32_t inside = (Parse(a.ip) & mask) | (static_cast<uint32_t>(Int(0, 0xffff)) & ~mask);
        out.push_back("http://" + Dotted(inside) + ":8080/x");
        if (Chance(20)) out.push_back("http://[::ffff:" + a.ip + "]/");
      }
    }
    while (out.size() > 4) out.erase(out.begin() + Int(1, static_cast<int>(out.size()) - 1));
    return out;
  }

 private:
  // The first of each name stays. The inner index moves on only when nothing was erased, since an
  // erasure brings the next element to the same place.
  static void Dedupe(std::vector<FakeInterface>& set) {
    for (size_t a = 0; a < set.size(); ++a)
      for (size_t b = a + 1; b < set.size();)
        if (set[b].name == set[a].name)
          set.erase(set.begin() + static_cast<long>(b));
        else
          ++b;
  }

  std::mt19937 rng_;
};

std::string Describe(const std::vector<FakeInterface>& set) {
  std::string out;
  for (const auto& i : set) {
    char flags[16];
    std::snprintf(flags, sizeof flags, "%04hx", static_cast<unsigned short>(i.flags));
    out += "  " + i.name + " flags " + flags + " " + i.ip + "/" + i.netmask;
    if (!i.master.empty()) out += " master " + i.master + (i.bridge_port ? " (port)" : "");
    if (!i.vlan_parent.empty()) out += " vlan of " + i.vlan_parent;
    if (!i.kind.empty()) out += " kind " + i.kind;
    for (const auto& a : i.more_addresses) out += " +" + a.ip + "/" + a.netmask + "@" + a.label;
    out += "\n";
  }
  return out;
}

// Comparing the lists as text checks order as well as content and shows both on a mismatch. An
// entry without an address prints "-", so its unused address fields do not count.
std::string Entries(const InterfaceList& list) {
  std::string out;
  for (const InterfaceEntry& e : list) {
    char line[160];
    std::snprintf(line, sizeof line, "%s %x %d %s/%s@%s; ", e.name, e.flags, e.link_state,
                  e.has_address ? Dotted(ntohl(e.address.s_addr)).c_str() : "-",
                  e.has_address ? Dotted(ntohl(e.netmask.s_addr)).c_str() : "-", e.label);
    out += line;
  }
  return out;
}

TEST(KeptDecision, AnswersAsTheFullWalkThroughGeneratedChanges) {
  // Thousands of small rewrites under /sys and /proc: on a memory file
  // system where there is one.
  const char* tmpdir = std::getenv("TMPDIR");
  // Copied before setenv, which may invalidate the pointer that getenv gave.
  std::string saved = tmpdir != nullptr ? tmpdir : "";
  if (::access("/dev/shm", W_OK) == 0) ::setenv("TMPDIR", "/dev/shm", 1);
  struct Restore {
    std::string saved;
    bool had;
    // Runs also when an ASSERT leaves the test early, and tells a variable that was unset from one
    // that was empty.
    ~Restore() { had ? ::setenv("TMPDIR", saved.c_str(), 1) : ::unsetenv("TMPDIR"); }
  } restore{saved, tmpdir != nullptr};

  constexpr int kSets = 1000;
  constexpr uint32_t kSeed = 20261222;
  Generator gen(kSeed);
  int decisions = 0, from_kept = 0, exact_dumps = 0, failures = 0;
  for (int set_no = 0; set_no < kSets && failures < 5; ++set_no) {
    TestEnv env;
    env.WriteFile(paths::kMaster, "proxy_enabled=yes\nbypass_enabled=yes\n");
    env.WriteFile(paths::kCache, "proxy_enabled=yes\nbypass_enabled=yes\n");
    // About 85% loaded, 13.5% absent and 1.5% a plain file.
    VlanModule vlan = gen.Chance(85)
                          ? VlanModule::kLoaded
                          : (gen.Chance(90) ? VlanModule::kAbsent : VlanModule::kPlainFile);
    std::vector<FakeInterface> set = gen.Set();
    FakeKernel kernel(env, set, vlan);
    int walks = 0;
    // Only counts, since returning 0 injects no error. Making a list reads this file, so an
    // unchanged count means that none was made.
    env.fault = [&](Op op, const std::string& path) {
      if (op == Op::kOpen && path == "/proc/net/dev") ++walks;
      return 0;
    };
    // Lives through all steps of its set, so each answer may rest on what was kept before the
    // latest change.
    KeptAnswers kept(env);
    const int changes = gen.Int(1, 6);
    // Step 0 probes the set as generated, before any change.
    for (int step = 0; step <= changes && failures < 5; ++step) {
      if (step > 0) {
        switch (gen.Int(0, 9)) {
          case 0:
            // Nothing changed: the kept list must answer by itself.
            break;
          case 1:
            // Notifications lost: only the overflow tells.
            gen.Change(set);
            kernel.Set(set, false);
            kernel.Overflow();
            break;
          case 2:
            // The running state of a link, before its notification comes.
            for (auto& i : set)
              if ((i.flags & IFF_UP) != 0 && gen.Chance(50)) i.flags ^= IFF_RUNNING;
            // No overflow follows here, so the kept side can learn of this only by asking the
            // links themselves.
            kernel.Set(set, false);
            break;
          default:
            gen.Change(set);
            kernel.Set(set);
            break;
        }
      }
      SCOPED_TRACE("seed " + std::to_string(kSeed) + ", set " + std::to_string(set_no) + ", step " +
                   std::to_string(step) + ":\n" + Describe(set));

      InterfaceList walked, dumped;
      int walked_n = ListInterfaces(env, InterfaceMode::kLogical, walked);
      auto socket = env.Socket(AF_NETLINK, SOCK_RAW, NETLINK_ROUTE);
      ASSERT_TRUE(socket.ok());
      // False is a permitted result and skips the comparison; the count checked at the end guards
      // against it being the usual one.
      bool exact = ListInterfacesFromDump(env, socket->get(), dumped);
      if (exact) {
        ++exact_dumps;
        EXPECT_EQ(Entries(dumped), Entries(walked));
        EXPECT_GE(walked_n, 0);
      }

      for (const std::string& url : gen.Probes(set)) {
        int full = IsNeedProxy(env, url.c_str());
        // Read after the full walk has answered, so that its own opening of the file is not
        // charged to the kept side.
        int dumps = kernel.dumps, walks_before = walks;
        int got = kept.IsNeedProxy(url.c_str());
        ++decisions;
        if (kernel.dumps == dumps && walks == walks_before) ++from_kept;
        if (got != full) {
          ADD_FAILURE() << url << ": kept " << got << ", full walk " << full;
          ++failures;
        }
      }
    }
  }
  // Most answers came from the kept list, and most dumps were exact: the
  // comparison is not between two full walks.
  EXPECT_GT(from_kept, decisions / 2) << from_kept << " of " << decisions;
  // Each set has at least two steps, the initial one and one change, so a full run tries at least
  // 2000 dumps; more than 1000 must be exact.
  EXPECT_GT(exact_dumps, kSets) << exact_dumps;
  std::printf("%d decisions, %d from the kept list; %d exact dumps\n", decisions, from_kept,
              exact_dumps);
}

}  // namespace
}  // namespace zantproxy::core
