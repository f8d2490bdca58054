// The decision and its neighbours against the plain-C floor of the full
// walk (bench/floor.c), in one run, at 4, 8 and 32 veth interfaces, printed
// as a table of medians and ratios with the targets they are held to.
//
// Runs inside the sandbox (its own network namespace, /etc and /tmp): the
// veth devices are made here, and libproxy and Python's urllib, asked for
// comparison, resolve nothing and reach no network. Needs root. bench/run
// installs what it compares with and runs it.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "floor.h"
#include "sandbox_setup.h"
#include "zantproxy.h"

// ---- Allocation counting ------------------------------------------------

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}

namespace {
std::atomic<long> g_allocations{0};
void Count() { g_allocations.fetch_add(1, std::memory_order_relaxed); }
}  // namespace

extern "C" {
void* malloc(size_t n) {
  Count();
  return __libc_malloc(n);
}
void* calloc(size_t a, size_t b) {
  Count();
  return __libc_calloc(a, b);
}
void* realloc(void* p, size_t n) {
  Count();
  return __libc_realloc(p, n);
}
void* memalign(size_t align, size_t n) {
  Count();
  return __libc_memalign(align, n);
}
void* aligned_alloc(size_t align, size_t n) { return memalign(align, n); }
int posix_memalign(void** out, size_t align, size_t n) {
  void* p = memalign(align, n);
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}
void free(void* p) { __libc_free(p); }
}

