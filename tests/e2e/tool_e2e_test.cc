// The command-line tool, run as a user would, inside the sandbox.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <list>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "links.h"
#include "program.h"
#include "sandbox.h"

namespace zantproxy::e2e {
namespace {

using ::testing::AllOf;
using ::testing::EndsWith;
using ::testing::Eq;
using ::testing::HasSubstr;
using ::testing::Matcher;
using ::testing::Not;
using ::testing::StartsWith;

using ToolRun = testkit::ProgramResult;

// For a standard descriptor of the tool: closed when it starts.
using testkit::kClosed;

struct RunOptions {
  std::string input;
  bool as_nobody = false;  // as uid and gid 65534 without supplementary groups
  int stdin_fd = -1;       // instead of a pipe with input (or kClosed)
  int stdout_fd = -1;      // instead of a pipe that is collected (or kClosed)
  int stderr_fd = -1;      // instead of a pipe that is collected (or kClosed)
  std::string preload;     // a carried library to preload, by its file name
};

std::string ReadAll(int fd) {
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  return text;
}

// The tool with args, as Tool runs it.
testkit::Program ToolProgram(std::vector<std::string> args, const RunOptions& o) {
  // The copies carried into the sandbox: the build tree may be hidden.
  args.insert(args.begin(), std::string(sandbox::kCarriedDir) + "/zantproxy");
  testkit::Program p = {.argv = std::move(args),
                        .input = o.input,
                        .env = {std::string("LD_LIBRARY_PATH=") + sandbox::kCarriedDir},
                        .stdin_fd = o.stdin_fd,
                        .stdout_fd = o.stdout_fd,
                        .stderr_fd = o.stderr_fd};
  if (o.as_nobody) p.identity = testkit::Identity{65534, 65534};
  if (!o.preload.empty()) {
    p.env.push_back(std::string("LD_PRELOAD=") + sandbox::kCarriedDir + "/" + o.preload);
    // Under AddressSanitizer, whose runtime would otherwise insist on coming first.
    const char* asan = std::getenv("ASAN_OPTIONS");
    p.env.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") +
                    ":verify_asan_link_order=0");
  }
  return p;
}

ToolRun Tool(std::vector<std::string> args, const RunOptions& o = {}) {
  return testkit::RunProgram(ToolProgram(std::move(args), o));
}

// Matches text that parses as JSON equal to expected.
MATCHER_P(JsonIs, expected, "is JSON equal to " + std::string(expected)) {
  auto got = nlohmann::json::parse(arg, nullptr, false);
  if (got.is_discarded()) {
    *result_listener << "which does not parse";
    return false;
  }
  return got == nlohmann::json::parse(expected);
}

constexpr char kNoFile[] = "<no file>";
constexpr char kUnchanged[] = "<unchanged>";

// Every setting given, both servers apart, and a key the library does not own.
constexpr char kFull[] =
    "proxy_user=alice\nproxy_pwd=s3cret\nproxy_enabled=yes\nadv_enabled=yes\nbypass_enabled=yes\n"
    "auth_enabled=yes\nhttp_host=192.0.2.7\nhttp_port=3128\nhttps_host=192.0.2.8\n"
    "https_port=3129\nkeep=me\n";
// Terminal escapes, a backslash, bytes of no UTF-8 sequence, a C1 control,
// a carriage return, one letter of valid UTF-8, and a sequence cut short.
constexpr char kHostile[] =
    "proxy_user=a\x1b[2Jb\\c\xff\xc2\x9b\xc3\xa9\r\nhttp_host=h\x07st\nproxy_enabled=yes\n"
    "https_host=\xe2\x82x\n";

const std::string kNoConfig =
    "zantproxy: there is no /etc/proxy.conf; the defaults apply ('zantproxy status' shows them)\n";
const std::string kNames =
    "(proxy, per-type, bypass, auth, user, password, http-host, http-port, https-host, https-port, "
    "bypass-hosts)";
const std::string kDefaultStatus =
    "proxy: off\nper-type: off\nbypass: on\nauth: off\nuser: \npassword: (none)\n"
    "http: :80\nhttps: :80\n";
const std::string kPortWords = "(a port number from 1 to 65535, or empty)";
const std::string kHostWords =
    "(a name of letters, digits, '-', '.', '_' and '~', an IPv6 address, or empty)";
const std::string kCommands =
    "(show, status, get, set, reload, verify, watch, addr, auth, check, interfaces, env, pac, "
    "export)";

const std::string kEveryoneReadsThePassword =
    "zantproxy: /etc/proxy.conf holds the proxy password and every user may read it; 'chgrp "
    "zantproxy /etc/proxy.conf && chmod 0640 /etc/proxy.conf' keeps it to root and the group "
    "zantproxy\n";

struct Case {
  std::string config;  // the master before the run, or kNoFile
  std::vector<std::string> args;
  std::string input;
  Matcher<std::string> out;
  Matcher<std::string> err;
  int status;
  std::string after = kUnchanged;  // the master after the run
};

void Prepare(const std::string& config) {
  ::unlink(kMaster);
  ::unlink(kCache);
  if (config != kNoFile) WriteFile(kMaster, config, 0600);
}

// Runs a program to its end; its exit status.
int RunProgram(std::vector<std::string> argv) {
  return testkit::RunProgram({.argv = std::move(argv)}).status;
}

// Decisions compare against the interfaces, which the tests of one process
// share: each test starts with loopback alone.
class CommandLine : public SandboxTest {
 protected:
  void SetUp() override {
    SandboxTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(OnlyLoopbackLeft()) << ::testing::PrintToString(Links());
    ASSERT_EQ(RunProgram({"ip", "link", "set", "lo", "up"}), 0);
  }
};

// Runs each case on its own master and checks what the tool printed, its
// exit status and the master it left.
void RunCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    std::string what = c.config == kNoFile ? "[no file]" : "[" + c.config.substr(0, 20) + "...]";
    for (const auto& a : c.args) what += " " + a;
    SCOPED_TRACE(what);
    Prepare(c.config);
    ToolRun r = Tool(c.args, {.input = c.input});
    EXPECT_THAT(r.out, c.out);
    EXPECT_THAT(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(ReadFile(kMaster), c.after != kUnchanged ? c.after
                                 : c.config == kNoFile ? "<missing>"
                                                       : c.config);
  }
}

// The program's own options, and command lines that name no command or an unknown one.
TEST_F(CommandLine, TheProgramItself) {
  // clang-format off
  RunCases({
      {kNoFile, {"--version"}, "", Eq("zantproxy " ZANTPROXY_VERSION "\n"), Eq(""), 0},
      {kNoFile, {"--help"}, "", AllOf(HasSubstr("show"), HasSubstr("interfaces")), Eq(""), 0},
      {kNoFile, {"set", "--help"}, "", AllOf(HasSubstr("NAME=VALUE"), HasSubstr("https-port")),
       Eq(""), 0},
      {kNoFile, {}, "", Eq(""),
       Eq("zantproxy: a command is needed " + kCommands.substr(0, kCommands.size() - 1) +
          "); 'zantproxy --help' says more\n"),
       2},
      {kNoFile, {"bogus"}, "", Eq(""),
       Eq("zantproxy: unknown command 'bogus' " + kCommands + "\n"), 2},
      {kNoFile, {"show", "--bogus"}, "", Eq(""),
       Eq("zantproxy: unknown option '--bogus' for 'show' (--help, --show-password, --json)\n"), 2},
      {kNoFile, {"show", "extra"}, "", Eq(""),
       Eq("zantproxy: unexpected argument 'extra' for 'show'\n"), 2},
      // An option of the program's own given before the command is no option of the command.
      {kNoFile, {"--json", "status"}, "", Eq(""),
       Eq("zantproxy: unknown option '--json' (--help, --version)\n"), 2},
  });
  // clang-format on
}

// show: the entries as read, the password masked.
TEST_F(CommandLine, Show) {
  // clang-format off
  RunCases({
      {kNoFile, {"show"}, "", Eq(""), Eq(kNoConfig), 0},
      {kNoFile, {"show", "--json"}, "", JsonIs(R"({"entries":[],"cache_differs":false})"),
       Eq(kNoConfig), 0},
      {"# a comment, no entry\n", {"show"}, "", Eq(""),
       Eq("zantproxy: /etc/proxy.conf holds no entries; the defaults apply\n"), 0},
      {kFull, {"show"}, "",
       Eq("proxy_user=alice\nproxy_pwd=********\nproxy_enabled=yes\nadv_enabled=yes\n"
          "bypass_enabled=yes\nauth_enabled=yes\nhttp_host=192.0.2.7\nhttp_port=3128\n"
          "https_host=192.0.2.8\nhttps_port=3129\nkeep=me\n"),
       Eq(""), 0},
      {kFull, {"show", "--show-password"}, "", HasSubstr("\nproxy_pwd=s3cret\n"), Eq(""), 0},
      {kFull, {"show", "--json"}, "",
       JsonIs(R"({"entries":
                  [{"key":"proxy_user","value":"alice"},{"key":"proxy_pwd","value":"********"},
                   {"key":"proxy_enabled","value":"yes"},{"key":"adv_enabled","value":"yes"},
                   {"key":"bypass_enabled","value":"yes"},{"key":"auth_enabled","value":"yes"},
                   {"key":"http_host","value":"192.0.2.7"},{"key":"http_port","value":"3128"},
                   {"key":"https_host","value":"192.0.2.8"},{"key":"https_port","value":"3129"},
                   {"key":"keep","value":"me"}],
                  "cache_differs":false})"),
       Eq(""), 0},
      {"proxy_pwd=\n", {"show"}, "", Eq("proxy_pwd=\n"), Eq(""), 0},
      // Longer than a pipe holds, and than the tool's output buffer.
      {"keep=" + std::string(200000, 'v') + "\n", {"show"}, "",
       Eq("keep=" + std::string(200000, 'v') + "\n"), Eq(""), 0},
      // The bidirectional controls, and the characters just outside their two ranges.
      {"proxy_user=a\xe2\x80\xaa\xe2\x80\xae\xe2\x81\xa6\xe2\x81\xa9" "b"
       "\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa\n", {"show"}, "",
       Eq("proxy_user=a\\xe2\\x80\\xaa\\xe2\\x80\\xae\\xe2\\x81\\xa6\\xe2\\x81\\xa9b"
          "\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa\n"),
       Eq(""), 0},
      {kHostile, {"show"}, "",
       Eq("proxy_user=a\\x1b[2Jb\\\\c\\xff\\xc2\\x9b\xc3\xa9\\r\nhttp_host=h\\x07st\n"
          "proxy_enabled=yes\nhttps_host=\\xe2\\x82x\n"),
       Eq(""), 0},
  });
  // clang-format on
}

// status: the defaults when there is nothing, escaped text otherwise.
TEST_F(CommandLine, Status) {
  // clang-format off
  RunCases({
      {kNoFile, {"status"}, "", Eq(kDefaultStatus), Eq(""), 0},
      {kFull, {"status"}, "",
       Eq("proxy: on\nper-type: on\nbypass: on\nauth: on\nuser: alice\npassword: (set)\n"
          "http: 192.0.2.7:3128\nhttps: 192.0.2.8:3129\n"),
       Eq(""), 0},
      {kHostile, {"status"}, "",
       Eq("proxy: on\nper-type: off\nbypass: on\nauth: off\nuser: a\\x1b[2Jb\\\\c\\xff\\xc2\\x9b"
          "\xc3\xa9\\r\npassword: (none)\nhttp: h\\x07st:80\nhttps: \\xe2\\x82x:80\n"),
       Eq(""), 0},
      {kNoFile, {"status", "--json"}, "",
       JsonIs(R"({"proxy":false,"per_type":false,"bypass":true,"auth":false,"user":"",
                  "password_set":false,"http":{"host":"","port":"80"},
                  "https":{"host":"","port":"80"},"bypass_hosts":[],"cache_differs":false})"),
       Eq(""), 0},
      {kFull, {"status", "--json"}, "",
       JsonIs(R"({"proxy":true,"per_type":true,"bypass":true,"auth":true,"user":"alice",
                  "password_set":true,"http":{"host":"192.0.2.7","port":"3128"},
                  "https":{"host":"192.0.2.8","port":"3129"},"bypass_hosts":[],)"
                  R"("cache_differs":false})"),
       Eq(""), 0},
      // Bytes of no UTF-8 sequence come out as U+FFFD; the output stays ASCII.
      // Beyond the basic plane as a surrogate pair; DEL escaped like the other controls.
      {"proxy_user=\xf0\x9f\x98\x80\x7f\n", {"status", "--json"}, "",
       AllOf(HasSubstr(R"("user":"\ud83d\ude00\u007f")"), Not(HasSubstr("\x7f"))), Eq(""), 0},
      {kHostile, {"status", "--json"}, "",
       AllOf(JsonIs(R"({"proxy":true,"per_type":false,"bypass":true,"auth":false,
                        "user":"a\u001b[2Jb\\c\ufffd\u009b\u00e9\r","password_set":false,
                        "http":{"host":"h\u0007st","port":"80"},
                        "https":{"host":"\ufffd\ufffdx","port":"80"},
                        "bypass_hosts":[],"cache_differs":false})"),
             Not(HasSubstr("\x1b")), Not(HasSubstr("\xc3"))),
       Eq(""), 0},
  });
  // clang-format on
}

