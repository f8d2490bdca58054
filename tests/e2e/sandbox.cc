/*
 * Gives the end-to-end tests their tools for the sandbox's real paths: reading files and modes,
 * waiting until timestamps are old enough, filling or remounting /etc, and recording inotify
 * events. SandboxTest::SetUp clears what an earlier test left, so it has to run before a test
 * plants its own files. FullEtc and DirectoryEvents hold their resource while they live, and their
 * constructors report failure only through full() and ok(), so check those before relying on the
 * object.
 */
#include "sandbox.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "zantproxy.h"

namespace zantproxy::e2e {

namespace fs = std::filesystem;

std::string ReadFile(const std::string& path) {
  return testkit::ReadFile(path).value_or("<missing>");
}

std::string AptHelperPath() {
  return (fs::path(sandbox::kCarriedDir) / ZANTPROXY_APT_HELPER_FROM_BIN).lexically_normal();
}

bool IsRegular(const std::string& path) { return S_ISREG(testkit::FileModeOf(path)); }

std::string Owned(const char* path) {
  struct stat st {};
  if (::lstat(path, &st) != 0) return std::strerror(errno);
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", st.st_mode & 07777);
  return std::string(mode) + " " + std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid);
}

void LetSettle(const char* path) {
  struct stat st {};
  ASSERT_EQ(::stat(path, &st), 0) << path;
  const bool whole_seconds = st.st_mtim.tv_nsec == 0 && st.st_ctim.tv_nsec == 0;
  // When both times read 10.000000000 s the wait lasts until past 12.1 s; a last change at 10.3 s
  // is waited out until past 10.4 s.
  const long long settle = whole_seconds ? 2'100'000'000LL : 100'000'000LL;
  auto ns = [](const timespec& t) { return t.tv_sec * 1'000'000'000LL + t.tv_nsec; };
  // The later of the two counts, since a chmod or chown moves ctime and leaves mtime alone.
  const long long changed = std::max(ns(st.st_mtim), ns(st.st_ctim));
  for (;;) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    if (ns(now) - changed > settle) return;
    ::usleep(5000);
  }
}

void LetTheCopySettle() {
  LetSettle(kMaster);
  ASSERT_EQ(ConfCacheUpdate(), ZANT_PROXY_ERR_NONE);
  LetSettle(kCache);
}

bool RemountEtc(bool read_only) {
  // MS_BIND together with MS_REMOUNT changes the flags of this mount point alone, not those of the
  // filesystem behind it.
  unsigned long flags = MS_REMOUNT | MS_BIND | (read_only ? MS_RDONLY : 0);
  return ::mount(nullptr, "/etc", nullptr, flags, nullptr) == 0;
}

namespace {
constexpr char kFiller[] = "/etc/zz-filler";
}  // namespace

FullEtc::FullEtc() {
  int fd = ::open(kFiller, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  std::string chunk(1 << 20, 'f');
  int err = 0;
  // Halving down to one byte uses up space that a larger write no longer fits into. A one-byte
  // write cannot be partial, so the errno kept last comes from a real failure.
  for (size_t size = chunk.size(); size > 0; size /= 2) {
    while (::write(fd, chunk.data(), size) == static_cast<ssize_t>(size)) {
    }
    err = errno;
  }
  ::close(fd);
  full_ = err == ENOSPC;
}

FullEtc::~FullEtc() { ::unlink(kFiller); }

DirectoryEvents::DirectoryEvents(const char* dir) {
  fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ >= 0)
    watch_ =
        ::inotify_add_watch(fd_, dir, IN_CREATE | IN_MOVED_TO | IN_MODIFY | IN_ATTRIB | IN_DELETE);
}

DirectoryEvents::~DirectoryEvents() {
  if (fd_ >= 0) ::close(fd_);
}

std::vector<std::pair<uint32_t, std::string>> DirectoryEvents::Take() {
  std::vector<std::pair<uint32_t, std::string>> out;
  alignas(inotify_event) char buf[8192];
  ssize_t n;
  while (fd_ >= 0 && (n = ::read(fd_, buf, sizeof buf)) > 0) {
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
      out.emplace_back(e->mask, e->len > 0 ? std::string(e->name) : std::string());
      // len covers the name and its padding, so this step lands on the next record; one read can
      // return several.
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
  }
  return out;
}

int DirectoryEvents::RenamesTo(const std::string& name) {
  int renames = 0;
  for (const auto& [mask, n] : Take()) renames += (mask & IN_MOVED_TO) != 0 && n == name;
  return renames;
}

void SandboxTest::SetUp() {
  if (!sandbox::Unavailable().empty()) GTEST_SKIP() << sandbox::Unavailable();
  std::error_code ec;
  for (const char* p : {kMaster, kMasterTemp, kMasterLock}) fs::remove(p, ec);
  for (auto& e : fs::directory_iterator("/tmp", ec)) fs::remove_all(e.path(), ec);
  (void)sandbox::TakeSyslog();
}

int NumberBetween(const std::string& text, const std::string& prefix, const std::string& suffix) {
  // At least one digit must be left: "user" with the prefix "user" gives -1, "http7.example" cut
  // at both ends gives 7.
  if (text.size() <= prefix.size() + suffix.size() || text.compare(0, prefix.size(), prefix) != 0 ||
      text.compare(text.size() - suffix.size(), suffix.size(), suffix) != 0)
    return -1;
  std::string digits = text.substr(prefix.size(), text.size() - prefix.size() - suffix.size());
  if (digits.find_first_not_of("0123456789") != std::string::npos) return -1;
  return std::stoi(digits);
}

}  // namespace zantproxy::e2e
