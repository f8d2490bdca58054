// Readers follow the master: a change made by any means, anywhere, reaches
// a reader at its next call, also one that has a /tmp of its own (a
// service with PrivateTmp=yes, a container sharing /etc).
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "forked.h"
#include "program.h"
#include "sandbox.h"
#include "zantproxy.h"

namespace zantproxy::e2e {
namespace {

std::string Addr() {
  char buf[64] = "";
  int got = ZANTProxyGetAddr(ZANT_PROXY_TYPE_HTTP, buf, sizeof buf);
  return got >= 0 ? std::string(buf) : "error " + std::to_string(got);
}

// A pipe each way between the test and a reader it forked.
class Channel {
 public:
  Channel() {
    if (::pipe2(to_child_, O_CLOEXEC) != 0 || ::pipe2(to_parent_, O_CLOEXEC) != 0)
      to_child_[0] = -1;
  }
  ~Channel() {
    for (int fd : {to_child_[0], to_child_[1], to_parent_[0], to_parent_[1]})
      if (fd >= 0) ::close(fd);
  }
  bool ok() const { return to_child_[0] >= 0; }
  // In the child, first: closes the test's ends.
  void InChild() {
    for (int* fd : {&to_child_[1], &to_parent_[0]}) ::close(std::exchange(*fd, -1));
  }
  // In the child: what the test sends, one line; empty once it is gone.
  std::string Receive() { return Line(to_child_[0]); }
  void Answer(const std::string& line) { Send(to_parent_[1], line); }
  // In the test.
  std::string Ask(const std::string& line) {
    Send(to_child_[1], line);
    return Line(to_parent_[0]);
  }
  // In the test: no more questions, so that the child ends.
  void Done() {
    if (to_child_[1] >= 0) ::close(std::exchange(to_child_[1], -1));
  }

