// ZANTProxyIsNeedProxy for a numeric public host, the whole path (the
// configuration, the resolver, the interface walk), against a plain-C floor
// that makes the same system calls, alternating in one run. Runs inside the
// sandbox: its own network namespace with veth devices made here, its own
// /etc and /tmp.
//
// Reported per decision: lib_us and floor_us, their ratio, and the heap
// allocations of each (malloc, calloc, realloc and friends, the resolver's
// own included).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <net/if.h>
#include <netdb.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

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

// ---- The floor: the same system calls, in plain C -------------------------

struct FloorEntry {
  short flags;
  struct in_addr addr, mask;
  int has_addr, has_mask;
};

int FloorSwitchOn(const char* text, const char* key) {
  const char* p = strstr(text, key);
  return p != NULL && strncasecmp(p + strlen(key), "yes", 3) == 0;
}

int FloorDecision(const char* host) {
  // The configuration, read as the library reads its cache copy.
  char conf[4096];
  size_t len = 0;
  int fd = open("/tmp/zantproxy.conf", O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  fstat(fd, &st);
  fstat(fd, &st);
  for (;;) {
    ssize_t n = read(fd, conf + len, (size_t)st.st_size + 1 - len);
    if (n <= 0) break;
    len += (size_t)n;
  }
  close(fd);
  conf[len] = '\0';
  if (!FloorSwitchOn(conf, "proxy_enabled=")) return 0;
  if (!FloorSwitchOn(conf, "bypass_enabled=")) return 1;

  struct addrinfo hints;
  memset(&hints, 0, sizeof hints);
  hints.ai_flags = AI_PASSIVE;
  hints.ai_socktype = SOCK_DGRAM;
  struct addrinfo* res = NULL;
  if (getaddrinfo(host, NULL, &hints, &res) != 0) return -1;

  if (stat("/sys/module/8021q", &st) == 0 || errno != ENOENT) {
    freeaddrinfo(res);
    return -1;
  }
  char file[16384];
  len = 0;
  fd = open("/proc/net/dev", O_RDONLY | O_CLOEXEC);
  for (;;) {
    ssize_t n = read(fd, file + len, 4096);
    if (n <= 0) break;
    len += (size_t)n;
  }
  file[len] = '\0';
  int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  struct FloorEntry entries[64];
  int count = 0;
  char* line = strchr(file, '\n');
  line = line ? strchr(line + 1, '\n') : NULL;
  while (line != NULL && *++line != '\0' && count < 64) {
    char* colon = strchr(line, ':');
    char* end = strchr(line, '\n');
    if (colon == NULL) break;
    *colon = '\0';
    while (*line == ' ') ++line;
    struct ifreq ifr;
    memset(&ifr, 0, sizeof ifr);
    strncpy(ifr.ifr_name, line, IFNAMSIZ - 1);
    line = end;
    if (ioctl(sock, SIOCGIFFLAGS, &ifr) != 0) continue;
    short flags = ifr.ifr_flags;
    if (!(flags & IFF_UP) || (flags & (IFF_LOOPBACK | IFF_POINTOPOINT | IFF_SLAVE))) continue;
    char path[512];
    snprintf(path, sizeof path, "/sys/class/net/%s/brport", ifr.ifr_name);
    if (access(path, R_OK) == 0) continue;
    struct FloorEntry* e = &entries[count++];
    e->flags = flags;
    ioctl(sock, SIOCGIFHWADDR, &ifr);
    e->has_addr = ioctl(sock, SIOCGIFADDR, &ifr) == 0;
    e->addr = ((struct sockaddr_in*)&ifr.ifr_addr)->sin_addr;
    e->has_mask = ioctl(sock, SIOCGIFNETMASK, &ifr) == 0;
    e->mask = ((struct sockaddr_in*)&ifr.ifr_netmask)->sin_addr;
  }
  close(sock);
  close(fd);

  int result = 1;
  for (struct addrinfo* ai = res; ai != NULL && result == 1; ai = ai->ai_next) {
    if (ai->ai_family != AF_INET) continue;
    uint32_t a = ntohl(((struct sockaddr_in*)ai->ai_addr)->sin_addr.s_addr);
    if ((a >> 24) == 10 || (a >> 24) == 127 || (a >> 16) == 0xa9fe || (a >> 20) == 0xac1 ||
        (a >> 16) == 0xc0a8) {
      result = 0;
      break;
    }
    for (int i = 0; i < count; ++i) {
      const struct FloorEntry* e = &entries[i];
      if (!(e->flags & IFF_UP) || !(e->flags & IFF_RUNNING) || !e->has_addr || !e->has_mask)
        continue;
      if (((htonl(a) ^ e->addr.s_addr) & e->mask.s_addr) == 0) result = 0;
    }
  }
  freeaddrinfo(res);
  return result;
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
  for (int i = 0; i < n / 2; ++i) {
    std::string a = "bv" + std::to_string(i) + "a", b = "bv" + std::to_string(i) + "b";
    batch += "link add " + a + " type veth peer name " + b + "\n";
    batch += "addr add 198.18." + std::to_string(2 * i) + ".1/24 dev " + a + "\n";
    batch += "addr add 198.18." + std::to_string(2 * i + 1) + ".1/24 dev " + b + "\n";
    batch += "link set " + a + " up\nlink set " + b + " up\n";
  }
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

long AllocationsOf(int (*decide)(const char*), const char* arg) {
  long before = g_allocations.load();
  benchmark::DoNotOptimize(decide(arg));
  return g_allocations.load() - before;
}

void BM_IsNeedProxy(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  if (!MakeInterfaces(n)) {
    state.SkipWithError("could not make the interfaces");
    return;
  }
  if (ZANTProxyIsNeedProxy(kUrl) != 1 || FloorDecision(kHost) != 1) {
    state.SkipWithError("the decisions disagree with the expected 1");
    return;
  }
  const long lib_allocs = AllocationsOf(ZANTProxyIsNeedProxy, kUrl);
  const long floor_allocs = AllocationsOf(FloorDecision, kHost);

  using Clock = std::chrono::steady_clock;
  Clock::duration lib{}, floor{};
  for (auto _ : state) {
    auto t0 = Clock::now();
    benchmark::DoNotOptimize(ZANTProxyIsNeedProxy(kUrl));
    auto t1 = Clock::now();
    benchmark::DoNotOptimize(FloorDecision(kHost));
    auto t2 = Clock::now();
    lib += t1 - t0;
    floor += t2 - t1;
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  const double iters = static_cast<double>(state.iterations());
  const double lib_us = std::chrono::duration<double, std::micro>(lib).count() / iters;
  const double floor_us = std::chrono::duration<double, std::micro>(floor).count() / iters;
  state.counters["interfaces"] = n;
  state.counters["lib_us"] = lib_us;
  state.counters["floor_us"] = floor_us;
  state.counters["ratio"] = lib_us / floor_us;
  state.counters["allocs"] = static_cast<double>(lib_allocs);
  state.counters["floor_allocs"] = static_cast<double>(floor_allocs);
}
BENCHMARK(BM_IsNeedProxy)
    ->Arg(4)
    ->Arg(8)
    ->Arg(16)
    ->Arg(32)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::string why = zantproxy::sandbox::Enter();
  if (!why.empty()) {
    std::fprintf(stderr, "decision_bench needs the sandbox: %s\n", why.c_str());
    return 1;
  }
  std::ofstream("/etc/proxy.conf")
      << "proxy_enabled=yes\nbypass_enabled=yes\nhttp_host=proxy.lan\nhttp_port=3128\n";
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