namespace {

constexpr char kUrl[] = "http://192.0.2.80/";
constexpr char kHost[] = "192.0.2.80";
// A host in the subnet of an interface's second address, an alias.
constexpr char kSubnetUrl[] = "http://198.19.255.9/";
constexpr char kSubnetAlias[] = "198.19.255.1/24";
constexpr int kBatches = 21;

using Clock = std::chrono::steady_clock;

double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Per-call medians of a and b, measured in alternating batches so that the
// machine's drift falls on both alike.
std::pair<double, double> Alternating(const std::function<void()>& a,
                                      const std::function<void()>& b, int calls) {
  std::vector<double> ta, tb;
  for (int i = 0; i < 3; ++i) a(), b();
  for (int k = 0; k < kBatches; ++k) {
    auto t0 = Clock::now();
    for (int i = 0; i < calls; ++i) a();
    auto t1 = Clock::now();
    for (int i = 0; i < calls; ++i) b();
    auto t2 = Clock::now();
    ta.push_back(Micros(t1 - t0) / calls);
    tb.push_back(Micros(t2 - t1) / calls);
  }
  return {Median(ta), Median(tb)};
}

// ---- The namespace's devices --------------------------------------------

int Ip(const std::string& batch) {
  FILE* p = popen("ip -batch -", "w");
  if (p == nullptr) return -1;
  std::fputs(batch.c_str(), p);
  int status = pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int Interfaces() {
  int n = 0;
  for (auto& e : std::filesystem::directory_iterator("/sys/class/net"))
    if (e.path().filename() != "lo") ++n;
  return n;
}

// Exactly n interfaces besides loopback, all up and running, each with an
// address: n / 2 veth pairs.
bool MakeInterfaces(int n) {
  std::string batch;
  for (auto& e : std::filesystem::directory_iterator("/sys/class/net")) {
    std::string name = e.path().filename();
    if (name.rfind("bv", 0) == 0 && name.back() == 'a') batch += "link del " + name + "\n";
  }
  batch += "link set lo up\n";
  std::string last;
  for (int i = 0; i < n / 2; ++i) {
    std::string a = "bv" + std::to_string(i) + "a", b = "bv" + std::to_string(i) + "b";
    batch += "link add " + a + " type veth peer name " + b + "\n";
    batch += "addr add 198.18." + std::to_string(2 * i) + ".1/24 dev " + a + "\n";
    batch += "addr add 198.18." + std::to_string(2 * i + 1) + ".1/24 dev " + b + "\n";
    batch += "link set " + a + " up\nlink set " + b + " up\n";
    last = std::max({last, a, b});
  }
  // kSubnetHost's subnet: an alias on the interface listed last, so that
  // the decision looks at every address before it.
  batch += "addr add " + std::string(kSubnetAlias) + " dev " + last + " label " + last + ":vip\n";
  if (Ip(batch) != 0 || Interfaces() != n) return false;
  // Carrier comes up asynchronously.
  for (int tries = 0; tries < 500; ++tries) {
    INTERFACE_INFO t[64] = {};
    int got = GetInterfaceInfo(t, 64, INTERFACE_SELECT_LOGICAL);
    int running = 0;
    for (int i = 0; i < got; ++i) running += t[i].nLinkState == 2;
    if (running == n) return true;
    usleep(10000);
  }
  return false;
}

// Adds or deletes 100.64.0.1/32 on a link: a change the kernel announces
// before it acknowledges it, and one that leaves the answer as it was.
class AddressFlip {
 public:
  AddressFlip() : fd_(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE)) {}
  ~AddressFlip() { close(fd_); }
  bool Flip(int index) {
    struct {
      nlmsghdr h;
      ifaddrmsg a;
      rtattr r;
      in_addr addr;
    } req{};
    present_ = !present_;
    req.h.nlmsg_len = sizeof req;
    req.h.nlmsg_type = present_ ? RTM_NEWADDR : RTM_DELADDR;
    req.h.nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK | (present_ ? NLM_F_CREATE | NLM_F_EXCL : 0);
    req.a.ifa_family = AF_INET;
    req.a.ifa_prefixlen = 32;
    req.a.ifa_index = static_cast<unsigned>(index);
    req.r.rta_type = IFA_LOCAL;
    req.r.rta_len = RTA_LENGTH(sizeof req.addr);
    inet_pton(AF_INET, "100.64.0.1", &req.addr);
    if (send(fd_, &req, sizeof req, 0) != sizeof req) return false;
    char buf[512];
    ssize_t n = recv(fd_, buf, sizeof buf, 0);
    auto* h = reinterpret_cast<nlmsghdr*>(buf);
    if (n < static_cast<ssize_t>(NLMSG_LENGTH(sizeof(nlmsgerr))) || h->nlmsg_type != NLMSG_ERROR)
      return false;
    return static_cast<nlmsgerr*>(NLMSG_DATA(h))->error == 0;
  }

 private:
  int fd_;
  bool present_ = false;
};

// ---- Calls measured --------------------------------------------------------

void Decide() {
  if (ZANTProxyIsNeedProxy(kUrl) != 1) std::abort();
}
void Floor() {
  if (floor_decision(kHost) != 1) std::abort();
}

// The configuration, and one with 100 exceptions of every form, none of
// which holds for kHost; the last holds for kListedName by name, which
// resolves nowhere here.
constexpr char kConfig[] =
    "proxy_enabled=yes\nbypass_enabled=yes\nhttp_host=proxy.lan\nhttp_port=3128\n";
constexpr char kListedUrl[] = "http://www.d24.example/";
std::string HundredExceptions() {
  std::string list;
  for (int i = 0; i < 24; ++i) list += "198.51." + std::to_string(i) + ".0/24, ";
  list += "fd00:1::/64, ";
  for (int i = 0; i < 25; ++i) list += "203.0.113." + std::to_string(i) + ", ";
  for (int i = 0; i < 25; ++i) list += "h" + std::to_string(i) + ".example, ";
  for (int i = 0; i < 25; ++i) list += (i ? ", .d" : ".d") + std::to_string(i) + ".example";
  return std::string(kConfig) + "bypass_hosts=" + list + "\n";
}
void DecideSubnet() {
  if (ZANTProxyIsNeedProxy(kSubnetUrl) != 0) std::abort();
}
void DecideListed() {
  if (ZANTProxyIsNeedProxy(kListedUrl) != 0) std::abort();
}

// Writes the configuration as a save would (no stale copy) and waits until
// its copy is kept.
void Configure(const std::string& text) {
  std::ofstream("/etc/proxy.conf.bench") << text;
  std::rename("/etc/proxy.conf.bench", "/etc/proxy.conf");
  unlink("/tmp/zantproxy.conf");
  Decide();
  usleep(50000);
  Decide();
}

// The first call of a fresh process: this program run again with --first.
double OneFirstCall(const char* which) {
  int out[2];
  if (pipe(out) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    execl("/proc/self/exe", "decision_bench", "--first", which, nullptr);
    _exit(127);
  }
  close(out[1]);
  char buf[64] = {};
  ssize_t n = read(out[0], buf, sizeof buf - 1);
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return n > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? std::atof(buf) : -1;
}

// Medians of the floor's and the library's first calls, in processes
// started in turn.
std::pair<double, double> FirstCalls() {
  std::vector<double> floor, kept;
  for (int k = 0; k < 41; ++k) {
    floor.push_back(OneFirstCall("floor"));
    kept.push_back(OneFirstCall("kept"));
  }
  return {Median(floor), Median(kept)};
}

int RunFirst(const char* which) {
  auto t0 = Clock::now();
  int got = std::strcmp(which, "floor") == 0 ? floor_decision(kHost) : ZANTProxyIsNeedProxy(kUrl);
  auto t1 = Clock::now();
  std::printf("%.3f\n", Micros(t1 - t0));
  return got == 1 ? 0 : 1;
}

// Per-call time of each of threads threads deciding at once; the median.
double Threads(int threads, int calls) {
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<double> per_call(static_cast<size_t>(threads));
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      ready.fetch_add(1);
      while (!go.load()) {
      }
      auto t0 = Clock::now();
      for (int i = 0; i < calls; ++i) Decide();
      per_call[static_cast<size_t>(t)] = Micros(Clock::now() - t0) / calls;
    });
  }
  while (ready.load() != threads) {
  }
  go.store(true);
  for (auto& t : pool) t.join();
  return Median(per_call);
}

