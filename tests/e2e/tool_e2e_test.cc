// The command-line tool, run as a user would, inside the sandbox.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sandbox.h"

namespace zantproxy::e2e {
namespace {

struct ToolRun {
  int status;
  std::string out;
};

// Runs the tool with args, feeding input to its standard input.
ToolRun Tool(std::vector<std::string> args, const std::string& input = "") {
  int in[2], out[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0) return {-1, "pipe"};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 2);
    ::close(in[1]);
    ::close(out[0]);
    std::vector<char*> argv;
    // The copies carried into the sandbox: the build tree may be hidden.
    static std::string tool = std::string(sandbox::kCarriedDir) + "/zantproxy";
    ::setenv("LD_LIBRARY_PATH", sandbox::kCarriedDir, 1);
    argv.push_back(tool.data());
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(tool.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  if (!input.empty()) (void)!::write(in[1], input.data(), input.size());
  ::close(in[1]);
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  ::close(out[0]);
  int st = 0;
  ::waitpid(pid, &st, 0);
  return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, text};
}

using CommandLine = SandboxTest;

TEST_F(CommandLine, ChangesAndShowsTheConfiguration) {
  WriteFile("/etc/proxy.conf", "keep=me\n", 0600);
  struct Step {
    std::vector<std::string> args;
    std::string input;
    int status;
    std::string out;
  } steps[] = {
      {{"set", "proxy", "on"}, "", 0, ""},
      {{"set", "auth", "on"}, "", 0, ""},
      {{"set", "http-host", "192.0.2.7"}, "", 0, ""},
      {{"set", "http-port", "3128"}, "", 0, ""},
      {{"set", "user", "alice"}, "", 0, ""},
      {{"set", "password"}, "s3cret\n", 0, ""},
      {{"addr"}, "", 0, "192.0.2.7:3128\n"},
      {{"addr", "https"}, "", 0, "192.0.2.7:3128\n"},
      {{"auth"}, "", 0, "alice:s3cret\n"},
      {{"status"},
       "",
       0,
       "proxy: on\nper-type: off\nbypass: on\nauth: on\nuser: alice\npassword: (set)\n"
       "http: 192.0.2.7:3128\nhttps: :80\n"},
      {{"show"},
       "",
       0,
       "proxy_user=alice\nproxy_pwd=********\nproxy_enabled=yes\nadv_enabled=no\n"
       "bypass_enabled=yes\nauth_enabled=yes\nhttp_host=192.0.2.7\nhttp_port=3128\nkeep=me\n"},
      {{"check", "http://10.1.2.3/x", "http://198.51.100.1/"},
       "",
       0,
       "http://10.1.2.3/x: direct\nhttp://198.51.100.1/: proxy 192.0.2.7:3128\n"},
      {{"check", "http://no.such.host/"}, "", 1, "http://no.such.host/: no decision\n"},
      {{"set", "proxy", "maybe"}, "", 2, ""},
      {{"set", "user", "a\nb"}, "", 1, ""},
      {{"bogus"}, "", 2, ""},
  };
  for (const auto& s : steps) {
    std::string what;
    for (const auto& a : s.args) what += a + " ";
    SCOPED_TRACE(what);
    ToolRun r = Tool(s.args, s.input);
    EXPECT_EQ(r.status, s.status);
    EXPECT_EQ(r.out, s.out);
  }
  EXPECT_NE(ReadFile("/etc/proxy.conf").find("proxy_pwd=s3cret\n"), std::string::npos);
}

TEST_F(CommandLine, ListsInterfaces) {
  ToolRun r = Tool({"interfaces", "all"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "") << "a new network namespace has only loopback, which is never listed";
  EXPECT_EQ(Tool({"interfaces", "sideways"}).status, 2);
}

}  // namespace
}  // namespace zantproxy::e2e
