// zantproxy watch, run as a user would, against every way of changing the
// master.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sandbox.h"
#include "tool_program.h"

namespace zantproxy::e2e {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;

constexpr char kStart[] =
    "proxy_user=alice\nproxy_pwd=s3cret\nproxy_enabled=yes\nauth_enabled=yes\n"
    "http_host=192.0.2.7\nhttp_port=3128\nkeep=me\n";

// Generous: a line that is due comes within it even on a loaded machine.
constexpr auto kDue = std::chrono::seconds(30);

// Whether the process whose /proc/PID/syscall is at path is blocked in a
// poll or an epoll wait that has no timeout ("running" while it runs).
bool WaitsWithoutTimeout(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  if (!std::getline(in, line)) return false;
  long nr = -1;
  unsigned long long arg[4] = {};
  if (std::sscanf(line.c_str(), "%ld %llx %llx %llx %llx", &nr, &arg[0], &arg[1], &arg[2],
                  &arg[3]) != 5)
    return false;
#ifdef SYS_poll
  if (nr == SYS_poll) return static_cast<int>(arg[2]) == -1;
#endif
#ifdef SYS_epoll_wait
  if (nr == SYS_epoll_wait) return static_cast<int>(arg[3]) == -1;
#endif
  if (nr == SYS_epoll_pwait) return static_cast<int>(arg[3]) == -1;
  return nr == SYS_ppoll && arg[2] == 0;  // a null timespec
}

// A running watch, read line by line.
class Watcher {
 public:
  explicit Watcher(std::vector<std::string> args) : program_(ToolProgram(std::move(args))) {
    program_.CloseIn();
  }