// libproxy 0.4, asked through its C interface with a warm factory.
struct Libproxy {
  void* (*factory_new)();
  char** (*get_proxies)(void*, const char*);
  void (*free_proxies)(char**);
  void* factory = nullptr;

  bool Load() {
    void* lib = dlopen("libproxy.so.1", RTLD_NOW);
    if (lib == nullptr) return false;
    factory_new = reinterpret_cast<void* (*)()>(dlsym(lib, "px_proxy_factory_new"));
    get_proxies = reinterpret_cast<char** (*)(void*, const char*)>(
        dlsym(lib, "px_proxy_factory_get_proxies"));
    free_proxies = reinterpret_cast<void (*)(char**)>(dlsym(lib, "px_proxy_factory_free_proxies"));
    if (factory_new == nullptr || get_proxies == nullptr || free_proxies == nullptr) return false;
    factory = factory_new();
    return factory != nullptr;
  }
  void Call() { free_proxies(get_proxies(factory, kUrl)); }
};

// Python's urllib bypass test per call, from Debian's interpreter.
double PythonUrllib() {
  FILE* p = popen(
      "/usr/bin/python3 -c \"import timeit, urllib.request\n"
      "n = 20000\n"
      "t = min(timeit.repeat(lambda: urllib.request.proxy_bypass('192.0.2.80'), number=n, "
      "repeat=7))\n"
      "print(t / n * 1e6)\" 2>/dev/null",
      "r");
  if (p == nullptr) return -1;
  char buf[64] = {};
  if (std::fgets(buf, sizeof buf, p) == nullptr) buf[0] = '\0';
  int status = pclose(p);
  return status == 0 && buf[0] != '\0' ? std::atof(buf) : -1;
}

struct Row {
  const char* name;
  double us[3];
  double ratio[3];
  const char* target;
};

void Print(const std::vector<Row>& rows, const int (&sizes)[3]) {
  std::printf("\n%-44s", "per call (median), ratio to the floor");
  for (int n : sizes) std::printf(" | %8d veth      ", n);
  std::printf(" | target\n%s\n", std::string(44 + 3 * 21 + 10, '-').c_str());
  for (const Row& r : rows) {
    std::printf("%-44s", r.name);
    for (int i = 0; i < 3; ++i) {
      if (r.us[i] < 0)
        std::printf(" | %19s", "n/a");
      else
        std::printf(" | %8.2f us %6.3fx", r.us[i], r.ratio[i]);
    }
    std::printf(" | %s\n", r.target);
  }
}

