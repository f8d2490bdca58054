// A settings save against the floor of its durable steps done by hand in
// the same run: the new master written to a temporary file, fsync, rename,
// fsync of the directory, then the cache copy written the same way (with its
// fsync, as the library writes it). Both run in a temporary directory
// ($TMPDIR, else /var/tmp, which is disk-backed on most systems; on a tmpfs
// the fsyncs cost nothing and the ratio counts system calls instead). The
// "ratio" counter of BM_SaveOverFloor is save time over floor time.
#include <fcntl.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include <benchmark/benchmark.h>

#include "conf/paths.h"
#include "platform/env.h"
#include "real_files.h"
#include "record/proxy_setting_apply.h"
#include "rooted_env.h"

namespace zantproxy::core {
namespace {

namespace fs = std::filesystem;

// A configuration as an appliance holds it: the ten owned keys and twenty
// lines of other programs.
std::string Configuration() {
  std::string text =
      "proxy_user=operator\nproxy_pwd=correct horse battery staple\nproxy_enabled=yes\n"
      "adv_enabled=yes\nbypass_enabled=yes\nauth_enabled=yes\n"
      "http_host=proxy.corp.example\nhttp_port=3128\nhttps_host=proxy.corp.example\n"
      "https_port=3129\n";
  for (int i = 0; i < 20; ++i)
    text += "vendor_setting_" + std::to_string(i) + "=some value of moderate length " +
            std::to_string(i) + "\n";
  return text;
}

void WriteAllOrDie(int fd, const std::string& data) {
  if (::write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size()))
    throw std::runtime_error("write failed");
}

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

class Bench {
 public:
  Bench() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base != nullptr && *base != '\0' ? base : "/var/tmp") +
                       "/zantproxy-bench.XXXXXX";
    Check(::mkdtemp(tmpl.data()) != nullptr, "mkdtemp failed");
    dir_ = tmpl;
    for (const char* sub : {"/save/etc", "/save/tmp", "/floor/etc", "/floor/tmp"})
      fs::create_directories(dir_ + sub);
    env_.emplace(Env::Default(), dir_ + "/save");
    content_ = Configuration();
    for (const char* root : {"/save", "/floor"})
      testkit::WriteFile(dir_ + root + paths::kMaster, content_, 0600);
    struct statfs sfs {};
    char type[32];
    std::snprintf(type, sizeof type, "0x%lx",
                  ::statfs(dir_.c_str(), &sfs) == 0 ? static_cast<unsigned long>(sfs.f_type) : 0);
    benchmark::AddCustomContext("bench_dir", dir_);
    benchmark::AddCustomContext("bench_dir_fs_magic", type);
  }
  ~Bench() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  void Save() {
    ProxySwitches on;
    on.proxy_enabled = on.adv_enabled = on.bypass_enabled = on.auth_enabled = 1;
    Check(ApplyProxySetting(*env_, on, "operator", "correct horse battery staple").ok(),
          "save failed");
  }

  void Floor() {
    const std::string root = dir_ + "/floor", etc = root + paths::kEtcDir;
    const std::string temp = root + paths::kMasterTemp, master = root + paths::kMaster;
    const std::string cache = root + paths::kCache, cache_temp = cache + ".tmp";
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    Check(fd >= 0, "open");
    WriteAllOrDie(fd, content_);
    Check(::fsync(fd) == 0 && ::close(fd) == 0, "fsync");
    Check(::rename(temp.c_str(), master.c_str()) == 0, "rename");
    int dir = ::open(etc.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    Check(dir >= 0 && ::fsync(dir) == 0 && ::close(dir) == 0, "fsync dir");
    fd = ::open(cache_temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    Check(fd >= 0, "open cache");
    WriteAllOrDie(fd, content_);
    Check(::fsync(fd) == 0 && ::close(fd) == 0, "fsync cache");
    Check(::rename(cache_temp.c_str(), cache.c_str()) == 0, "rename cache");
  }

 private:
  std::string dir_;
  std::optional<testing::RootedEnv> env_;
  std::string content_;
};

Bench& TheBench() {
  static Bench bench;
  return bench;
}

void BM_SettingsSave(benchmark::State& state) {
  Bench& b = TheBench();
  for (auto _ : state) b.Save();
}
BENCHMARK(BM_SettingsSave)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_Floor(benchmark::State& state) {
  Bench& b = TheBench();
  for (auto _ : state) b.Floor();
}
BENCHMARK(BM_Floor)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Both in each iteration, in alternating order, so that drift in the disk's
// speed falls on both alike.
void BM_SaveOverFloor(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  Bench& b = TheBench();
  Clock::duration save{}, floor{};
  bool save_first = true;
  for (auto _ : state) {
    for (int step = 0; step < 2; ++step) {
      bool run_save = (step == 0) == save_first;
      auto start = Clock::now();
      run_save ? b.Save() : b.Floor();
      (run_save ? save : floor) += Clock::now() - start;
    }
    save_first = !save_first;
  }
  auto us = [&](Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count() /
           static_cast<double>(state.iterations());
  };
  state.counters["save_us"] = us(save);
  state.counters["floor_us"] = us(floor);
  state.counters["ratio"] = us(save) / us(floor);
}
BENCHMARK(BM_SaveOverFloor)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(3.0);

}  // namespace
}  // namespace zantproxy::core

BENCHMARK_MAIN();