// get: one raw value.
TEST_F(CommandLine, Get) {
  // clang-format off
  RunCases({
      {kFull, {"get", "proxy"}, "", Eq("on\n"), Eq(""), 0},
      {kFull, {"get", "https-port"}, "", Eq("3129\n"), Eq(""), 0},
      {kNoFile, {"get", "bypass"}, "", Eq("on\n"), Eq(""), 0},
      {kNoFile, {"get", "http-port"}, "", Eq("80\n"), Eq(""), 0},
      {kHostile, {"get", "user"}, "", Eq("a\x1b[2Jb\\c\xff\xc2\x9b\xc3\xa9\r\n"), Eq(""), 0},
      {kFull, {"get", "password"}, "", Eq(""),
       Eq("zantproxy: 'get password' prints the password only with --show-password\n"), 2},
      {kFull, {"get", "password", "--show-password"}, "", Eq("s3cret\n"), Eq(""), 0},
      {kFull, {"get", "bogus"}, "", Eq(""),
       Eq("zantproxy: unknown setting 'bogus' " + kNames + "\n"), 2},
      {kFull, {"get"}, "", Eq(""), Eq("zantproxy: name is required for 'get'\n"), 2},
      // The exceptions as written, and as a list of their entries.
      {"bypass_hosts= a.example,,10.0.0.0/8 \n", {"get", "bypass-hosts"}, "",
       Eq(" a.example,,10.0.0.0/8 \n"), Eq(""), 0},
      {"bypass_hosts= a.example,,10.0.0.0/8 \n", {"get", "--json", "bypass_hosts"}, "",
       JsonIs(R"({"name":"bypass-hosts","value":["a.example","10.0.0.0/8"]})"), Eq(""), 0},
      {kNoFile, {"get", "--json", "bypass-hosts"}, "",
       JsonIs(R"({"name":"bypass-hosts","value":[]})"), Eq(""), 0},
      {"proxy_enabled=yes\nbypass_hosts=.corp.example, [fd00::1]\n", {"status"}, "",
       EndsWith("https: :80\nbypass-hosts: .corp.example, [fd00::1]\n"), Eq(""), 0},
  });
  // clang-format on
}

// set: one, or several checked before any is saved; servers before the settings.
TEST_F(CommandLine, Set) {
  // Only the keys set are written, in the order given, before the rest.
  const std::string settings_on = "proxy_enabled=yes\n";
  // clang-format off
  RunCases({
      {kNoFile, {"set", "proxy", "on"}, "", Eq(""), Eq(""), 0, settings_on},
      {kNoFile, {"set", "proxy", "TRUE"}, "", Eq(""), Eq(""), 0, settings_on},
      {"keep=me\n",
       {"set", "http-host=192.0.2.9", "http-port=8080", "proxy=1", "user=bob", "bypass=no"},
       "",
       Eq(""),
       Eq(""),
       0,
       "http_host=192.0.2.9\nhttp_port=8080\nproxy_enabled=yes\nproxy_user=bob\nbypass_enabled=no\n"
       "keep=me\n"},
      {kFull, {"set", "https-port="}, "", Eq(""), Eq(""), 0,
       "https_port=\nproxy_user=alice\nproxy_pwd=s3cret\nproxy_enabled=yes\nadv_enabled=yes\n"
       "bypass_enabled=yes\nauth_enabled=yes\nhttp_host=192.0.2.7\nhttp_port=3128\n"
       "https_host=192.0.2.8\nkeep=me\n"},
      {kFull, {"set", "user", "a=b"}, "", Eq(""), Eq(""), 0,
       "proxy_user=a=b\nproxy_pwd=s3cret\nproxy_enabled=yes\nadv_enabled=yes\nbypass_enabled=yes\n"
       "auth_enabled=yes\nhttp_host=192.0.2.7\nhttp_port=3128\nhttps_host=192.0.2.8\n"
       "https_port=3129\nkeep=me\n"},
      // The exceptions: another key of the file, written by the same save;
      // an entry the decision would ignore is refused.
      {"keep=me\nbypass_hosts=old.example\n",
       {"set", "proxy=on", "bypass-hosts= host.example, .corp.example,10.20.0.0/16"}, "", Eq(""),
       Eq(""), 0,
       "proxy_enabled=yes\nbypass_hosts= host.example, .corp.example,10.20.0.0/16\nkeep=me\n"},
      {"bypass_hosts=a.example\n", {"set", "--diff", "bypass_hosts", ""}, "",
       Eq("-bypass-hosts=a.example\n+bypass-hosts=\n"), Eq(""), 0, "bypass_hosts=\n"},
      {kFull, {"set", "bypass-hosts=a.example,host:8080,b.example"}, "", Eq(""),
       Eq("zantproxy: bad value 'a.example,host:8080,b.example' for bypass-hosts (entry "
          "'host:8080': a port has no place in an entry: give the host alone)\n"), 2},
      {kFull, {"set", "proxy", "maybe"}, "", Eq(""),
       Eq("zantproxy: bad value 'maybe' for proxy (on, off, yes, no, true, false, 1, 0)\n"), 2},
      {kFull, {"set", "bogus", "1"}, "", Eq(""),
       Eq("zantproxy: unknown setting 'bogus' " + kNames + "\n"), 2},
      // The bad word is last: nothing before it is saved.
      {kFull, {"set", "http-host=192.0.2.9", "user=bob", "auth=sometimes"}, "", Eq(""),
       Eq("zantproxy: bad value 'sometimes' for auth (on, off, yes, no, true, false, 1, 0)\n"), 2},
      {kFull, {"set", "http-host=192.0.2.9", "nonsense=1"}, "", Eq(""),
       Eq("zantproxy: unknown setting 'nonsense' " + kNames + "\n"), 2},
      {kFull, {"set", "http-host=192.0.2.9", "proxy"}, "", Eq(""),
       Eq("zantproxy: expected NAME=VALUE, not 'proxy'\n"), 2},
      {kFull, {"set", "proxy=on", "proxy=off"}, "", Eq(""),
       Eq("zantproxy: 'proxy' is given twice\n"), 2},
      {kFull, {"set", "http-port", "65536"}, "", Eq(""),
       Eq("zantproxy: bad value '65536' for http-port " + kPortWords + "\n"), 2},
      {kFull, {"set", "http-port", "80x"}, "", Eq(""),
       Eq("zantproxy: bad value '80x' for http-port " + kPortWords + "\n"), 2},
      {kFull, {"set", "user", "a\nb"}, "", Eq(""),
       Eq("zantproxy: bad value 'a\\nb' for user (text without control characters)\n"), 2},
      {kFull, {"set", "proxy", "on", "off"}, "", Eq(""),
       Eq("zantproxy: 'set' takes NAME VALUE, NAME=VALUE..., or password (3 words given)\n"), 2},
      {kFull, {"set", "--", "-x"}, "", Eq(""),
       Eq("zantproxy: 'set' takes NAME VALUE, NAME=VALUE..., or password (1 word given)\n"), 2},
      // A host that env and pac could not hand on is refused when it is set.
      {kFull, {"set", "http-host", "a b"}, "", Eq(""),
       Eq("zantproxy: bad value 'a b' for http-host " + kHostWords + "\n"), 2},
      {kFull, {"set", "user=bob", "https-host=$(reboot)"}, "", Eq(""),
       Eq("zantproxy: bad value '$(reboot)' for https-host " + kHostWords + "\n"), 2},
      {kFull, {"set", "http-host", "h\x1b[2J"}, "", Eq(""),
       Eq("zantproxy: bad value 'h\\x1b[2J' for http-host " + kHostWords + "\n"), 2},
      {kFull, {"set", "https-host=[fd00::1]", "http-host="}, "", Eq(""), Eq(""), 0,
       "https_host=[fd00::1]\nhttp_host=\nproxy_user=alice\nproxy_pwd=s3cret\nproxy_enabled=yes\n"
       "adv_enabled=yes\nbypass_enabled=yes\nauth_enabled=yes\nhttp_port=3128\n"
       "https_port=3129\nkeep=me\n"},
      {kFull, {"set"}, "", Eq(""), Eq("zantproxy: assignment is required for 'set'\n"), 2},
      // A password on the command line is refused without being repeated.
      {kFull, {"set", "password=hunter2"}, "", Eq(""),
       Eq("zantproxy: the password is never taken from the command line; 'zantproxy set "
          "password' reads it from standard input\n"),
       2},
      {kFull, {"set", "password", "hunter2"}, "", Eq(""), Not(HasSubstr("hunter2")), 2},
  });
  // clang-format on
}