 private:
  static void Send(int fd, const std::string& line) {
    std::string all = line + "\n";
    (void)!::write(fd, all.data(), all.size());
  }
  static std::string Line(int fd) {
    std::string line;
    char c;
    while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }
  int to_child_[2] = {-1, -1};
  int to_parent_[2] = {-1, -1};
};

// Renames a file with text over the master, as sed -i and templates do.
void RenameOver(const std::string& text, bool old_mtime) {
  const std::string temp = std::string(kMaster) + ".new";
  WriteFile(temp, text, 0644);
  if (old_mtime) {
    timespec times[2] = {{0, UTIME_OMIT}, {1'000'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, temp.c_str(), times, 0), 0);
  }
  ASSERT_EQ(::rename(temp.c_str(), kMaster), 0);
}

class Follow : public SandboxTest {};

// The reader is a long-lived process in a mount namespace of its own with
// a tmpfs /tmp; every change is made outside it, one way per row, after
// the reader has kept what it read.
TEST_F(Follow, AReaderWithItsOwnTmpFollowsEveryChangeOfTheMaster) {
  using Change = std::function<void(int port)>;
  auto text = [](int port) {
    return "proxy_enabled=yes\nhttp_host=192.0.2.7\nhttp_port=" + std::to_string(port) + "\n";
  };
  const struct {
    const char* name;
    Change change;
  } cases[] = {
      {"a save through the library",
       [](int port) {
         ZANT_PROXY_INFO* info = ZANTProxyInfoInit(ZANT_PROXY_TYPE_HTTP);
         ASSERT_NE(info, nullptr);
         ASSERT_EQ(ZANTProxyInfoAttrSet(info, ZANT_PROXY_INFO_PORT, std::to_string(port).c_str()),
                   0);
         ASSERT_EQ(ZANTProxyInfoApply(ZANT_PROXY_TYPE_HTTP, info), 0);
         ZANTProxyInfoFree(info);
       }},
      {"sed -i",
       [](int port) {
         const std::string expr = "s/^http_port=.*/http_port=" + std::to_string(port) + "/";
         ASSERT_EQ(testkit::RunProgram({.argv = {"sed", "-i", expr, kMaster}}).status, 0);
       }},
      {"a file renamed over it", [&](int port) { RenameOver(text(port), false); }},
      {"cp -p of a file with an old modification time",
       [&](int port) {
         const std::string from = "/run/follow-cp-source";
         WriteFile(from, text(port), 0644);
         timespec times[2] = {{0, UTIME_OMIT}, {1'000'000'000, 0}};
         ASSERT_EQ(::utimensat(AT_FDCWD, from.c_str(), times, 0), 0);
         ASSERT_EQ(testkit::RunProgram({.argv = {"cp", "-p", from, kMaster}}).status, 0);
         ::unlink(from.c_str());
       }},
      {"written in place",
       [&](int port) {
         int fd = ::open(kMaster, O_WRONLY | O_TRUNC | O_CLOEXEC);
         ASSERT_GE(fd, 0);
         const std::string t = text(port);
         ASSERT_EQ(::write(fd, t.data(), t.size()), static_cast<ssize_t>(t.size()));
         ::close(fd);
       }},
      {"removed and made anew",
       [&](int port) {
         ASSERT_EQ(::unlink(kMaster), 0);
         WriteFile(kMaster, text(port), 0644);
       }},
  };
  WriteFile(kMaster, text(3000), 0644);
  Channel channel;
  ASSERT_TRUE(channel.ok());
  testkit::Forked reader([&]() -> std::string {
    channel.InChild();
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") != 0) {
      channel.Answer(std::string("no mount: ") + std::strerror(errno));
      return "";
    }
    for (std::string asked; !(asked = channel.Receive()).empty();) {
      std::string a = Addr();
      // A second call takes what the first kept.
      std::string b = Addr();
      channel.Answer(a == b ? a : a + " then " + b);
    }
    return "";
  });
  // Before the reader is waited for, whatever way the test ends.
  struct Ending {
    Channel& channel;
    ~Ending() { channel.Done(); }
  } ending{channel};
  ASSERT_EQ(channel.Ask("read"), "192.0.2.7:3000");
  int port = 3000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LetSettle(kMaster);
    c.change(++port);
    EXPECT_EQ(channel.Ask("read"), "192.0.2.7:" + std::to_string(port));
    // The copy outside, which nobody there has read since, follows too.
    EXPECT_EQ(Addr(), "192.0.2.7:" + std::to_string(port));
  }
  channel.Done();
  EXPECT_EQ(reader.Wait(), "");
  EXPECT_TRUE(TakeSyslog().empty());
}

// Two changes of the master within one tick of the file clock give it one
// change time: a reader that made its copy between them reads the second
// at its next call all the same. /etc and /tmp are on ramfs, whose times
// come from the coarse clock whether or not they were looked at: a file
// system with multigrain times (tmpfs, ext4) gives a change after a look a
// fine time, which moves the coarse clock on for every file system. The
// pair is tried until it falls within one tick.
TEST_F(Follow, ASecondChangeWithinTheTickOfTheFirstReachesTheReader) {
  testkit::Forked reader([]() -> std::string {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("ramfs", "/etc", "ramfs", 0, "mode=0755") != 0 ||
        ::mount("ramfs", "/tmp", "ramfs", 0, "mode=1777") != 0)
      return std::string("no mount: ") + std::strerror(errno);
    auto text = [](int port) {
      return "proxy_enabled=yes\nhttp_host=192.0.2.7\nhttp_port=" + std::to_string(port) + "\n";
    };
    // Writes the text in place; the master's change time after it.
    auto write = [&](int port) {
      const std::string t = text(port);
      int fd = ::open(kMaster, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      struct stat st {};
      if (fd < 0 || ::write(fd, t.data(), t.size()) != static_cast<ssize_t>(t.size()) ||
          ::fstat(fd, &st) != 0)
        st.st_ctim = {-1, 0};
      if (fd >= 0) ::close(fd);
      return st.st_ctim;
    };
    const std::string at = "192.0.2.7:";
    for (int port = 3000; port < 3400;) {
      const timespec first = write(++port);
      if (std::string got = Addr(); got != at + std::to_string(port)) return "first: " + got;
      const timespec second = write(++port);
      if (first.tv_sec < 0 || second.tv_sec < 0) return "cannot write the master";
      if (first.tv_sec != second.tv_sec || first.tv_nsec != second.tv_nsec) continue;
      std::string out = Addr();
      LetSettle(kMaster);
      out += " " + Addr();
      if (ReadFile(kCache) != text(port)) out += " copy: " + ReadFile(kCache);
      const std::string want = at + std::to_string(port) + " " + at + std::to_string(port);
      return out == want ? "" : out + ", not " + want;
    }
    return "no two changes fell within one tick";
  });
  EXPECT_EQ(reader.Wait(), "");
  EXPECT_TRUE(TakeSyslog().empty());
}

}  // namespace
}  // namespace zantproxy::e2e