// Four interfaces, and a process whose decisions keep: the first call keeps
// nothing, and the second comes after the copy has settled.
bool KeptAtFour() {
  if (!MakeInterfaces(4)) return false;
  Decide();
  usleep(50000);
  Decide();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--first") == 0) return RunFirst(argv[2]);
  std::string why = zantproxy::sandbox::Enter();
  if (!why.empty()) {
    std::fprintf(stderr, "decision_bench needs the sandbox: %s\n", why.c_str());
    return 1;
  }
  std::ofstream("/etc/proxy.conf") << kConfig;
  // Only steady decisions at 4 interfaces, for a profiler to look at.
  if (argc == 2 && std::strcmp(argv[1], "--steady") == 0) {
    if (!KeptAtFour()) return 1;
    for (int i = 0; i < 2'000'000; ++i) Decide();
    return 0;
  }
  // Decisions right after a change at 4 interfaces, for a profiler.
  if (argc == 2 && std::strcmp(argv[1], "--changed") == 0) {
    if (!KeptAtFour()) return 1;
    AddressFlip flip;
    const int index = static_cast<int>(if_nametoindex("bv0a"));
    for (int i = 0; i < 20'000; ++i) {
      if (!flip.Flip(index)) return 1;
      Decide();
    }
    return 0;
  }
  // A command run in the sandbox at 4 interfaces with the copy settled, for
  // a profiler to look at a process's first call, with this program in
  // $BENCH: `--run 'strace -c $BENCH --first kept'`.
  if (argc == 3 && std::strcmp(argv[1], "--run") == 0) {
    if (!KeptAtFour()) return 1;
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return 1;
    self[n] = '\0';
    setenv("BENCH", self, 1);
    int status = std::system(argv[2]);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
  }

  // What libproxy and urllib are told, through their environment.
  setenv("http_proxy", "http://proxy.lan:3128", 1);
  setenv("no_proxy", "localhost,127.0.0.1,.lan", 1);
  Libproxy libproxy;
  const bool have_libproxy = libproxy.Load();
  const double python = PythonUrllib();

  const int sizes[3] = {4, 8, 32};
  Row floor{"full-walk floor (plain C)", {}, {}, ""};
  Row steady{"kept decision, steady", {}, {}, "<= 0.015x at 4, <= 0.003x at 32"};
  Row subnet{"interface-subnet host", {}, {}, "<= 0.03x at 4"};
  Row changed{"kept decision, right after a change", {}, {}, "<= 1.1x"};
  Row first_floor{"floor, first call of a process", {}, {}, ""};
  Row first{"kept decision, first call of a process", {}, {}, "<= 1.2x the floor's first"};
  Row threads{"kept decision, 8 threads, each", {}, {}, "<= 2x the single thread"};
  Row table_floor{"interface table floor (plain C)", {}, {}, ""};
  Row table{"GetInterfaceInfo", {}, {}, "<= 1.1x its floor"};
  Row read_floor{"floor of reading the cache copy", {}, {}, ""};
  Row record{"record load from the kept text", {}, {}, "<= 0.4x reading the cache copy"};
  Row listed{"kept, 100 exceptions, numeric host", {}, {}, "<= 1.5x steady"};
  Row by_name{"kept, 100 exceptions, a name held by name", {}, {}, "<= 1.5x steady, no resolve"};
  Row px{"libproxy 0.4, per call", {}, {}, "steady <= 0.2x this"};
  Row py{"Python urllib proxy_bypass, per call", {}, {}, ""};
  long steady_allocations = 0;

  for (int s = 0; s < 3; ++s) {
    const int n = sizes[s];
    if (!MakeInterfaces(n)) {
      std::fprintf(stderr, "could not make %d interfaces\n", n);
      return 1;
    }
    // The cache copy made, and settled long enough for its text to be kept.
    Decide();
    usleep(50000);
    Decide();

    auto [f, k] = Alternating(Floor, Decide, 200);
    floor.us[s] = f;
    steady.us[s] = k;
    // Against the floor measured beside it.
    auto [sf, sk] = Alternating(Floor, DecideSubnet, 200);
    subnet.us[s] = sk;
    subnet.ratio[s] = sk / sf;

    long before = g_allocations.load();
    for (int i = 0; i < 1000; ++i) Decide();
    steady_allocations = std::max(steady_allocations, g_allocations.load() - before);

    AddressFlip flip;
    const int index = static_cast<int>(if_nametoindex("bv0a"));
    std::vector<double> after;
    for (int k2 = 0; k2 < 41; ++k2) {
      if (!flip.Flip(index)) return 1;
      auto t0 = Clock::now();
      Decide();
      after.push_back(Micros(Clock::now() - t0));
    }
    changed.us[s] = Median(after);

    auto [ff, fk] = FirstCalls();
    first_floor.us[s] = ff;
    first.us[s] = fk;
    threads.us[s] = Threads(8, 2000);

    INTERFACE_INFO t[32];
    auto [tf, tl] = Alternating(
        [&] {
          std::memset(t, 0, sizeof t);
          floor_interface_table(t, 32);
        },
        [&] {
          std::memset(t, 0, sizeof t);
          GetInterfaceInfo(t, 32, INTERFACE_SELECT_LOGICAL);
        },
        100);
    table_floor.us[s] = tf;
    table.us[s] = tl;

    char buf[4096];
    auto [rf, rl] =
        Alternating([&] { floor_read_cache(buf, sizeof buf); },
                    [] { ZANTProxyInfoFree(ZANTProxyInfoInit(ZANT_PROXY_TYPE_HTTP)); }, 500);
    read_floor.us[s] = rf;
    record.us[s] = rl;

    // Against the floor of reading the cache copy, measured beside each:
    // a few system calls like the steady decision's, so steadier under load
    // than the full walk. The ratio is to the steady decision's own.
    auto read = [&] { floor_read_cache(buf, sizeof buf); };
    auto [ef, ek] = Alternating(read, Decide, 500);
    Configure(HundredExceptions());
    auto [lf, lk] = Alternating(read, Decide, 500);
    auto [nf, nk] = Alternating(read, DecideListed, 500);
    listed.us[s] = lk;
    listed.ratio[s] = (lk / lf) / (ek / ef);
    by_name.us[s] = nk;
    by_name.ratio[s] = (nk / nf) / (ek / ef);
    Configure(kConfig);

    px.us[s] = -1;
    if (have_libproxy) px.us[s] = Alternating([&] { libproxy.Call(); }, [] {}, 500).first;
    py.us[s] = python;

    for (Row* r : {&floor, &steady, &changed, &threads, &px, &py})
      r->ratio[s] = r->us[s] / floor.us[s];
    first_floor.ratio[s] = first_floor.us[s] / floor.us[s];
    first.ratio[s] = first.us[s] / first_floor.us[s];
    table_floor.ratio[s] = 1;
    table.ratio[s] = table.us[s] / table_floor.us[s];
    read_floor.ratio[s] = 1;
    record.ratio[s] = record.us[s] / read_floor.us[s];
  }

  Print({floor, steady, subnet, changed, first_floor, first, threads, listed, by_name, table_floor,
         table, read_floor, record, px, py},
        sizes);
  std::printf(
      "\n(first call: ratio to the floor's first call; GetInterfaceInfo: to its own "
      "floor; record load: to reading the cache copy; 100 exceptions: to the steady decision, each "
      "through the cache copy's floor measured beside it; the rest: to the full-walk floor)\n");
  std::printf("heap allocations in a steady decision for a numeric host: %ld (target 0)\n",
              steady_allocations);

  // Each target, met or not.
  struct Check {
    const char* what;
    bool met;
  } checks[] = {
      {"steady <= 0.015x the floor at 4 interfaces", steady.ratio[0] <= 0.015},
      {"steady <= 0.003x the floor at 32 interfaces", steady.ratio[2] <= 0.003},
      {"interface-subnet host <= 0.03x the floor at 4 interfaces", subnet.ratio[0] <= 0.03},
      {"steady <= 0.2x libproxy per call",
       have_libproxy && steady.us[0] <= 0.2 * px.us[0] && steady.us[2] <= 0.2 * px.us[2]},
      {"8 threads per call <= 2x the single thread", threads.us[0] <= 2 * steady.us[0] &&
                                                         threads.us[1] <= 2 * steady.us[1] &&
                                                         threads.us[2] <= 2 * steady.us[2]},
      {"right after a change <= 1.1x the floor",
       changed.ratio[0] <= 1.1 && changed.ratio[1] <= 1.1 && changed.ratio[2] <= 1.1},
      {"first call <= 1.2x the floor's first call",
       first.ratio[0] <= 1.2 && first.ratio[1] <= 1.2 && first.ratio[2] <= 1.2},
      {"no heap allocation in a steady numeric decision", steady_allocations == 0},
      {"100 exceptions, numeric host <= 1.5x steady",
       listed.ratio[0] <= 1.5 && listed.ratio[1] <= 1.5 && listed.ratio[2] <= 1.5},
      {"100 exceptions, a name held by name <= 1.5x steady (and never resolved)",
       by_name.ratio[0] <= 1.5 && by_name.ratio[1] <= 1.5 && by_name.ratio[2] <= 1.5},
      {"GetInterfaceInfo <= 1.1x its floor",
       table.ratio[0] <= 1.1 && table.ratio[1] <= 1.1 && table.ratio[2] <= 1.1},
      {"record load from kept text <= 0.4x reading the cache copy",
       record.ratio[0] <= 0.4 && record.ratio[1] <= 0.4 && record.ratio[2] <= 0.4},
  };
  int missed = 0;
  std::printf("\n");
  for (const Check& c : checks) {
    std::printf("%-6s %s\n", c.met ? "met" : "MISSED", c.what);
    missed += c.met ? 0 : 1;
  }
  return missed == 0 ? 0 : 2;
}