// A set of several settings, the password among them, is one save: one
// rename of the master that readers can see, under the library's lock only.
TEST_F(CommandLine, SetIsOneSaveAndSaysWhyItCannotBe) {
  Prepare("keep=me\n");
  DirectoryEvents etc("/etc");
  ASSERT_TRUE(etc.ok());
  ToolRun r = Tool(
      {"set", "http-host=192.0.2.7", "https-host=192.0.2.8", "user=alice", "auth=on", "password"},
      {.input = "s3cret\n"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(etc.RenamesTo("proxy.conf"), 1);
  EXPECT_EQ(::access("/etc/.proxy.conf.edit.lock", F_OK), -1) << "a lock of the tool's own";
  EXPECT_EQ(ReadFile(kMaster),
            "http_host=192.0.2.7\nhttps_host=192.0.2.8\nproxy_user=alice\nauth_enabled=yes\n"
            "proxy_pwd=s3cret\nkeep=me\n");

  const std::string before = ReadFile(kMaster);
  const std::vector<std::string> change = {"set", "proxy=on", "password"};
  {
    ASSERT_TRUE(RemountEtc(true)) << std::strerror(errno);
    ToolRun ro = Tool(change, {.input = "other\n"});
    ToolRun check = Tool({"set", "--check", "proxy=on"});
    ToolRun same = Tool({"set", "user=alice"});
    EXPECT_TRUE(RemountEtc(false));
    EXPECT_EQ(ro.err,
              "zantproxy: cannot save the settings to /etc/proxy.conf: Read-only file system; "
              "nothing was changed\n");
    EXPECT_EQ(ro.status, 1);
    // Neither a dry run nor a set that changes nothing needs to write.
    EXPECT_EQ(check.out, "proxy\n");
    EXPECT_EQ(check.status, 0);
    EXPECT_EQ(same.err, "zantproxy: no setting changed; nothing was written\n");
    EXPECT_EQ(same.status, 0);
  }
  {
    FullEtc full;
    ASSERT_TRUE(full.full());
    ToolRun nospace = Tool(change, {.input = "other\n"});
    EXPECT_EQ(nospace.err,
              "zantproxy: cannot save the settings to /etc/proxy.conf: No space left on device; "
              "nothing was changed\n");
    EXPECT_EQ(nospace.status, 1);
  }
  // Something other than a file at the lock's place.
  for (bool fifo : {true, false}) {
    ::unlink(kMasterLock);
    ASSERT_EQ(fifo ? ::mkfifo(kMasterLock, 0600) : ::link(kMaster, kMasterLock), 0);
    ToolRun planted = Tool({"set", "proxy=on"});
    ::unlink(kMasterLock);
    EXPECT_EQ(planted.err,
              "zantproxy: cannot save the settings to /etc/proxy.conf: Invalid argument: "
              "/etc/proxy.conf and its lock file /etc/.proxy.conf.lock must be regular files of "
              "one name; nothing was changed\n");
    EXPECT_EQ(planted.status, 1);
  }
  EXPECT_EQ(ReadFile(kMaster), before);
  EXPECT_EQ(etc.RenamesTo("proxy.conf"), 0);
}

// A save past the file size limit fails and says why; the tool is not
// killed unheard (nor its memory dumped, the password in it).
TEST_F(CommandLine, ASaveBeyondTheFileSizeLimitSaysWhy) {
  Prepare("proxy_pwd=s3cret\n");
  const std::string before = ReadFile(kMaster);
  testkit::Program p = ToolProgram({"set", "http-host=" + std::string(4096, 'h')}, {});
  // ulimit -f counts blocks of 512 bytes: the new master does not fit in 2.
  p.argv.insert(p.argv.begin(), {"/bin/sh", "-c", "ulimit -f 2 && exec \"$0\" \"$@\""});
  ToolRun r = testkit::RunProgram(p);
  EXPECT_EQ(r.err,
            "zantproxy: cannot save the settings to /etc/proxy.conf: File too large; nothing was "
            "changed\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(ReadFile(kMaster), before);
}

// A master kept elsewhere behind a link (a read-only root) is written
// through; a target directory others could write to is refused.
TEST_F(CommandLine, SetWritesThroughALinkedMaster) {
  ASSERT_EQ(::mkdir("/tmp/persist", 0755), 0);
  WriteFile("/tmp/persist/proxy.conf", "keep=me\n", 0640);
  ASSERT_EQ(::symlink("/tmp/persist/proxy.conf", kMaster), 0);
  ToolRun r = Tool({"set", "proxy=on", "http-host=192.0.2.7"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(IsRegular(kMaster)) << "the link was replaced";
  EXPECT_EQ(ReadFile("/tmp/persist/proxy.conf"),
            "proxy_enabled=yes\nhttp_host=192.0.2.7\nkeep=me\n");
  EXPECT_EQ(Tool({"get", "http-host"}).out, "192.0.2.7\n");

  ASSERT_EQ(::chmod("/tmp/persist", 01777), 0);
  r = Tool({"set", "proxy=off"});
  EXPECT_EQ(r.err,
            "zantproxy: cannot save the settings to /etc/proxy.conf: /etc/proxy.conf is a symbolic "
            "link, and the directory of its target must be owned by root and writable by nobody "
            "else; nothing was changed\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(ReadFile("/tmp/persist/proxy.conf"),
            "proxy_enabled=yes\nhttp_host=192.0.2.7\nkeep=me\n");
  ::unlink(kMaster);
}

// set password and status warn of a password every user may read.
TEST_F(CommandLine, APasswordOthersMayReadIsWarnedOf) {
  Prepare("proxy_user=alice\n");
  ASSERT_EQ(::chmod(kMaster, 0644), 0);
  ToolRun r = Tool({"set", "password"}, {.input = "s3cret\n"});
  EXPECT_EQ(r.err, kEveryoneReadsThePassword);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Tool({"status"}).err, kEveryoneReadsThePassword);
  ASSERT_EQ(::chmod(kMaster, 0640), 0);
  EXPECT_EQ(Tool({"status"}).err, "");
  EXPECT_EQ(Tool({"set", "password"}, {.input = "s3cret2\n"}).err, "");
  // No password, nothing to warn of.
  ASSERT_EQ(::chmod(kMaster, 0644), 0);
  EXPECT_EQ(Tool({"set", "password"}, {.input = "\n"}).err, "");
}

// set password: one line from standard input.
TEST_F(CommandLine, SetPassword) {
  // clang-format off
  RunCases({
      {kNoFile, {"set", "password"}, "pw\r\nsecond line\n", Eq(""), Eq(""), 0, "proxy_pwd=pw\n"},
      {kNoFile, {"set", "password"}, "last line without a line feed", Eq(""), Eq(""), 0,
       "proxy_pwd=last line without a line feed\n"},
      {kFull, {"set", "password"}, "\n", Eq(""), Eq(""), 0,
       "proxy_pwd=\nproxy_user=alice\nproxy_enabled=yes\nadv_enabled=yes\nbypass_enabled=yes\n"
       "auth_enabled=yes\nhttp_host=192.0.2.7\nhttp_port=3128\nhttps_host=192.0.2.8\n"
       "https_port=3129\nkeep=me\n"},
      // The password with other settings, in one save; the word may stand anywhere.
      {"keep=me\n", {"set", "user=bob", "password", "auth=on"}, "pw2\n", Eq(""), Eq(""), 0,
       "proxy_user=bob\nauth_enabled=yes\nproxy_pwd=pw2\nkeep=me\n"},
      {kFull, {"set", "password", "proxy=off", "password"}, "pw2\n", Eq(""),
       Eq("zantproxy: 'password' is given twice\n"), 2},
      {kFull, {"set", "--check", "http-host=192.0.2.7", "password"}, "s3cret\n", Eq(""),
       Eq("zantproxy: no setting would change\n"), 0},
      {kFull, {"set", "password"}, "", Eq(""),
       Eq("zantproxy: no password on standard input; nothing was changed\n"), 1},
      {kFull, {"set", "password"}, std::string("a\0b\n", 4), Eq(""),
       Eq("zantproxy: the password cannot be stored (text without a NUL byte); nothing was "
          "changed\n"),
       1},
  });
  // clang-format on
}

// addr: the proxy's host:port as clients are given it.
TEST_F(CommandLine, Addr) {
  // clang-format off
  RunCases({
      {kNoFile, {"addr"}, "", Eq(""), Eq(""), 0},
      {kFull, {"addr"}, "", Eq("192.0.2.7:3128\n"), Eq(""), 0},
      {kFull, {"addr", "https"}, "", Eq("192.0.2.8:3129\n"), Eq(""), 0},
      {kFull, {"addr", "https", "--json"}, "",
       JsonIs(R"({"type":"https","address":"192.0.2.8:3129"})"),
       Eq(""), 0},
      {kNoFile, {"addr", "--json"}, "", JsonIs(R"({"type":"http","address":null})"), Eq(""), 0},
      {kHostile, {"addr"}, "", Eq("h\\x07st:80\n"), Eq(""), 0},
      {kFull, {"addr", "ftp"}, "", Eq(""),
       Eq("zantproxy: unknown proxy type 'ftp' (http, https)\n"), 2},
      {kFull, {"addr", "http", "https"}, "", Eq(""),
       Eq("zantproxy: unexpected argument 'https' for 'addr'\n"), 2},
  });
  // clang-format on
}

// auth: the credentials as clients are given them.
TEST_F(CommandLine, Auth) {
  // clang-format off
  RunCases({
      {kFull, {"auth"}, "", Eq("alice:s3cret\n"), Eq(""), 0},
      {kFull, {"auth", "--json"}, "", JsonIs(R"({"credentials":"alice:s3cret"})"), Eq(""), 0},
      {kNoFile, {"auth"}, "", Eq(""), Eq(""), 0},
      {kNoFile, {"auth", "--json"}, "", JsonIs(R"({"credentials":null})"), Eq(""), 0},
  });
  // clang-format on
}

// check: the decision per URL; one undecided URL makes the status 1.
TEST_F(CommandLine, Check) {
  // clang-format off
  RunCases({
      {kFull, {"check", "http://10.1.2.3/x", "http://198.51.100.1/"}, "",
       Eq("http://10.1.2.3/x: direct\nhttp://198.51.100.1/: proxy 192.0.2.7:3128\n"), Eq(""), 0},
      {kFull, {"check", "http://no.such.host/", "http://10.1.2.3/"}, "",
       Eq("http://no.such.host/: undecided\nhttp://10.1.2.3/: direct\n"), Eq(""), 1},
      {kFull,
       {"check", "--json", "http://10.1.2.3/x", "http://198.51.100.1/", "http://no.such.host/"},
       "",
       JsonIs(R"([{"url":"http://10.1.2.3/x","decision":"direct","proxy":null,
                   "https_proxy":null,
                   "reason":{"code":"private-range","address":"10.1.2.3",
                             "range":"10.0.0.0/8"}},
                  {"url":"http://198.51.100.1/","decision":"proxy","proxy":"192.0.2.7:3128",
                   "https_proxy":null,
                   "reason":{"code":"public","addresses":["198.51.100.1"]}},
                  {"url":"http://no.such.host/","decision":"undecided","proxy":null,
                   "https_proxy":null,
                   "reason":{"code":"unresolved","error":"EAI_NONAME"}}])"),
       Eq(""), 1},
      // Through the proxy, but no server to name: not to be mistaken for direct.
      {"proxy_enabled=yes\nbypass_enabled=no\n", {"check", "http://10.1.2.3/"}, "",
       Eq("http://10.1.2.3/: proxy (no proxy server is set)\n"), Eq(""), 0},
      {kNoFile, {"check", "http://198.51.100.1/"}, "", Eq("http://198.51.100.1/: direct\n"),
       Eq(""), 0},
      {kNoFile, {"check"}, "", Eq(""), Eq("zantproxy: url is required for 'check'\n"), 2},
  });
  // clang-format on
}

// interfaces: the listing itself is tested on devices of its own below.
TEST_F(CommandLine, Interfaces) {
  // clang-format off
  RunCases({
      {kNoFile, {"interfaces", "sideways"}, "", Eq(""),
       Eq("zantproxy: unknown interface selection 'sideways' (physical, logical, all)\n"), 2},
  });
  // clang-format on
}

// The master's identity and times, which a file that was not written keeps.
std::string Stamp(const char* path) {
  struct stat st {};
  if (::lstat(path, &st) != 0) return "<missing>";
  return std::to_string(st.st_ino) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
         std::to_string(st.st_mtim.tv_nsec) + " " + std::to_string(st.st_ctim.tv_sec) + "." +
         std::to_string(st.st_ctim.tv_nsec);
}

// kFull as the JSON of set and reload, with the changes given.
std::string FullJson(const std::string& changes = "") {
  std::string json = R"({"proxy":true,"per_type":true,"bypass":true,"auth":true,"user":"alice",)"
                     R"("password":true,"http_host":"192.0.2.7","http_port":"3128",)"
                     R"("https_host":"192.0.2.8","https_port":"3129","bypass_hosts":[]})";
  if (changes.empty()) return json;
  return json.substr(0, json.size() - 1) + "," + changes + "}";
}

// A set that changes no value writes nothing and says so; --check writes
// nothing at all; --diff and --json tell what changes, the password only
// as whether it is set.
TEST_F(CommandLine, SetWritesOnlyWhatChangesAndTellsWhat) {
  const std::string nothing = "zantproxy: no setting changed; nothing was written\n";
  const std::string kFullProxyOff =
      "proxy_enabled=no\nproxy_user=alice\nproxy_pwd=s3cret\nadv_enabled=yes\n"
      "bypass_enabled=yes\nauth_enabled=yes\nhttp_host=192.0.2.7\nhttp_port=3128\n"
      "https_host=192.0.2.8\nhttps_port=3129\nkeep=me\n";
  const std::string kFullPerTypeOff =
      "adv_enabled=no\nproxy_user=alice\nproxy_pwd=s3cret\nproxy_enabled=yes\n"
      "bypass_enabled=yes\nauth_enabled=yes\nhttp_host=192.0.2.7\nhttp_port=3128\n"
      "https_host=192.0.2.8\nhttps_port=3129\nkeep=me\n";
  struct SetCase {
    std::string config;
    std::string cache;  // a copy left behind by a hand edit, or empty for none
    std::vector<std::string> args;
    std::string input;
    Matcher<std::string> out;
    Matcher<std::string> err;
    int status;
    std::string after = kUnchanged;
  };
  // clang-format off
  const SetCase cases[] = {
      {"proxy_enabled=no\n", "", {"set", "proxy=off"}, "", Eq(""), Eq(nothing), 0},
      // Nor is the copy written when it holds the master already.
      {kFull, kFull, {"set", "proxy=on"}, "", Eq(""), Eq(nothing), 0},
      {kNoFile, "", {"set", "proxy", "off"}, "", Eq(""), Eq(nothing), 0},
      // The file's keys name the settings too.
      {kFull, "", {"set", "http_host=192.0.2.7", "adv_enabled=yes"}, "", Eq(""), Eq(nothing), 0},
      {kFull, "", {"set", "proxy_enabled", "no"}, "", Eq(""), Eq(""), 0, kFullProxyOff},
      // And so do the JSON's field names, which a script reads back.
      {kFull, "", {"set", "per_type=yes", "http_port=3128"}, "", Eq(""), Eq(nothing), 0},
      {kFull, "", {"set", "per_type=no"}, "", Eq(""), Eq(""), 0, kFullPerTypeOff},
      {kFull, "", {"set", "http-host=192.0.2.9", "http_host=192.0.2.10"}, "", Eq(""),
       Eq("zantproxy: 'http_host' is given twice\n"), 2},
      {kFull, "", {"set", "proxy_pwd=x"}, "", Eq(""), HasSubstr("never taken from the command"), 2},
      // --check: the names of what would change, one a line.
      {kFull, "", {"set", "--check", "proxy=off", "user=bob"}, "", Eq("proxy\nuser\n"), Eq(""), 0},
      {kFull, "", {"set", "--check", "proxy=on"}, "", Eq(""),
       Eq("zantproxy: no setting would change\n"), 0},
      {kFull, "", {"set", "--check", "--diff", "http-port=8080", "user=bob"}, "",
       Eq("-user=alice\n+user=bob\n-http-port=3128\n+http-port=8080\n"), Eq(""), 0},
      {kFull, "", {"set", "--diff", "proxy=off"}, "", Eq("-proxy=on\n+proxy=off\n"), Eq(""), 0,
       kFullProxyOff},
      {kFull, "", {"set", "--check", "--json", "proxy=off"}, "",
       JsonIs(R"({"changed":true,"changes":["proxy"],"before":)" + FullJson() +
              R"(,"after":)" + FullJson(R"("proxy":false)") + "}"),
       Eq(""), 0},
      {kFull, "", {"set", "--json=pretty", "--diff", "user=alice"}, "",
       AllOf(JsonIs(R"({"changed":false,"changes":[],"before":)" + FullJson() + R"(,"after":)" +
                    FullJson() + "}"),
             StartsWith("{\n  \"changed\": false,\n  \"changes\": [],\n  \"before\": {\n")),
       Eq(""), 0},
      // The password: compared, never shown.
      {kFull, "", {"set", "password", "--diff"}, "s3cret\n", Eq(""), Eq(nothing), 0},
      {kFull, "", {"set", "--diff", "password"}, "other\n",
       Eq("-password=********\n+password=********\n"), Eq(""), 0,
       "proxy_pwd=other\nproxy_user=alice\nproxy_enabled=yes\nadv_enabled=yes\nbypass_enabled=yes\n"
       "auth_enabled=yes\nhttp_host=192.0.2.7\nhttp_port=3128\nhttps_host=192.0.2.8\n"
       "https_port=3129\nkeep=me\n"},
      {"proxy_pwd=\n", "", {"set", "--check", "--diff", "proxy_pwd"}, "other\n",
       Eq("-password=\n+password=********\n"), Eq(""), 0},
      {kFull, "", {"set", "--check", "--json", "password"}, "other\n",
       AllOf(JsonIs(R"({"changed":true,"changes":["password"],"before":)" + FullJson() +
                    R"(,"after":)" + FullJson() + "}"),
             Not(HasSubstr("other")), Not(HasSubstr("s3cret"))),
       Eq(""), 0},
      // After a hand edit the copy is refreshed first: the edit is the starting point.
      {"http_host=192.0.2.7\nhttp_port=8080\n", "http_host=192.0.2.7\nhttp_port=3128\n",
       {"set", "http-port=8080"}, "", Eq(""), Eq(nothing), 0},
      {"http_host=192.0.2.7\nhttp_port=8080\n", "http_host=192.0.2.7\nhttp_port=3128\n",
       {"set", "--check", "--diff", "http-host=192.0.2.8", "http-port=8080"}, "",
       Eq("-http-host=192.0.2.7\n+http-host=192.0.2.8\n"), Eq(""), 0},
  };
  // clang-format on
  for (const SetCase& c : cases) {
    std::string what = c.config == kNoFile ? "[no file]" : "[" + c.config.substr(0, 20) + "...]";
    for (const auto& a : c.args) what += " " + a;
    SCOPED_TRACE(what);
    Prepare(c.config);
    if (!c.cache.empty()) WriteFile(kCache, c.cache, 0600);
    std::string stamp = Stamp(kMaster), cache_stamp = Stamp(kCache);
    ToolRun r = Tool(c.args, {.input = c.input});
    EXPECT_THAT(r.out, c.out);
    EXPECT_THAT(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
    if (c.after == kUnchanged) {
      EXPECT_EQ(ReadFile(kMaster), c.config == kNoFile ? "<missing>" : c.config);
      EXPECT_EQ(Stamp(kMaster), stamp) << "written";
      if (c.cache == c.config) {
        EXPECT_EQ(Stamp(kCache), cache_stamp) << "the copy written";
      }
    } else {
      EXPECT_EQ(ReadFile(kMaster), c.after);
    }
  }
}

// A copy written after the master is what readers read, as it is.
const std::string kCacheDiffers =
    "zantproxy: /tmp/zantproxy.conf, the copy the library reads, differs from /etc/proxy.conf "
    "and was written after it: readers read it as it is until the master changes; 'zantproxy "
    "reload' replaces it with the master\n";

const std::string kCacheWithoutMaster =
    "zantproxy: /tmp/zantproxy.conf, the copy the library reads, holds entries while there is no "
    "/etc/proxy.conf: readers read it as it is until a master is made; 'zantproxy reload' empties "
    "it\n";

// A hand edit of the master, as a template or a line-in-file task makes it,
// reaches the next reader without a reload: the reading commands have
// nothing to warn of (a status that starts before any reader has read it
// still says the copy differed), and the next set starts from the edit.
TEST_F(CommandLine, AHandEditOfTheMasterReachesTheNextReader) {
  Prepare(kNoFile);
  ASSERT_EQ(Tool({"set", "http-host=192.0.2.7", "http-port=3128"}).status, 0);
  LetSettle(kCache);
  ASSERT_EQ(RunProgram({"sed", "-i", "s/^http_port=.*/http_port=8080/", kMaster}), 0);
  ToolRun first = Tool({"status", "--json"});
  EXPECT_EQ(first.err, "");
  auto first_json = nlohmann::json::parse(first.out, nullptr, false);
  EXPECT_EQ(first_json.value("cache_differs", false), true) << first.out;
  EXPECT_EQ(first_json["http"]["port"], "8080") << first.out;
  EXPECT_EQ(Tool({"get", "http-port"}).out, "8080\n");
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"status"}, {"show"}, {"status", "--json"}, {"show", "--json"}}) {
    SCOPED_TRACE(args[0] + (args.size() > 1 ? " --json" : ""));
    ToolRun r = Tool(args);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    if (args.size() > 1) {
      auto json = nlohmann::json::parse(r.out, nullptr, false);
      EXPECT_EQ(json.value("cache_differs", true), false) << r.out;
    }
  }
  EXPECT_EQ(ReadFile(kCache), ReadFile(kMaster));

  ToolRun r = Tool({"set", "http-host=192.0.2.8"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(ReadFile(kMaster), "http_host=192.0.2.8\nhttp_port=8080\n");
  EXPECT_EQ(Tool({"get", "http-port"}).out, "8080\n");
  EXPECT_EQ(Tool({"status"}).err, "");
}

// Any user may make a directory at the copy's place in /tmp, and no rename
// replaces one: the library then reads the master itself and saves past
// it, so neither a set nor a reload is held up by it.
TEST_F(CommandLine, ADirectoryAtTheCopysPlaceHoldsNoChangeUp) {
  const std::string off = "proxy_enabled=no\nhttp_host=192.0.2.7\n";
  const std::string on = "proxy_enabled=yes\nhttp_host=192.0.2.7\n";
  struct DirCase {
    std::vector<std::string> args;
    std::string out, err, after;
  } cases[] = {
      {{"set", "proxy=on"}, "", "", on},
      {{"set", "--json", "--check", "proxy=on"}, "\"changed\":true", "", off},
      {{"set", "proxy=off"}, "", "zantproxy: no setting changed; nothing was written\n", off},
      {{"reload"}, "", "zantproxy: no setting changed\n", off},
  };
  for (const DirCase& c : cases) {
    std::string what;
    for (const auto& a : c.args) what += " " + a;
    SCOPED_TRACE(what);
    Prepare(off);
    ASSERT_EQ(::mkdir(kCache, 0755), 0);
    ASSERT_EQ(::chown(kCache, 65534, 65534), 0);
    ToolRun r = Tool(c.args);
    // The library logs each refresh it could not make; read, so that the
    // socket never fills and holds the next run up.
    (void)TakeSyslog();
    EXPECT_THAT(r.out, HasSubstr(c.out));
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(ReadFile(kMaster), c.after);
    EXPECT_EQ(Tool({"get", "proxy"}).out, c.after == on ? "on\n" : "off\n");
    (void)TakeSyslog();
    EXPECT_EQ(::rmdir(kCache), 0);
  }
}

// reload: the copy made from the master, and each setting that readers now
// see changed, the password masked.
TEST_F(CommandLine, ReloadSaysWhatChanged) {
  const std::string edited = "http_host=192.0.2.7\nhttp_port=9090\n";
  const std::string copied = "http_host=192.0.2.7\nhttp_port=3128\n";
  const std::string defaults =
      R"({"proxy":false,"per_type":false,"bypass":true,"auth":false,"user":"","password":false,)"
      R"("http_host":"","http_port":"80","https_host":"","https_port":"80","bypass_hosts":[]})";
  std::string full_other_password = kFull;
  full_other_password.replace(full_other_password.find("s3cret"), 6, "hunter2");
  struct ReloadCase {
    std::string master;  // or kNoFile
    std::string cache;   // the copy left behind, or empty for none
    std::vector<std::string> args;
    Matcher<std::string> out;
    std::string err;
  };
  // clang-format off
  const ReloadCase cases[] = {
      {edited, copied, {"reload"}, Eq("-http-port=3128\n+http-port=9090\n"), ""},
      {edited, copied, {"reload", "--json"},
       JsonIs(R"({"changed":true,"changes":["http_port"],)"
              R"("before":{"proxy":false,"per_type":false,"bypass":true,"auth":false,"user":"",)"
              R"("password":false,"http_host":"192.0.2.7","http_port":"3128","https_host":"",)"
              R"("https_port":"80","bypass_hosts":[]},)"
              R"("after":{"proxy":false,"per_type":false,"bypass":true,"auth":false,"user":"",)"
              R"("password":false,"http_host":"192.0.2.7","http_port":"9090","https_host":"",)"
              R"("https_port":"80","bypass_hosts":[]}})"),
       ""},
      {full_other_password, kFull, {"reload"}, Eq("-password=********\n+password=********\n"), ""},
      {full_other_password, kFull, {"reload", "--json"},
       AllOf(JsonIs(R"({"changed":true,"changes":["password"],"before":)" + FullJson() +
                    R"(,"after":)" + FullJson() + "}"),
             Not(HasSubstr("hunter2")), Not(HasSubstr("s3cret"))),
       ""},
      {kFull, kFull, {"reload"}, Eq(""), "zantproxy: no setting changed\n"},
      {kFull, "", {"reload", "--json"},
       JsonIs(R"({"changed":false,"changes":[],"before":)" + FullJson() + R"(,"after":)" +
              FullJson() + "}"),
       ""},
      // The master removed by hand: the defaults apply once the copy follows.
      {kNoFile, "proxy_enabled=yes\nhttp_host=192.0.2.7\n", {"reload"},
       Eq("-proxy=on\n+proxy=off\n-http-host=192.0.2.7\n+http-host=\n"), ""},
      {kNoFile, "proxy_enabled=yes\n", {"reload", "--json"},
       JsonIs(R"({"changed":true,"changes":["proxy"],"before":)" +
              defaults.substr(0, 9) + "true" + defaults.substr(14) + R"(,"after":)" + defaults +
              "}"),
       ""},
  };
  // clang-format on
  for (const ReloadCase& c : cases) {
    std::string what = (c.master == kNoFile ? "[no file]" : "[" + c.master.substr(0, 20) + "]") +
                       " copy [" + c.cache.substr(0, 20) + "]";
    for (const auto& a : c.args) what += " " + a;
    SCOPED_TRACE(what);
    Prepare(c.master);
    if (!c.cache.empty()) WriteFile(kCache, c.cache, 0600);
    EXPECT_EQ(Tool({"status"}).err, c.cache.empty() || c.cache == c.master ? ""
                                    : c.master == kNoFile                  ? kCacheWithoutMaster
                                                                           : kCacheDiffers);
    ToolRun r = Tool(c.args);
    EXPECT_THAT(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(ReadFile(kCache), c.master == kNoFile ? "" : c.master);
    EXPECT_EQ(Tool({"status"}).err, "");
  }
}

// verify: one line per problem on stdout and exit 1, a clean file OK and
// exit 0, a file that cannot be read exit 2 with its cause; nothing written.
TEST_F(CommandLine, VerifyTellsWhatTheLibraryWouldReadOtherwise) {
  const std::string hostile =
      "proxy_enabled=on\nhttp_port = "
      "8080\nhttp_port=99999\nproxy_pwd=s3cret\r\nhttp_host=a\x1b[2Jb\n";
  const std::string lines =
      "/etc/proxy.conf:1: proxy_enabled is 'on', which the library reads as off: it takes yes (in "
      "any letter case) for on and no for off\n"
      "/etc/proxy.conf:2: blanks around the key http_port: the library reads 'http_port ' as "
      "another program's key and ignores the line\n"
      "/etc/proxy.conf:3: http_port '99999' is out of the port range 1 to 65535\n"
      "/etc/proxy.conf:4: the line ends in a carriage return (a DOS line end), which the library "
      "keeps in the value of proxy_pwd\n"
      "/etc/proxy.conf:5: http_host 'a\\x1b[2Jb' holds a control character\n";
  WriteFile("/tmp/template.conf", "proxy_enabled=true\n", 0644);
  // clang-format off
  RunCases({
      {kFull, {"verify"}, "", Eq("/etc/proxy.conf: OK\n"), Eq(""), 0},
      {kFull, {"verify", "--json"}, "", Eq("[]\n"), Eq(""), 0},
      {hostile, {"verify"}, "", Eq(lines), Eq(""), 1},
      {hostile, {"verify", "--json"}, "",
       AllOf(JsonIs(R"([{"line":1,"key":"proxy_enabled","problem":"proxy_enabled is 'on', which )"
                    R"(the library reads as off: it takes yes (in any letter case) for on and )"
                    R"(no for off"},)"
                    R"({"line":2,"key":"http_port ","problem":"blanks around the key )"
                    R"(http_port: the library reads 'http_port ' as another program's key and )"
                    R"(ignores the line"},)"
                    R"({"line":3,"key":"http_port","problem":"http_port '99999' is out of the )"
                    R"(port range 1 to 65535"},)"
                    R"({"line":4,"key":"proxy_pwd","problem":"the line ends in a carriage )"
                    R"(return (a DOS line end), which the library keeps in the value of )"
                    R"(proxy_pwd"},)"
                    R"({"line":5,"key":"http_host","problem":"http_host 'a\u001b[2Jb' holds a )"
                    R"(control character"}])"),
             Not(HasSubstr("s3cret"))),
       Eq(""), 1},
      {kNoFile, {"verify", "/tmp/template.conf"}, "",
       StartsWith("/tmp/template.conf:1: proxy_enabled is 'true'"), Eq(""), 1},
      {kNoFile, {"verify", "-"}, "http_prot=1\n",
       Eq("(standard input):1: unknown key 'http_prot', perhaps http_port: the library ignores "
          "the line\n"), Eq(""), 1},
      {kNoFile, {"verify", "--json", "-"}, "", Eq("[]\n"), Eq(""), 0},
      {kNoFile, {"verify"}, "", Eq(""),
       Eq("zantproxy: cannot read /etc/proxy.conf: No such file or directory\n"), 2},
      {kNoFile, {"verify", "/tmp"}, "", Eq(""), Eq("zantproxy: cannot read /tmp: Is a directory\n"),
       2},
      {kNoFile, {"verify", "/dev/null"}, "", Eq(""),
       Eq("zantproxy: cannot read /dev/null: not a regular file\n"), 2},
      {kNoFile, {"verify", "a", "b"}, "", Eq(""),
       Eq("zantproxy: unexpected argument 'b' for 'verify'\n"), 2},
  });
  // clang-format on
  Prepare(kFull);
  ToolRun r = Tool({"verify"}, {.as_nobody = true});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "zantproxy: cannot read /etc/proxy.conf: Permission denied\n");
  EXPECT_EQ(r.status, 2);
}

