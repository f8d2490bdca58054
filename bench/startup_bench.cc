// The tool's start-up against a plain C program that makes the same library
// calls (bench/startup_floor.c): each process timed from spawn to reap, the
// two started in turn, printed as medians with their ratio and the target.
//
// Runs inside the sandbox (its own network namespace, /etc and /tmp), where
// it writes the configuration both programs read. Needs root; bench/run
// startup builds and runs it.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "sandbox_setup.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

const std::string kCarried = zantproxy::sandbox::kCarriedDir;

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Microseconds from spawn to reap, or a negative value when the program
// could not be started or did not exit 0.
double Run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  auto t0 = Clock::now();
  pid_t pid = -1;
  int err = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  auto t1 = Clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return std::chrono::duration<double, std::micro>(t1 - t0).count();
}

struct Row {
  std::string name;
  double floor_us;
  double tool_us;
};

// The two programs started in turn, so that whatever else the machine does
// weighs on both alike.
bool Measure(const std::string& name, const std::vector<std::string>& command, int rounds,
             std::vector<Row>& rows) {
  std::vector<std::string> floor = {kCarried + "/zantproxy_startup_floor"};
  std::vector<std::string> tool = {kCarried + "/zantproxy"};
  floor.insert(floor.end(), command.begin(), command.end());
  tool.insert(tool.end(), command.begin(), command.end());
  std::vector<double> f, t;
  for (int i = -5; i < rounds; ++i) {
    double a = Run(floor), b = Run(tool);
    if (a < 0 || b < 0) {
      std::fprintf(stderr, "%s: a program failed\n", name.c_str());
      return false;
    }
    if (i < 0) continue;
    f.push_back(a);
    t.push_back(b);
  }
  rows.push_back({name, Median(f), Median(t)});
  return true;
}

}  // namespace

// startup_bench [RUNS [TOOL]]: TOOL, another build of the tool (named
// zantproxy) to measure in place of this one, such as an older one.
int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
  std::string tool = argc > 2 ? argv[2] : ZANTPROXY_TOOL;
  std::string why = zantproxy::sandbox::Enter({tool, ZANTPROXY_LIBRARY, ZANTPROXY_STARTUP_FLOOR});
  if (!why.empty()) {
    std::fprintf(stderr, "startup_bench needs the sandbox: %s\n", why.c_str());
    return 1;
  }
  // Both programs find the carried library first, through the same search.
  setenv("LD_LIBRARY_PATH", kCarried.c_str(), 1);
  std::ofstream("/etc/proxy.conf") << "proxy_enabled=yes\nbypass_enabled=yes\nauth_enabled=yes\n"
                                      "proxy_user=u\nproxy_password=p\n"
                                      "http_host=192.0.2.7\nhttp_port=3128\n";

  std::vector<Row> rows;
  if (!Measure("check http://198.51.100.1/", {"check", "http://198.51.100.1/"}, rounds, rows) ||
      !Measure("check http://10.1.2.3/", {"check", "http://10.1.2.3/"}, rounds, rows) ||
      !Measure("env", {"env"}, rounds, rows))
    return 1;

  constexpr double kTarget = 1.3;
  std::printf("\n%-30s | %12s | %12s | %7s | target\n", "spawn to reap (median)", "plain C",
              "zantproxy", "ratio");
  std::printf("%s\n", std::string(30 + 3 * 15 + 10 + 12, '-').c_str());
  bool met = true;
  for (const Row& r : rows) {
    double ratio = r.tool_us / r.floor_us;
    met = met && ratio <= kTarget;
    std::printf("%-30s | %9.0f us | %9.0f us | %6.3fx | <= %.1fx\n", r.name.c_str(), r.floor_us,
                r.tool_us, ratio, kTarget);
  }
  std::printf("\n(%d runs of each, the two started in turn)\n", rounds);
  return met ? 0 : 2;
}
