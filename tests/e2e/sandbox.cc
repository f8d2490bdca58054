#include "sandbox.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace zantproxy::e2e {

namespace fs = std::filesystem;

void WriteFile(const std::string& path, const std::string& content, unsigned mode) {
  ::unlink(path.c_str());
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  ASSERT_EQ(::fchmod(fd, mode), 0);
  ::close(fd);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<missing>";
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool IsRegular(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool RemountEtc(bool read_only) {
  unsigned long flags = MS_REMOUNT | MS_BIND | (read_only ? MS_RDONLY : 0);
  return ::mount(nullptr, "/etc", nullptr, flags, nullptr) == 0;
}

void SandboxTest::SetUp() {
  if (!sandbox::Unavailable().empty()) GTEST_SKIP() << sandbox::Unavailable();
  std::error_code ec;
  for (const char* p : {kMaster, kMasterTemp, kMasterLock})
    fs::remove(p, ec);
  for (auto& e : fs::directory_iterator("/tmp", ec)) fs::remove_all(e.path(), ec);
  (void)sandbox::TakeSyslog();
}

}  // namespace zantproxy::e2e