// reload warns on stderr of what verify finds in the master it put live.
TEST_F(CommandLine, ReloadWarnsOfTheProblemsItPutsLive) {
  Prepare("http_host=192.0.2.7\nproxy_enabled=on\n");
  WriteFile(kCache, "proxy_enabled=on\n", 0600);
  ToolRun r = Tool({"reload"});
  EXPECT_EQ(r.out, "-http-host=\n+http-host=192.0.2.7\n");
  EXPECT_EQ(r.err,
            "zantproxy: /etc/proxy.conf:2: proxy_enabled is 'on', which the library reads as off: "
            "it takes yes (in any letter case) for on and no for off\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(ReadFile(kCache), "http_host=192.0.2.7\nproxy_enabled=on\n");
}

// status and show in each state of the copy, as root and as a user who may
// not replace root's: what readers read, whether the copy differed before
// the read, what is said of it, and the copy the read leaves.
TEST_F(CommandLine, StatusAndShowTellEachStateOfTheCopy) {
  const std::string master = "http_host=192.0.2.7\nhttp_port=9090\n";
  const std::string copy = "http_host=192.0.2.7\nhttp_port=3128\n";
  const std::string stays =
      "zantproxy: /tmp/zantproxy.conf, the copy the library reads, is older than "
      "/etc/proxy.conf and cannot be replaced by this user (it is another user's): readers that "
      "cannot replace it read the master itself\n";
  struct CopyCase {
    const char* name;
    bool has_master;
    bool copy_first;  // else written after the master
    uid_t copy_owner;
    bool as_nobody;
    std::string err;         // of status and of show
    nlohmann::json differs;  // cache_differs
    std::string port;        // what readers read
    std::string copy_after;
  } cases[] = {
      {"stale", true, true, 0, false, "", true, "9090", master},
      {"stale, another user's", true, true, 0, true, stays, true, "9090", copy},
      {"written after the master", true, false, 0, false, kCacheDiffers, true, "3128", copy},
      {"no master, a copy with entries", false, false, 0, false, kCacheWithoutMaster, true, "3128",
       copy},
      // Readers do not believe another user's copy: root replaces it, a
      // user who cannot reads the master.
      {"untrusted", true, false, 4242, false, "", nullptr, "9090", master},
      {"untrusted, another user's", true, false, 4242, true, "", nullptr, "9090", copy},
  };
  for (const CopyCase& c : cases) {
    for (const char* command : {"status", "show"}) {
      for (bool json : {false, true}) {
        SCOPED_TRACE(std::string(c.name) + ": " + command + (json ? " --json" : ""));
        Prepare(kNoFile);
        auto write_copy = [&] {
          WriteFile(kCache, copy, 0644);
          ASSERT_EQ(::chown(kCache, c.copy_owner, c.copy_owner), 0);
          LetSettle(kCache);
        };
        if (c.copy_first) write_copy();
        if (c.has_master) {
          WriteFile(kMaster, master, 0644);
          LetSettle(kMaster);
        }
        if (!c.copy_first) write_copy();
        std::vector<std::string> args = {command};
        if (json) args.push_back("--json");
        ToolRun r = Tool(args, {.as_nobody = c.as_nobody});
        (void)TakeSyslog();
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, 0);
        if (json) {
          auto out = nlohmann::json::parse(r.out, nullptr, false);
          EXPECT_EQ(out["cache_differs"], c.differs) << r.out;
          if (std::string(command) == "status") {
            EXPECT_EQ(out["http"]["port"], c.port) << r.out;
          }
        } else if (std::string(command) == "show") {
          EXPECT_EQ(r.out, "http_host=192.0.2.7\nhttp_port=" + c.port + "\n");
        } else {
          EXPECT_THAT(r.out, HasSubstr("http: 192.0.2.7:" + c.port + "\n"));
        }
        EXPECT_EQ(ReadFile(kCache), c.copy_after);
      }
    }
  }

  // What this user's readers pass over and may not replace holds no reload
  // of theirs up: another user's copy, or link, in the sticky /tmp.
  for (bool link : {false, true}) {
    SCOPED_TRACE(link ? "reload past another user's link" : "reload past another user's copy");
    Prepare(kNoFile);
    WriteFile(kMaster, master, 0644);
    LetSettle(kMaster);
    if (link)
      ASSERT_EQ(::symlink(kMaster, kCache), 0);
    else
      WriteFile(kCache, copy, 0644);
    ASSERT_EQ(::lchown(kCache, 4242, 4242), 0);
    ToolRun r = Tool({"reload"}, {.as_nobody = true});
    (void)TakeSyslog();
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "zantproxy: no setting changed\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(IsRegular(kCache), !link);
  }
}