  // Whether the watch has read the settings it starts from and waits for
  // a change: blocked in a wait without a timeout, which it enters only
  // after that read. Its watches alone are not enough: a change between
  // them and the read is where it starts, not a line.
  bool Ready() {
    auto end = std::chrono::steady_clock::now() + kDue;
    const std::string path = "/proc/" + std::to_string(program_.pid()) + "/syscall";
    while (std::chrono::steady_clock::now() < end) {
      if (WaitsWithoutTimeout(path)) return true;
      ::usleep(10'000);
    }
    return false;
  }

  // The next line printed, without its line feed; "<none>" when none came
  // in time or the output ended.
  std::string Line() {
    auto end = std::chrono::steady_clock::now() + kDue;
    for (;;) {
      if (size_t nl = pending_.find('\n'); nl != std::string::npos) {
        std::string line = pending_.substr(0, nl);
        pending_.erase(0, nl + 1);
        return line;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      pollfd p{program_.out(), POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return "<none>";
      char buf[4096];
      ssize_t n = ::read(program_.out(), buf, sizeof buf);
      if (n <= 0) return "<none>";
      pending_.append(buf, static_cast<size_t>(n));
    }
  }

  // Stops it with sig; its exit status, with what it printed after the
  // lines read and on stderr.
  int Stop(int sig, std::string& rest, std::string& err) {
    ::kill(program_.pid(), sig);
    int status = program_.Wait(kDue);
    rest = pending_ + ReadAll(program_.out());
    err = ReadAll(program_.err());
    return status;
  }

 private:
  static std::string ReadAll(int fd) {
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    return text;
  }
  testkit::RunningProgram program_;
  std::string pending_;
};

int RunTool(std::vector<std::string> args, const std::string& input = "") {
  testkit::Program p = ToolProgram(std::move(args));
  p.input = input;
  return testkit::RunProgram(p).status;
}

// A program of the system's, by its name; its exit status, with nothing on stderr.
int RunSystem(std::vector<std::string> argv) {
  testkit::ProgramResult r = testkit::RunProgram({.argv = std::move(argv)});
  EXPECT_EQ(r.err, "");
  return r.status;
}

// Before a hand edit: a master changed within the clock tick in which a
// reader last wrote its copy has the copy's change time, and the copy is
// then taken for current. A person's edit never comes that close to the
// read before it; a test's comes within a millisecond.
void AfterTheCopysTick() {
  if (::access(kCache, F_OK) == 0) LetSettle(kCache);
}

// As sed -i and editors that keep a backup write: a new file renamed over
// the master.
void RenameOver(const std::string& text) {
  AfterTheCopysTick();
  const std::string temp = std::string(kMaster) + ".edit";
  WriteFile(temp, text, 0600);
  ASSERT_EQ(::rename(temp.c_str(), kMaster), 0);
}

// As an editor that writes in place: the file truncated and written again.
void WriteInPlace(const std::string& text) {
  AfterTheCopysTick();
  int fd = ::open(kMaster, O_WRONLY | O_TRUNC | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(fd);
}

std::string With(std::string text, const std::string& from, const std::string& to) {
  size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

class Watch : public SandboxTest {
 protected:
  void SetUp() override {
    SandboxTest::SetUp();
    if (IsSkipped()) return;
    WriteFile(kMaster, kStart, 0600);
    ASSERT_EQ(RunTool({"status"}), 0);  // the copy made
  }
};

// One line for each save, each the change alone, however many replace the
// master; a write that changes nothing gives no line (the next line is the
// next change's); the password only as changed. Each step starts from the
// one before, so the first that fails ends the test.
TEST_F(Watch, ALineForEachSave) {
  Watcher w({"watch"});
  ASSERT_TRUE(w.Ready());

  ASSERT_EQ(RunTool({"set", "http-port=8080"}), 0);
  ASSERT_EQ(w.Line(), "-http-port=3128 +http-port=8080");

  // The same bytes again, and a new modification time: nothing to tell,
  // once the watch has read them (it opens the master to read, after the
  // writes, then prints what changed).
  int reads = ::inotify_init1(IN_CLOEXEC);
  ASSERT_GE(::inotify_add_watch(reads, kMaster, IN_CLOSE_NOWRITE), 0);
  WriteInPlace(With(kStart, "http_port=3128", "http_port=8080"));
  ::utimensat(AT_FDCWD, kMaster, nullptr, 0);
  pollfd read_seen{reads, POLLIN, 0};
  EXPECT_EQ(::poll(&read_seen, 1, static_cast<int>(kDue.count() * 1000)), 1);
  ::close(reads);
  ASSERT_EQ(RunTool({"set", "user=bob", "proxy=off"}), 0);
  ASSERT_EQ(w.Line(), "-proxy=on +proxy=off -user=alice +user=bob");

  for (int port = 9001; port <= 9006; ++port) {
    ASSERT_EQ(RunTool({"set", "http-port=" + std::to_string(port)}), 0);
    ASSERT_EQ(w.Line(), "-http-port=" + std::to_string(port == 9001 ? 8080 : port - 1) +
                            " +http-port=" + std::to_string(port));
  }

  ASSERT_EQ(RunTool({"set", "password"}, "n3w-pass\n"), 0);
  ASSERT_EQ(w.Line(), "(password changed)");

  ASSERT_EQ(RunTool({"set", "bypass-hosts=.corp.example,10.20.0.0/16"}), 0);
  ASSERT_EQ(w.Line(), "-bypass-hosts= +bypass-hosts=.corp.example,10.20.0.0/16");

  std::string rest, err;
  EXPECT_EQ(w.Stop(SIGTERM, rest, err), 0);
  EXPECT_EQ(rest, "");
  EXPECT_EQ(err, "");
}

// A hand edit of each kind, and a save from a mount namespace with a /tmp
// of its own, each show as the change alone; a problem that verify finds
// in the master is told on stderr once, though the saves after it keep it.
TEST_F(Watch, ALineForEachHandEditAndForeignSave) {
  Watcher w({"watch"});
  ASSERT_TRUE(w.Ready());

  AfterTheCopysTick();
  ASSERT_EQ(RunSystem({"sed", "-i", "s/^proxy_user=alice$/proxy_user=bob/", kMaster}), 0);
  ASSERT_EQ(w.Line(), "-user=alice +user=bob");
  std::string now = With(kStart, "proxy_user=alice", "proxy_user=bob");

  // A state seen on the way may show; the last line is the final one.
  WriteInPlace(now = With(now, "http_host=192.0.2.7", "http_host=192.0.2.99"));
  std::string line;
  for (int i = 0; i < 3 && line.find("+http-host=192.0.2.99") == std::string::npos; ++i)
    line = w.Line();
  ASSERT_THAT(line, HasSubstr("+http-host=192.0.2.99"));

  // The master replaced again and again.
  for (int port = 9001; port <= 9006; ++port) {
    const std::string was = std::to_string(port == 9001 ? 3128 : port - 1);
    std::string next = With(now, "http_port=" + was, "http_port=" + std::to_string(port));
    RenameOver(next);
    ASSERT_EQ(w.Line(), "-http-port=" + was + " +http-port=" + std::to_string(port));
    now = next;
  }

  // A copy that keeps an old modification time, with a switch that reads as off.
  const std::string old = "/tmp/old.conf";
  WriteFile(old, With(now, "proxy_enabled=yes", "proxy_enabled=nope"), 0600);
  timespec long_ago[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, old.c_str(), long_ago, 0), 0);
  AfterTheCopysTick();
  ASSERT_EQ(RunSystem({"cp", "-p", old, kMaster}), 0);
  ::unlink(old.c_str());
  ASSERT_EQ(w.Line(), "-proxy=on +proxy=off");

  const std::string tool = std::string(sandbox::kCarriedDir) + "/zantproxy";
  ASSERT_EQ(RunSystem({"unshare", "-m", "sh", "-c",
                       "mount -t tmpfs tmpfs /tmp && exec " + tool + " set http-host=192.0.2.50"}),
            0);
  ASSERT_EQ(w.Line(), "-http-host=192.0.2.99 +http-host=192.0.2.50");

  std::string rest, err;
  EXPECT_EQ(w.Stop(SIGTERM, rest, err), 0);
  EXPECT_EQ(rest, "");
  EXPECT_THAT(err, MatchesRegex("zantproxy: /etc/proxy.conf:[0-9]+: [^\n]*'nope'[^\n]*\n"));
}

// --json: one object a line, the settings before and after, the password
// as changed or unchanged and never its value.
TEST_F(Watch, JsonGivesBeforeAndAfterWithoutThePassword) {
  Watcher w({"watch", "--json"});
  ASSERT_TRUE(w.Ready());
  const std::string settings =
      R"("proxy":true,"per_type":false,"bypass":true,"auth":true,"password":true,)"
      R"("http_host":"192.0.2.7","http_port":"3128","https_host":"","https_port":"80",)"
      R"("bypass_hosts":[])";
  // clang-format off
  const std::string expected[] = {
      R"({"changed":true,"changes":["password"],)"
      R"("before":{"user":"alice",)" + settings + R"(},"after":{"user":"alice",)" + settings +
      R"(},"password":"changed"})",
      R"({"changed":true,"changes":["user"],)"
      R"("before":{"user":"alice",)" + settings + R"(},"after":{"user":"bob",)" + settings +
      R"(},"password":"unchanged"})",
  };
  // clang-format on
  // One change at a time: two saves in a row may well show as one change.
  ASSERT_EQ(RunTool({"set", "password"}, "n3w-pass\n"), 0);
  for (const std::string& e : expected) {
    if (&e != &expected[0]) {
      ASSERT_EQ(RunTool({"set", "user=bob"}), 0);
    }
    std::string line = w.Line();
    EXPECT_THAT(line, AllOf(Not(HasSubstr("s3cret")), Not(HasSubstr("n3w-pass"))));
    auto got = nlohmann::json::parse(line, nullptr, false);
    EXPECT_EQ(got, nlohmann::json::parse(e)) << line;
  }
  std::string rest, err;
  EXPECT_EQ(w.Stop(SIGINT, rest, err), 0);
  EXPECT_EQ(rest, "");
  EXPECT_EQ(err, "");
}

// A master that another file is mounted over, a write to that file where
// it lives, and an /etc that another directory is mounted over: each is
// what readers see, and the watch follows it. Each step starts from the
// one before.
TEST_F(Watch, FollowsWhatIsMountedOverTheMaster) {
  char dir[] = "/tmp/watch-mounts-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string file = std::string(dir) + "/proxy.conf";
  const std::string etc = std::string(dir) + "/etc";
  ASSERT_EQ(::mkdir(etc.c_str(), 0755), 0);
  Watcher w({"watch"});
  ASSERT_TRUE(w.Ready());

  AfterTheCopysTick();
  WriteFile(file, With(kStart, "http_port=3128", "http_port=4000"), 0600);
  ASSERT_EQ(::mount(file.c_str(), kMaster, nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
  EXPECT_EQ(w.Line(), "-http-port=3128 +http-port=4000");

  // In place: the mount holds that file, not what its name holds later.
  AfterTheCopysTick();
  {
    const std::string text = With(kStart, "http_port=3128", "http_port=4001");
    int fd = ::open(file.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
  }
  EXPECT_EQ(w.Line(), "-http-port=4000 +http-port=4001");

  AfterTheCopysTick();
  WriteFile(etc + "/proxy.conf", With(kStart, "http_port=3128", "http_port=4002"), 0600);
  ASSERT_EQ(::mount(etc.c_str(), "/etc", nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
  EXPECT_EQ(w.Line(), "-http-port=4001 +http-port=4002");

  AfterTheCopysTick();
  WriteFile(kMaster, With(kStart, "http_port=3128", "http_port=4003"), 0600);
  EXPECT_EQ(w.Line(), "-http-port=4002 +http-port=4003");

  std::string rest, err;
  EXPECT_EQ(w.Stop(SIGTERM, rest, err), 0);
  EXPECT_EQ(rest, "");
  EXPECT_EQ(err, "");
  EXPECT_EQ(::umount2("/etc", MNT_DETACH), 0);
  EXPECT_EQ(::umount2(kMaster, MNT_DETACH), 0);
}

}  // namespace
}  // namespace zantproxy::e2e
