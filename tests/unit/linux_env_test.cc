// The real Env's promise that calls a signal interrupts are retried, seen
// on the one that waits longest: the lock of a save. And what it tells of
// a file's ACL.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/env.h"

#if defined(__SANITIZE_THREAD__)
#define ZP_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZP_UNDER_TSAN 1
#endif
#endif

namespace zantproxy::core {
namespace {

std::atomic<int> g_signals{0};

void CountSignal(int) { g_signals.fetch_add(1); }

// The system call thread tid is blocked in, or -1 when it runs or the
// kernel does not say.
long BlockedIn(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
  std::string first;
  if (!(in >> first) || first == "running") return -1;
  return std::strtol(first.c_str(), nullptr, 10);
}

TEST(LinuxEnv, FlockInterruptedBySignalIsRetried) {
#ifdef ZP_UNDER_TSAN
  GTEST_SKIP() << "ThreadSanitizer runs signal handlers only at its own points, never inside flock";
#endif
  const char* dir = std::getenv("TMPDIR");
  std::string name =
      std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/zantproxy-flock.XXXXXX";
  int holder = ::mkostemp(name.data(), O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ::unlink(name.c_str());
  // A second open file description of the same file: its lock conflicts.
  int waiter = ::open(("/proc/self/fd/" + std::to_string(holder)).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(waiter, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);

  // No SA_RESTART: the kernel returns EINTR rather than restarting.
  struct sigaction sa {};
  sa.sa_handler = CountSignal;
  struct sigaction old {};
  ASSERT_EQ(::sigaction(SIGUSR1, &sa, &old), 0);
  g_signals = 0;

  const pid_t me = static_cast<pid_t>(::syscall(SYS_gettid));
  if (!std::ifstream("/proc/self/task/" + std::to_string(me) + "/syscall")) {
    GTEST_SKIP() << "the kernel does not show which call a thread waits in";
  }
  const pthread_t self = ::pthread_self();
  std::thread interrupter([&] {
    // Once we wait for the lock, interrupt the wait; once the handler has
    // run, let the lock go.
    while (BlockedIn(me) != SYS_flock) std::this_thread::yield();
    ::pthread_kill(self, SIGUSR1);
    while (g_signals.load() == 0) std::this_thread::yield();
    ::flock(holder, LOCK_UN);
  });
  Status st = Env::Default().Flock(waiter, LOCK_EX);
  interrupter.join();
  ::sigaction(SIGUSR1, &old, nullptr);
  EXPECT_TRUE(st.ok()) << "errno " << st.error();
  EXPECT_EQ(g_signals.load(), 1);
  ::close(waiter);
  ::close(holder);
}

// An access ACL is told from a file with none, and a file with none leaves
// errno as it was: no answer is a failure, whatever the caller reads then.
TEST(LinuxEnv, HasAccessAclTellsAFileWithOneFromAFileWithNone) {
  const char* dir = std::getenv("TMPDIR");
  std::string name =
      std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/zantproxy-acl.XXXXXX";
  int fd = ::mkostemp(name.data(), O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ::unlink(name.c_str());
  ASSERT_EQ(::fchmod(fd, 0644), 0);

  errno = ERANGE;
  auto none = Env::Default().HasAccessAcl(fd);
  EXPECT_EQ(errno, ERANGE);
  ASSERT_TRUE(none.ok()) << std::strerror(none.error());
  EXPECT_FALSE(*none);

  // Owner rw, user 4242 nothing, group r, mask r, others r: the bits 0644
  // (tag and permissions in the low and high half of a little-endian word).
  const uint32_t acl[] = {2,   0x00060001, ~0u, 0x00000002, 4242, 0x00040004,
                          ~0u, 0x00040010, ~0u, 0x00040020, ~0u};
  if (::fsetxattr(fd, "system.posix_acl_access", acl, sizeof acl, 0) != 0) {
    int err = errno;
    ::close(fd);
    GTEST_SKIP() << "no ACL on " << name << ": " << std::strerror(err);
  }
  auto one = Env::Default().HasAccessAcl(fd);
  ::close(fd);
  ASSERT_TRUE(one.ok()) << std::strerror(one.error());
  EXPECT_TRUE(*one);
}

}  // namespace
}  // namespace zantproxy::core