// A user who can read the master but not the copy gets the master's values
// from the library and no claim about the copy, which it cannot compare;
// root, who can, is told. Nor can that user refresh root's copy.
TEST_F(CommandLine, AReaderWhoCannotCompareMakesNoClaim) {
  Prepare(kNoFile);
  WriteFile(kMaster, "http_host=192.0.2.7\nhttp_port=9090\n", 0644);
  WriteFile(kCache, "http_host=192.0.2.7\nhttp_port=3128\n", 0600);
  ToolRun r = Tool({"status", "--json"}, {.as_nobody = true});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  auto json = nlohmann::json::parse(r.out, nullptr, false);
  EXPECT_TRUE(json["cache_differs"].is_null()) << r.out;
  EXPECT_EQ(json["http"]["port"], "9090") << r.out;
  r = Tool({"show"}, {.as_nobody = true});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "http_host=192.0.2.7\nhttp_port=9090\n");

  r = Tool({"reload"}, {.as_nobody = true});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "zantproxy: cannot bring /tmp/zantproxy.conf up to date with /etc/proxy.conf: "
            "Operation not permitted\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(ReadFile(kCache), "http_host=192.0.2.7\nhttp_port=3128\n");

  r = Tool({"status", "--json"});
  EXPECT_EQ(r.err, kCacheDiffers);
  json = nlohmann::json::parse(r.out, nullptr, false);
  EXPECT_EQ(json["cache_differs"], true) << r.out;
}

// --json=short and --json=pretty on every command that prints JSON, the
// same document either way; a form that is neither is our usage error.
TEST_F(CommandLine, JsonComesShortOrPretty) {
  const std::vector<std::vector<std::string>> commands = {{"show"},
                                                          {"status"},
                                                          {"get", "proxy"},
                                                          {"get", "http_host"},
                                                          {"set", "--check", "proxy=off"},
                                                          {"reload"},
                                                          {"addr"},
                                                          {"auth"},
                                                          {"check", "http://10.1.2.3/"},
                                                          {"interfaces"},
                                                          {"env"}};
  for (const auto& command : commands) {
    std::string what;
    for (const auto& a : command) what += a + " ";
    SCOPED_TRACE(what);
    std::vector<ToolRun> runs;
    for (const char* form : {"--json", "--json=short", "--json=pretty"}) {
      Prepare(kFull);
      std::vector<std::string> args = command;
      args.push_back(form);
      runs.push_back(Tool(args));
      EXPECT_EQ(runs.back().status, 0) << form;
      EXPECT_EQ(runs.back().err, "") << form;
      EXPECT_FALSE(nlohmann::json::parse(runs.back().out, nullptr, false).is_discarded()) << form;
    }
    EXPECT_EQ(runs[0].out, runs[1].out);
    EXPECT_EQ(std::count(runs[0].out.begin(), runs[0].out.end(), '\n'), 1) << runs[0].out;
    if (runs[0].out != "[]\n") {  // no interface but loopback, which is never listed
      EXPECT_GT(std::count(runs[2].out.begin(), runs[2].out.end(), '\n'), 1) << runs[2].out;
    }
    EXPECT_EQ(nlohmann::json::parse(runs[2].out), nlohmann::json::parse(runs[0].out));

    std::vector<std::string> args = command;
    args.push_back("--json=\x1b[2J");
    ToolRun bad = Tool(args);
    EXPECT_EQ(bad.out, "");
    EXPECT_EQ(bad.err, "zantproxy: bad value '\\x1b[2J' for --json (short, pretty)\n");
    EXPECT_EQ(bad.status, 2);
  }
  // clang-format off
  const Case cases[] = {
      {kFull, {"get", "--json=pretty", "proxy_enabled"}, "",
       Eq("{\n  \"name\": \"proxy\",\n  \"value\": true\n}\n"), Eq(""), 0},
      {kFull, {"get", "https_port", "--json"}, "", Eq(R"({"name":"https-port","value":"3129"})" "\n"),
       Eq(""), 0},
      {kFull, {"get", "https_port"}, "", Eq("3129\n"), Eq(""), 0},
      {kNoFile, {"show", "--json=pretty"}, "",
       Eq("{\n  \"entries\": [],\n  \"cache_differs\": false\n}\n"), Eq(kNoConfig), 0},
      {kFull, {"get", "--json", "password"}, "", Eq(""),
       Eq("zantproxy: 'get password' prints the password only with --show-password\n"), 2},
  };
  // clang-format on
  for (const Case& c : cases) {
    std::string what;
    for (const auto& a : c.args) what += a + " ";
    SCOPED_TRACE(what);
    Prepare(c.config);
    ToolRun r = Tool(c.args);
    EXPECT_THAT(r.out, c.out);
    EXPECT_THAT(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
  }
}

// check gives the library's answer, which names the HTTP server for every
// URL; for an https URL under per-type it names the HTTPS server beside it,
// which env and pac hand such a URL to.
TEST_F(CommandLine, CheckNamesTheHttpsServerBesideTheAnswer) {
  std::string one_server = kFull;
  one_server.replace(one_server.find("adv_enabled=yes"), 15, "adv_enabled=no");
  const std::string no_https_host =
      "proxy_enabled=yes\nadv_enabled=yes\nhttp_host=192.0.2.7\nhttp_port=3128\n";
  // clang-format off
  const Case cases[] = {
      {kFull, {"check", "https://198.51.100.1/", "http://198.51.100.1/", "HTTPS://10.1.2.3/"}, "",
       Eq("https://198.51.100.1/: proxy 192.0.2.7:3128 (HTTPS server 192.0.2.8:3129)\n"
          "http://198.51.100.1/: proxy 192.0.2.7:3128\nHTTPS://10.1.2.3/: direct\n"),
       Eq(""), 0},
      {one_server, {"check", "https://198.51.100.1/"}, "",
       Eq("https://198.51.100.1/: proxy 192.0.2.7:3128\n"), Eq(""), 0},
      {no_https_host, {"check", "https://198.51.100.1/"}, "",
       Eq("https://198.51.100.1/: proxy 192.0.2.7:3128 (no HTTPS server is set)\n"), Eq(""), 0},
      {kFull, {"check", "--json", "https://198.51.100.1/", "http://198.51.100.1/"}, "",
       JsonIs(R"([{"url":"https://198.51.100.1/","decision":"proxy","proxy":"192.0.2.7:3128",
                   "https_proxy":"192.0.2.8:3129",
                   "reason":{"code":"public","addresses":["198.51.100.1"]}},
                  {"url":"http://198.51.100.1/","decision":"proxy","proxy":"192.0.2.7:3128",
                   "https_proxy":null,
                   "reason":{"code":"public","addresses":["198.51.100.1"]}}])"),
       Eq(""), 0},
      {one_server, {"check", "--json", "https://198.51.100.1/"}, "",
       JsonIs(R"([{"url":"https://198.51.100.1/","decision":"proxy","proxy":"192.0.2.7:3128",
                   "https_proxy":"192.0.2.7:3128",
                   "reason":{"code":"public","addresses":["198.51.100.1"]}}])"),
       Eq(""), 0},
  };
  // clang-format on
  for (const Case& c : cases) {
    std::string what;
    for (const auto& a : c.args) what += a + " ";
    SCOPED_TRACE(what + c.config.substr(0, 40));
    Prepare(c.config);
    ToolRun r = Tool(c.args);
    EXPECT_THAT(r.out, c.out);
    EXPECT_THAT(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
  }
}

