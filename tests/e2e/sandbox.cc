#include "sandbox.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>

namespace zantproxy::e2e {

namespace fs = std::filesystem;

std::string ReadFile(const std::string& path) {
  return testkit::ReadFile(path).value_or("<missing>");
}

std::string AptHelperPath() {
  return (fs::path(sandbox::kCarriedDir) / ZANTPROXY_APT_HELPER_FROM_BIN).lexically_normal();
}

bool IsRegular(const std::string& path) { return S_ISREG(testkit::FileModeOf(path)); }

void LetSettle(const char* path) {
  struct stat st {};
  ASSERT_EQ(::stat(path, &st), 0) << path;
  const bool whole_seconds = st.st_mtim.tv_nsec == 0 && st.st_ctim.tv_nsec == 0;
  const long long settle = whole_seconds ? 2'100'000'000LL : 100'000'000LL;
  auto ns = [](const timespec& t) { return t.tv_sec * 1'000'000'000LL + t.tv_nsec; };
  const long long changed = std::max(ns(st.st_mtim), ns(st.st_ctim));
  for (;;) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    if (ns(now) - changed > settle) return;
    ::usleep(5000);
  }
}

bool RemountEtc(bool read_only) {
  unsigned long flags = MS_REMOUNT | MS_BIND | (read_only ? MS_RDONLY : 0);
  return ::mount(nullptr, "/etc", nullptr, flags, nullptr) == 0;
}

void SandboxTest::SetUp() {
  if (!sandbox::Unavailable().empty()) GTEST_SKIP() << sandbox::Unavailable();
  std::error_code ec;
  for (const char* p : {kMaster, kMasterTemp, kMasterLock}) fs::remove(p, ec);
  for (auto& e : fs::directory_iterator("/tmp", ec)) fs::remove_all(e.path(), ec);
  (void)sandbox::TakeSyslog();
}

int NumberBetween(const std::string& text, const std::string& prefix, const std::string& suffix) {
  if (text.size() <= prefix.size() + suffix.size() || text.compare(0, prefix.size(), prefix) != 0 ||
      text.compare(text.size() - suffix.size(), suffix.size(), suffix) != 0)
    return -1;
  std::string digits = text.substr(prefix.size(), text.size() - prefix.size() - suffix.size());
  if (digits.find_first_not_of("0123456789") != std::string::npos) return -1;
  return std::stoi(digits);
}

}  // namespace zantproxy::e2e