// check --explain says after each answer why the library gave it, and the
// JSON carries the same reason as an object; "-" stands for the lines of
// standard input.
TEST_F(CommandLine, CheckSaysWhy) {
  // clang-format off
  const Case cases[] = {
      {kFull, {"check", "--explain", "http://198.51.100.1/", "-", "http://[::1]/"},
       "http://10.1.2.3/x\n\nhttp://[::ffff:127.0.0.1]/\r\nhttp://no.such.host/\nhttp://\n"
       "http://[::1/",
       Eq("http://198.51.100.1/: proxy 192.0.2.7:3128 because every address is public "
          "(198.51.100.1)\n"
          "http://10.1.2.3/x: direct because 10.1.2.3 is in the private range 10.0.0.0/8\n"
          "http://[::ffff:127.0.0.1]/: direct because ::ffff:127.0.0.1 (127.0.0.1) is in the "
          "loopback range 127.0.0.0/8\n"
          "http://no.such.host/: undecided because the host does not resolve (EAI_NONAME)\n"
          "http://: undecided because the URL has no host\n"
          "http://[::1/: undecided because the URL's host cannot be told\n"
          "http://[::1]/: direct because ::1 is this machine\n"),
       Eq(""), 1},
      {kFull, {"check", "--explain", "https://[fd00::1]/", "http://169.254.1.1/"}, "",
       Eq("https://[fd00::1]/: direct because fd00::1 is in the local IPv6 range fc00::/6\n"
          "http://169.254.1.1/: direct because 169.254.1.1 is in the link-local range "
          "169.254.0.0/16\n"),
       Eq(""), 0},
      {kNoFile, {"check", "--explain", "http://198.51.100.1/"}, "",
       Eq("http://198.51.100.1/: direct because the proxy is off\n"), Eq(""), 0},
      {"proxy_enabled=yes\nbypass_enabled=no\nhttp_host=192.0.2.7\n",
       {"check", "--explain", "http://10.1.2.3/"}, "",
       Eq("http://10.1.2.3/: proxy 192.0.2.7:80 because bypass is off\n"), Eq(""), 0},
      {kFull, {"check", "--json", "-"}, "http://[::ffff:10.1.2.3]/\nhttp://[::1/\n",
       JsonIs(R"([{"url":"http://[::ffff:10.1.2.3]/","decision":"direct","proxy":null,
                   "https_proxy":null,
                   "reason":{"code":"private-range","address":"::ffff:10.1.2.3",
                             "mapped":"10.1.2.3","range":"10.0.0.0/8"}},
                  {"url":"http://[::1/","decision":"undecided","proxy":null,
                   "https_proxy":null,"reason":{"code":"bad-url"}}])"),
       Eq(""), 1},
      {kFull, {"check", "--json", "-"}, "", JsonIs("[]"), Eq(""), 0},
      // The exception that sent a URL direct, bypass off as well.
      {"proxy_enabled=yes\nbypass_enabled=no\nhttp_host=192.0.2.7\n"
       "bypass_hosts=.corp.example, 198.51.100.0/24\n",
       {"check", "--explain", "http://corp.example/", "http://[::ffff:198.51.100.9]/",
        "http://198.51.101.1/"}, "",
       Eq("http://corp.example/: direct because corp.example matches the exception "
          ".corp.example\n"
          "http://[::ffff:198.51.100.9]/: direct because ::ffff:198.51.100.9 (198.51.100.9) "
          "matches the exception 198.51.100.0/24\n"
          "http://198.51.101.1/: proxy 192.0.2.7:80 because bypass is off\n"),
       Eq(""), 0},
      {"proxy_enabled=yes\nhttp_host=192.0.2.7\nbypass_hosts=*.corp.example\n",
       {"check", "--json", "http://a.corp.example/"}, "",
       JsonIs(R"([{"url":"http://a.corp.example/","decision":"direct","proxy":null,
                   "https_proxy":null,"reason":{"code":"exception","host":"a.corp.example",
                   "entry":"*.corp.example"}}])"),
       Eq(""), 0},
  };
  // clang-format on
  for (const Case& c : cases) {
    std::string what;
    for (const auto& a : c.args) what += a + " ";
    SCOPED_TRACE(what + c.config.substr(0, 40));
    Prepare(c.config);
    ToolRun r = Tool(c.args, {.input = c.input});
    EXPECT_THAT(r.out, c.out);
    EXPECT_THAT(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
  }

  // Asked why, a reader who may not read the configuration is told so per
  // URL as well as in the message.
  Prepare(kFull);
  ToolRun r = Tool({"check", "--json", "--explain", "http://198.51.100.1/"}, {.as_nobody = true});
  EXPECT_THAT(r.out, JsonIs(R"([{"url":"http://198.51.100.1/","decision":"undecided",
                                 "proxy":null,"https_proxy":null,
                                 "reason":{"code":"config-unreadable","error":"EACCES"}}])"));
  EXPECT_THAT(r.err, HasSubstr("zantproxy: cannot read /etc/proxy.conf: Permission denied\n"));
  EXPECT_EQ(r.status, 1);
  r = Tool({"check", "--explain", "http://198.51.100.1/"}, {.as_nobody = true});
  EXPECT_EQ(r.out,
            "http://198.51.100.1/: undecided because the configuration cannot be read "
            "(EACCES)\n");
  EXPECT_EQ(r.status, 1);
}

// A standard input that cannot be read is a failure, not an empty list: a
// script whose input went missing is told so.
TEST_F(CommandLine, CheckTellsAnUnreadableStandardInput) {
  const struct {
    const char* what;
    const char* input;  // a path, or nullptr for a closed stdin
    const char* err;
  } cases[] = {
      {"a directory", "/etc", "zantproxy: cannot read standard input: Is a directory\n"},
      {"stdin closed", nullptr, "zantproxy: cannot read standard input: Bad file descriptor\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Prepare(kFull);
    int fd = c.input ? ::open(c.input, O_RDONLY | O_CLOEXEC) : kClosed;
    ASSERT_NE(fd, -1);
    for (const char* form : {"--explain", "--json"}) {
      ToolRun r = Tool({"check", form, "http://10.1.2.3/", "-"}, {.stdin_fd = fd});
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, c.err);
      EXPECT_EQ(r.status, 1);
    }
    if (fd >= 0) ::close(fd);
  }
}

// A user who may not read the master is told so, and is never shown the
// defaults in its place.
TEST_F(CommandLine, UnreadableMasterIsAnErrorForEveryReader) {
  const std::vector<std::vector<std::string>> readers = {
      {"show"},
      {"show", "--json"},
      {"status"},
      {"status", "--json"},
      {"get", "proxy"},
      {"addr"},
      {"auth"},
      {"check", "http://198.51.100.1/"},
      {"set", "proxy", "off"},
      {"set", "--check", "proxy", "off"},
      {"env"},
      {"pac"},
  };
  for (unsigned mode : {0600u, 0644u}) {
    for (const auto& args : readers) {
      std::string what = "mode " + std::to_string(mode);
      for (const auto& a : args) what += " " + a;
      SCOPED_TRACE(what);
      Prepare(kNoFile);
      WriteFile(kMaster, kFull, mode);
      ToolRun r = Tool(args, {.as_nobody = true});
      if (mode == 0600) {
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err,
                  "zantproxy: cannot read /etc/proxy.conf: Permission denied\n"
                  "zantproxy: to let a service read it, root gives it to the group zantproxy "
                  "('chgrp zantproxy /etc/proxy.conf && chmod 0640 /etc/proxy.conf') and adds the "
                  "service to the group: 'adduser USER zantproxy', or "
                  "SupplementaryGroups=zantproxy in a systemd unit (see zantproxy(1))\n");
        EXPECT_EQ(r.status, 1);
      } else if (args[0] == "set" && args[1] != "--check") {
        // Readable, but /etc is not this user's to write.
        EXPECT_EQ(r.err,
                  "zantproxy: cannot save the settings to /etc/proxy.conf: Permission denied: "
                  "changing the settings needs root; nothing was changed\n");
        EXPECT_EQ(r.status, 1);
      } else if (args[0] == "status") {
        EXPECT_EQ(r.err, kEveryoneReadsThePassword);
        EXPECT_EQ(r.status, 0);
      } else {
        EXPECT_EQ(r.err, "") << "the same user reads a readable master";
        EXPECT_EQ(r.status, 0);
      }
      EXPECT_EQ(ReadFile(kMaster), kFull);
    }
  }
}

// What is at /etc/proxy.conf when it is no regular file: the library reads
// none of these, so the defaults it would answer with are not the
// configuration, and nothing may be saved over them.
TEST_F(CommandLine, AMasterThatIsNoRegularFileIsNotReadAsTheDefaults) {
  const std::vector<std::vector<std::string>> commands = {
      {"show"}, {"status", "--json"}, {"get", "proxy"}, {"env"}, {"set", "proxy", "on"}};
  struct State {
    const char* what;
    std::vector<std::string> make;  // run in the sandbox
    std::string err;
  } states[] = {
      {"a FIFO", {"mkfifo", kMaster}, "not a regular file"},
      {"a device", {"ln", "-s", "/dev/zero", kMaster}, "not a regular file"},
      {"a directory", {"mkdir", kMaster}, "Is a directory"},
      {"a link to itself",
       {"ln", "-s", "proxy.conf", kMaster},
       "Too many levels of symbolic links"},
  };
  for (const State& state : states) {
    for (const auto& args : commands) {
      std::string what = state.what;
      for (const auto& a : args) what += " " + a;
      SCOPED_TRACE(what);
      Prepare(kNoFile);
      ASSERT_EQ(RunProgram(state.make), 0);
      struct stat before {};
      ASSERT_EQ(::lstat(kMaster, &before), 0);
      ToolRun r = Tool(args);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "zantproxy: cannot read /etc/proxy.conf: " + state.err + "\n");
      EXPECT_EQ(r.status, 1);
      struct stat after {};
      EXPECT_EQ(::lstat(kMaster, &after), 0);
      EXPECT_EQ(after.st_ino, before.st_ino) << "replaced";
      (void)RunProgram({"rm", "-rf", kMaster});
    }
  }
}

// Output that cannot be written is a failure that is told, never a
// success: a closed stdout, a pipe that nobody reads, a full device. A
// closed stdout is also never left free for the library to take: with the
// cache copy's place held by a directory the library logs, and the socket
// of its log would otherwise become the tool's stdout.
TEST_F(CommandLine, OutputThatCannotBeWrittenIsAFailure) {
  int unread[2];
  ASSERT_EQ(::pipe2(unread, O_CLOEXEC), 0);
  ::close(unread[0]);
  int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  const struct {
    const char* what;
    int fd;
    std::string err;
  } sinks[] = {
      {"stdout closed", kClosed, "Bad file descriptor"},
      {"a pipe nobody reads", unread[1], "Broken pipe"},
      {"/dev/full", full, "No space left on device"},
  };
  const std::vector<std::vector<std::string>> commands = {{"show", "--show-password"},
                                                          {"get", "password", "--show-password"},
                                                          {"status", "--json"},
                                                          {"auth"},
                                                          {"env"},
                                                          {"pac"},
                                                          {"check", "http://10.1.2.3/"},
                                                          {"--help"},
                                                          {"--version"}};
  for (const auto& sink : sinks) {
    for (bool logging : {false, true}) {
      for (const auto& args : commands) {
        std::string what = std::string(sink.what) + (logging ? ", the library logging:" : ":");
        for (const auto& a : args) what += " " + a;
        SCOPED_TRACE(what);
        Prepare(kFull);
        if (logging) {
          ASSERT_EQ(::mkdir(kCache, 0755), 0);
        }
        (void)TakeSyslog();
        ToolRun r = Tool(args, {.stdout_fd = sink.fd});
        EXPECT_EQ(r.err, "zantproxy: cannot write to standard output: " + sink.err + "\n");
        EXPECT_EQ(r.status, 1);
        for (const SyslogLine& line : TakeSyslog())
          EXPECT_THAT(line.text, StartsWith("proxy_internal_lib_conf:")) << "output in the log";
        ::rmdir(kCache);
      }
    }
    // A set whose report is lost has still saved, and says so; one that
    // saved nothing fails as any other command.
    struct SetCase {
      std::vector<std::string> args;
      std::string err;
      int status;
      std::string after;
    } sets[] = {
        {{"set", "--diff", "proxy=off"},
         "zantproxy: the settings were saved, but what changed cannot be written to standard "
         "output: " +
             sink.err + "\n",
         3,
         "proxy_enabled=no\n"},
        {{"set", "--json", "user=bob", "password"},
         "zantproxy: the settings were saved, but what changed cannot be written to standard "
         "output: " +
             sink.err + "\n",
         3,
         "proxy_user=bob\nproxy_pwd=new\n"},
        {{"set", "--check", "proxy=off"},
         "zantproxy: cannot write to standard output: " + sink.err + "\n",
         1,
         ""},
    };
    for (const SetCase& c : sets) {
      std::string what = sink.what;
      for (const auto& a : c.args) what += " " + a;
      SCOPED_TRACE(what);
      Prepare(kFull);
      ToolRun r = Tool(c.args, {.input = "new\n", .stdout_fd = sink.fd});
      EXPECT_EQ(r.err, c.err);
      EXPECT_EQ(r.status, c.status);
      EXPECT_THAT(ReadFile(kMaster), c.after.empty() ? Matcher<std::string>(Eq(kFull))
                                                     : Matcher<std::string>(StartsWith(c.after)));
    }
  }
  ::close(unread[1]);
  ::close(full);
}

// Commands that change different settings at the same time all take
// effect: each writes only its own keys, onto the master as it finds it
// under the library's lock, so that none undoes another's save.
TEST_F(CommandLine, ConcurrentSetsKeepEveryChange) {
  const std::vector<std::vector<std::string>> changes = {
      {"set", "proxy=on"},       {"set", "auth", "on"},           {"set", "bypass=off"},
      {"set", "user=bob"},       {"set", "per-type", "on"},       {"set", "http-host=192.0.2.7"},
      {"set", "http-port=3128"}, {"set", "https-host=192.0.2.8"}, {"set", "https-port=3129"},
  };
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Prepare("proxy_enabled=no\n");
    std::list<testkit::RunningProgram> tools;
    for (const auto& args : changes) tools.emplace_back(ToolProgram(args, {})).CloseIn();
    for (auto& tool : tools) {
      int status = tool.Wait();
      EXPECT_EQ(ReadAll(tool.err()), "");
      EXPECT_EQ(status, 0);
    }
    std::string status = Tool({"status"}).out;
    EXPECT_EQ(status,
              "proxy: on\nper-type: on\nbypass: off\nauth: on\nuser: bob\npassword: (none)\n"
              "http: 192.0.2.7:3128\nhttps: 192.0.2.8:3129\n");
  }
}

// Other programs save after a set has loaded the settings, before each of
// its later loads (should it make any): the set does not fail, names only
// what it changes itself, shows the settings it loaded, and keeps the
// other's change.
TEST_F(CommandLine, SavesAfterTheLoadOfASetAreNotTakenForItsChange) {
  for (bool check : {true, false}) {
    SCOPED_TRACE(check ? "--check" : "set");
    Prepare(kFull);
    std::vector<std::string> args = {"set", "--json", "proxy=off"};
    if (check) args.insert(args.begin() + 1, "--check");
    ToolRun r = Tool(args, {.preload = "libzantproxy_e2e_interloper.so"});
    EXPECT_THAT(r.out, JsonIs(R"({"changed":true,"changes":["proxy"],"before":)" + FullJson() +
                              R"(,"after":)" + FullJson(R"("proxy":false)") + "}"));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    const std::string master = ReadFile(kMaster);
    EXPECT_THAT(master, HasSubstr("proxy_user=interloper"));
    EXPECT_EQ(master.find("proxy_enabled=yes") == std::string::npos, !check);
    EXPECT_EQ(master.starts_with("proxy_enabled=no\n"), !check);
  }
}

// The password line from whatever standard input is: it ends at a line
// feed, at the end of the input, or at a length no password has, so that
// an endless input (a device, a stream without line feeds) ends too.
TEST_F(CommandLine, PasswordInputEndsAtALineOrALimit) {
  const std::string longest(65536, 'p');
  WriteFile("/tmp/longest", longest + "\nrest");
  WriteFile("/tmp/too-long", longest + "p\n");
  const std::string too_long =
      "zantproxy: the password line is longer than 65536 bytes; nothing was changed\n";
  const struct {
    const char* what;
    const char* input;  // a path, or nullptr for a closed stdin
    std::string err;
    int status;
    // clang-format off
  } cases[] = {
      {"the longest line", "/tmp/longest", "", 0},
      {"a line too long", "/tmp/too-long", too_long, 1},
      {"an endless input", "/dev/zero", too_long, 1},
      {"a directory", "/etc", "zantproxy: cannot read the password from standard input: Is a "
                              "directory\n", 1},
      {"stdin closed", nullptr, "zantproxy: cannot read the password from standard input: Bad "
                                "file descriptor\n", 1},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Prepare(kFull);
    int fd = c.input ? ::open(c.input, O_RDONLY | O_CLOEXEC) : kClosed;
    ASSERT_NE(fd, -1);
    ToolRun r = Tool({"set", "password"}, {.stdin_fd = fd});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    if (fd >= 0) ::close(fd);
    std::string master = ReadFile(kMaster);
    if (c.status == 0) {
      EXPECT_THAT(master, StartsWith("proxy_pwd=" + longest + "\n"));
    } else {
      EXPECT_EQ(master, kFull);
    }
  }
}

// The password as the tool writes it in a URL, in JSON and in quotes.
std::string PercentEncoded(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

std::string Base64(const std::string& text) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < text.size(); i += 3) {
    uint32_t n = static_cast<unsigned char>(text[i]) << 16;
    if (i + 1 < text.size()) n |= static_cast<unsigned char>(text[i + 1]) << 8;
    if (i + 2 < text.size()) n |= static_cast<unsigned char>(text[i + 2]);
    for (size_t k = 0; k < 4; ++k)
      out += i + k <= text.size() ? kDigits[(n >> (18 - 6 * k)) & 63] : '=';
  }
  return out;
}

// No copy of the password outlives its use in the tool: stopped at its exit
// by gdb, the process holds it nowhere, in none of the forms the tool writes
// it in, whichever command handled it. A copy left behind would go on in a
// core dump, a swapped page or a read of the process's memory. Each run
// finds a settled cache copy, so that the library keeps the configuration
// between its calls, and the run shows that it did: fewer opens of the
// cache copy than calls that read the configuration.
TEST_F(CommandLine, NoCopyOfThePasswordOutlivesItsUse) {
#ifdef ZANTPROXY_SANITIZED
  GTEST_SKIP() << "the sanitizers' runtimes keep memory of their own and make a core useless";
#endif
  if (::access("/usr/bin/gdb", X_OK) != 0)
    GTEST_SKIP() << "gdb is missing (scripts/install-deps installs it)";
  // The calls that read the configuration, each counted as gdb passes it.
  const char* const reading_calls[] = {
      "ZANTProxySettingInit", "ZANTProxyInfoInit", "ZANTProxyGetAddr",    "ZANTProxyGetAddrByUrl",
      "ZANTProxyIsNeedProxy", "ZANTProxyGetAuth",  "ZANTProxyExplainUrl",
  };
  const std::string tool = std::string(sandbox::kCarriedDir) + "/zantproxy";
  // One short enough for std::string to keep it inline, where a copy is easy
  // to leave, and one on the heap that grows every text it goes into; each
  // with bytes that every encoding changes.
  for (const std::string password : {"Qj7\"p'w@x3", "Qj7\"p'w@x3-and-a-longer-tail-0123456789"}) {
    SCOPED_TRACE(password);
    const std::vector<std::pair<std::string, std::string>> forms = {
        {"plain", password},
        {"percent-encoded", PercentEncoded(password)},
        {"JSON or systemd quoted", Replaced(Replaced(password, "\\", "\\\\"), "\"", "\\\"")},
        {"sh quoted", Replaced(password, "'", "'\\''")},
        {"fish quoted", Replaced(Replaced(password, "\\", "\\\\"), "'", "\\'")},
        {"base64 of user:password", Base64("u:" + password)},
    };
    const std::string& json = forms[2].second;
    const std::string url = "http://u:" + forms[1].second + "@192.0.2.7:3128/";
    WriteFile("/tmp/input", password + "\n");
    const struct {
      std::string command;
      std::string shown;    // in the output: the command did its work
      bool keeps;           // more than one reading call, so that a kept text is seen to serve one
      std::string program;  // the tool when empty
      // clang-format off
    } cases[] = {
        {"show --show-password", "\nproxy_pwd=" + password + "\n", false},
        {"show --show-password --json", "\"value\":\"" + json + "\"", false},
        {"get password --show-password", password + "\n", true},
        {"get password --show-password --json=pretty", "\"value\": \"" + json + "\"", true},
        {"auth", "u:" + password + "\n", false},
        {"auth --json", "{\"credentials\":\"u:" + json + "\"}", false},
        {"env", "export http_proxy='" + url + "'\n", true},
        {"env --format fish", "set -gx http_proxy '" + url + "'\n", true},
        {"env --format systemd", "http_proxy=\"" + url + "\"\n", true},
        // apt's helper, which prints what apt sends to the proxy.
        {"http://198.51.100.1/debian/", url + "\n", true, AptHelperPath()},
        {"env --format json", "{\"http_proxy\":\"" + url + "\"", true},
        {"env --no-credentials", "export http_proxy='http://192.0.2.7:3128/'\n", true},
        {"pac", "PROXY 192.0.2.7:3128", true},
        {"status", "\npassword: (set)\n", true},
        {"status --json", "\"password_set\":true", true},
        {"check http://198.51.100.1/ http://10.1.2.3/",
         "http://198.51.100.1/: proxy 192.0.2.7:3128\n", true},
        // Writes it into /etc/zantproxy/proxy.env.
        {"export", "", false},
        // Last: it replaces the files the others read.
        {"set password", "", false},
    };
    // clang-format on
    Prepare("proxy_enabled=yes\nauth_enabled=yes\nproxy_user=u\nproxy_pwd=" + password +
            "\nhttp_host=192.0.2.7\nhttp_port=3128\n");
    // The library makes the cache copy that the runs then find settled.
    ASSERT_EQ(Tool({"status"}).status, 0);
    LetSettle();
    for (const auto& c : cases) {
      SCOPED_TRACE(c.command);
      struct stat before {};
      ASSERT_EQ(::stat(kCache, &before), 0);
      int opens = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
      ASSERT_GE(opens, 0);
      ASSERT_GE(::inotify_add_watch(opens, kCache, IN_OPEN), 0);
      ::unlink("/tmp/core");
      // --readnever: the exported symbols are all it needs, and reading the
      // debugging information would take most of each run.
      std::vector<std::string> argv = {"/usr/bin/gdb", "-q", "-batch", "-nx", "--readnever"};
      argv.insert(argv.end(), {"-ex", "set breakpoint pending on"});
      for (const char* call : reading_calls)
        argv.insert(argv.end(), {"-ex", std::string("dprintf ") + call + ",\"reading call\\n\""});
      argv.insert(argv.end(),
                  {"-ex", "catch syscall exit_group", "-ex",
                   "run " + c.command + " < /tmp/input > /tmp/output", "-ex", "gcore /tmp/core",
                   "-ex", "kill", "--args", c.program.empty() ? tool : c.program});
      testkit::ProgramResult gdb = testkit::RunProgram(
          {.argv = argv, .env = {std::string("LD_LIBRARY_PATH=") + sandbox::kCarriedDir}});
      ASSERT_EQ(gdb.status, 0) << gdb.err;
      std::string core = ReadFile("/tmp/core");
      ASSERT_NE(core, "<missing>");
      if (!c.shown.empty()) {
        EXPECT_THAT(ReadFile("/tmp/output"), HasSubstr(c.shown));
      } else {
        EXPECT_THAT(ReadFile(kMaster), HasSubstr("\nproxy_pwd=" + password + "\n"));
      }
      for (const auto& [form, text] : forms)
        EXPECT_EQ(core.find(text), std::string::npos) << form << ", a copy at " << core.find(text);
      // The allocator writes its own pointers over the head of a freed
      // block: a copy freed unwiped keeps only its tail.
      if (password.size() > 32) {
        const std::string tail = password.substr(16);
        EXPECT_EQ(core.find(tail), std::string::npos) << "a tail at " << core.find(tail);
      }

      if (c.keeps) {
        struct stat after {};
        ASSERT_EQ(::stat(kCache, &after), 0);
        EXPECT_TRUE(after.st_ino == before.st_ino &&
                    after.st_ctim.tv_sec == before.st_ctim.tv_sec &&
                    after.st_ctim.tv_nsec == before.st_ctim.tv_nsec)
            << "the run changed the cache copy";
        size_t calls = 0;
        for (size_t at = gdb.out.find("reading call\n"); at != std::string::npos;
             at = gdb.out.find("reading call\n", at + 1))
          ++calls;
        size_t opened = 0;
        alignas(inotify_event) char events[4096];
        for (ssize_t n; (n = ::read(opens, events, sizeof events)) > 0;)
          for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(events + at);
            opened += (e->mask & IN_OPEN) != 0;
            at += static_cast<ssize_t>(sizeof *e + e->len);
          }
        EXPECT_GE(calls, 2u) << gdb.out;
        // At least one: the configuration came from the cache copy, the one
        // source that is kept.
        EXPECT_GE(opened, 1u);
        EXPECT_LT(opened, calls) << "no call was answered from a kept text";
      }
      ::close(opens);
    }
  }
}

// The listing, and the decision by an interface's subnet, on a veth pair of
// the test's own in the sandbox's network namespace.
TEST_F(CommandLine, ListsTheInterfacesTheDecisionComparesAgainst) {
  for (const std::vector<std::string>& cmd : std::vector<std::vector<std::string>>{
           {"ip", "link", "add", "zt0", "type", "veth", "peer", "name", "zt1"},
           {"ip", "addr", "add", "203.0.113.1/24", "dev", "zt0"},
           {"ip", "link", "set", "zt0", "up"},
           {"ip", "link", "set", "zt1", "up"}})
    ASSERT_EQ(RunProgram(cmd), 0) << cmd[1] << " " << cmd[2];
  // Running follows the operational state, which the kernel sets a moment later.
  ASSERT_TRUE(WaitForRunning("zt0") && WaitForRunning("zt1"));
  ASSERT_EQ(Sys("zt0", "operstate"), "up");

  ToolRun r = Tool({"interfaces", "all", "--json"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  auto list = nlohmann::json::parse(r.out, nullptr, false);
  ASSERT_TRUE(list.is_array()) << r.out;
  std::optional<nlohmann::json> zt0, zt1;
  for (const auto& e : list) {
    if (e.value("name", "") == "zt0") zt0 = e;
    if (e.value("name", "") == "zt1") zt1 = e;
  }
  ASSERT_TRUE(zt0 && zt1) << r.out;
  EXPECT_EQ((*zt0)["hw_address"], Sys("zt0", "address"));
  EXPECT_EQ((*zt0)["ip"], "203.0.113.1");
  EXPECT_EQ((*zt0)["netmask"], "255.255.255.0");
  EXPECT_EQ((*zt0)["running"], true);
  EXPECT_EQ((*zt0)["flags"].get<int>() & 1, 1) << "up";
  EXPECT_TRUE((*zt1)["ip"].is_null());
  EXPECT_TRUE((*zt1)["netmask"].is_null());

  r = Tool({"interfaces", "all"});
  EXPECT_THAT(r.out, HasSubstr("zt0             " + Sys("zt0", "address") +
                               " 203.0.113.1     255.255.255.0   running\n"));
  EXPECT_THAT(r.out,
              HasSubstr("zt1             " + Sys("zt1", "address") + " -               -  "));

  Prepare("proxy_enabled=yes\nhttp_host=192.0.2.7\nhttp_port=3128\n");
  r = Tool({"check", "http://203.0.113.99/", "http://198.51.100.1/"});
  EXPECT_EQ(r.out, "http://203.0.113.99/: direct\nhttp://198.51.100.1/: proxy 192.0.2.7:3128\n");
  EXPECT_EQ(r.status, 0);
  r = Tool({"check", "--explain", "http://203.0.113.99/"});
  EXPECT_EQ(r.out,
            "http://203.0.113.99/: direct because 203.0.113.99 is in the subnet 203.0.113.0/24 of "
            "interface zt0 (its address 203.0.113.1)\n");

  // Every address of an interface, each under its label, in the kernel's
  // order; JSON keeps the first in ip and netmask and lists them all.
  for (const std::vector<std::string>& cmd : std::vector<std::vector<std::string>>{
           {"ip", "addr", "add", "192.0.2.1/24", "dev", "zt0"},
           {"ip", "addr", "add", "100.64.0.1/16", "dev", "zt0", "label", "zt0:vip"}})
    ASSERT_EQ(RunProgram(cmd), 0) << cmd[1] << " " << cmd[2];
  r = Tool({"interfaces"});
  const std::string hw = Sys("zt0", "address");
  EXPECT_THAT(r.out, HasSubstr("zt0             " + hw +
                               " 203.0.113.1     255.255.255.0   running\n"
                               "zt0             " +
                               hw +
                               " 192.0.2.1       255.255.255.0   running\n"
                               "zt0:vip         " +
                               hw + " 100.64.0.1      255.255.0.0     running\n"));
  r = Tool({"interfaces", "--json"});
  list = nlohmann::json::parse(r.out, nullptr, false);
  ASSERT_TRUE(list.is_array() && list.size() == 2) << r.out;
  EXPECT_EQ(list[1]["addresses"], nlohmann::json::array());
  EXPECT_EQ(list[0]["ip"], "203.0.113.1");
  EXPECT_EQ(list[0]["addresses"], nlohmann::json::parse(R"([
      {"ip": "203.0.113.1", "netmask": "255.255.255.0", "label": "zt0"},
      {"ip": "192.0.2.1", "netmask": "255.255.255.0", "label": "zt0"},
      {"ip": "100.64.0.1", "netmask": "255.255.0.0", "label": "zt0:vip"}])"));
  r = Tool({"check", "--explain", "http://100.64.7.7/", "http://192.0.2.80/"});
  EXPECT_EQ(r.out,
            "http://100.64.7.7/: direct because 100.64.7.7 is in the subnet 100.64.0.0/16 of "
            "interface zt0 (its address 100.64.0.1, zt0:vip)\n"
            "http://192.0.2.80/: direct because 192.0.2.80 is in the subnet 192.0.2.0/24 of "
            "interface zt0 (its address 192.0.2.1)\n");
  r = Tool({"check", "--explain", "--json", "http://100.64.7.7/"});
  EXPECT_THAT(r.out, HasSubstr(R"("own":"100.64.0.1","label":"zt0:vip")")) << r.out;

  // A name may hold nearly any byte: the reason names it as the listing
  // shows it, not in the library's escapes escaped once more.
  const std::string odd = "z\"\\\xc3\xa9\x01";
  for (const std::vector<std::string>& cmd : std::vector<std::vector<std::string>>{
           {"ip", "link", "add", odd, "type", "veth", "peer", "name", "zt2"},
           {"ip", "addr", "add", "198.18.0.1/15", "dev", odd},
           {"ip", "link", "set", odd, "up"},
           {"ip", "link", "set", "zt2", "up"}})
    ASSERT_EQ(RunProgram(cmd), 0) << cmd[1] << " " << cmd[2];
  ASSERT_TRUE(WaitForRunning(odd) && WaitForRunning("zt2"));
  const std::string shown = "z\"\\\\\xc3\xa9\\x01";
  r = Tool({"interfaces", "all"});
  EXPECT_THAT(r.out, HasSubstr(shown + " "));
  r = Tool({"check", "--explain", "http://198.19.7.7/"});
  EXPECT_EQ(r.out,
            "http://198.19.7.7/: direct because 198.19.7.7 is in the subnet 198.18.0.0/15 of "
            "interface " +
                shown + " (its address 198.18.0.1)\n");
  // In JSON, both name it by the kernel's bytes alike.
  r = Tool({"interfaces", "all", "--json"});
  list = nlohmann::json::parse(r.out, nullptr, false);
  ASSERT_TRUE(list.is_array()) << r.out;
  EXPECT_TRUE(std::any_of(list.begin(), list.end(), [&](const nlohmann::json& e) {
    return e.value("name", "") == odd;
  })) << r.out;
  r = Tool({"check", "--json", "http://198.19.7.7/"});
  auto answers = nlohmann::json::parse(r.out, nullptr, false);
  ASSERT_TRUE(answers.is_array() && answers.size() == 1) << r.out;
  EXPECT_EQ(answers[0]["reason"]["interface"], odd) << r.out;
}

// The sandbox's /dev has no terminals: a devpts instance of its own gives some.
std::string MakePtys() {
  if (::access("/dev/ptmx", F_OK) == 0) return "";
  ::mkdir("/dev/pts", 0755);
  if (::mount("devpts", "/dev/pts", "devpts", 0, "newinstance,ptmxmode=0666,mode=0620") != 0 ||
      ::symlink("pts/ptmx", "/dev/ptmx") != 0)
    return std::string("no pseudo-terminals: ") + std::strerror(errno);
  return "";
}

// The password typed on a terminal: prompted for on stderr, never echoed, and
// the terminal is left as it was however the tool ends.
TEST_F(CommandLine, PasswordPromptTurnsEchoOffAndBackOn) {
  if (std::string why = MakePtys(); !why.empty()) GTEST_SKIP() << why;
  for (bool interrupted : {false, true}) {
    SCOPED_TRACE(interrupted ? "terminated while waiting" : "a line typed");
    Prepare(kNoFile);
    int master = -1, slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    struct termios before {};
    ASSERT_EQ(::tcgetattr(slave, &before), 0);
    ASSERT_NE(before.c_lflag & ECHO, 0u);
    // Killed after a generous while if it waits for input that never
    // comes, so that a fault fails the test instead of hanging it.
    testkit::RunningProgram tool(ToolProgram({"set", "password"}, {.stdin_fd = slave}));
    ASSERT_GT(tool.pid(), 0);
    tool.CloseIn();
    // Echo goes off before the prompt comes, so nothing typed at once shows.
    std::string prompt;
    char c;
    while (prompt.size() < 16 && ::read(tool.err(), &c, 1) == 1) prompt += c;
    EXPECT_EQ(prompt, "Proxy password: ");
    struct termios during {};
    ASSERT_EQ(::tcgetattr(slave, &during), 0);
    EXPECT_EQ(during.c_lflag & ECHO, 0u);
    if (interrupted) {
      ::kill(tool.pid(), SIGTERM);
      EXPECT_EQ(tool.Wait(), 128 + SIGTERM);
      EXPECT_EQ(ReadFile(kMaster), "<missing>");
    } else {
      ASSERT_EQ(::write(master, "typed\n", 6), 6);
      EXPECT_EQ(tool.Wait(), 0);
      EXPECT_THAT(ReadFile(kMaster), StartsWith("proxy_pwd=typed\n"));
      // What the terminal showed: the line feed only, never the password.
      ::fcntl(master, F_SETFL, O_NONBLOCK);
      std::string shown = ReadAll(master);
      EXPECT_THAT(shown, Not(HasSubstr("typed")));
    }
    struct termios after {};
    ASSERT_EQ(::tcgetattr(slave, &after), 0);
    EXPECT_NE(after.c_lflag & ECHO, 0u);
    ::close(master);
    ::close(slave);
  }
}

}  // namespace
}  // namespace zantproxy::e2e
