// zantproxy export: the files it keeps for services, login shells and apt,
// in the sandbox's /etc: what they hold, who may read them, that an
// unchanged file is left alone, and what it will not write through.
#include <fcntl.h>
#include <pwd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "program.h"
#include "sandbox.h"

namespace zantproxy::e2e {
namespace {

using ::testing::HasSubstr;

constexpr char kEnvFile[] = "/etc/zantproxy/proxy.env";
constexpr char kAptFile[] = "/etc/apt/apt.conf.d/80zantproxy";

const std::string kHeader =
    "# The appliance's proxy settings for services (EnvironmentFile=) and login\n"
    "# shells, written by 'zantproxy export' after every change of\n"
    "# /etc/proxy.conf: edits here are overwritten. No variable is set while\n"
    "# no proxy applies.\n";

testkit::ProgramResult Tool(std::vector<std::string> args,
                            std::optional<testkit::Identity> who = std::nullopt) {
  args.insert(args.begin(), std::string(sandbox::kCarriedDir) + "/zantproxy");
  return testkit::RunProgram({.argv = std::move(args),
                              .env = {std::string("LD_LIBRARY_PATH=") + sandbox::kCarriedDir},
                              .identity = who});
}

class ExportFiles : public SandboxTest {
 protected:
  void SetUp() override {
    SandboxTest::SetUp();
    if (IsSkipped()) return;
    group_ = ReadFile("/etc/group");
    ASSERT_EQ(
        RunProgram({.argv = {"/bin/rm", "-rf", "/etc/zantproxy", kAptFile, "/run/zantproxy"}}), 0);
    ASSERT_EQ(RunProgram({.argv = {"/bin/mkdir", "-p", "/etc/apt/apt.conf.d"}}), 0);
  }
  void TearDown() override {
    if (!group_.empty()) WriteFile("/etc/group", group_, 0644);
  }
  static int RunProgram(const testkit::Program& p) { return testkit::RunProgram(p).status; }
  std::string group_;
};

// The configuration, written as a save would leave it (no stale cache copy).
void Configure(const std::string& config, mode_t mode) {
  ::unlink(kCache);
  WriteFile(kMaster, config, mode);
}

const std::string kConfig =
    "proxy_enabled=yes\nauth_enabled=yes\nbypass_enabled=yes\nproxy_user=u\nproxy_pwd=p w\"\n"
    "http_host=192.0.2.7\nhttp_port=3128\nbypass_hosts=corp.example,203.0.113.16/28\n";

TEST_F(ExportFiles, WritesWhatEnvPrintsAndLeavesAnUnchangedFileAlone) {
  // apt's file: the helper where apt's sandbox user may read the
  // configuration, else the servers themselves for root alone, since the
  // helper would fail every fetch.
  const bool sandboxed = ::getpwnam("_apt") != nullptr;
  const std::string proxies =
      "Acquire::http::Proxy \"http://u:p%20w%22@192.0.2.7:3128/\";\n"
      "Acquire::https::Proxy \"http://u:p%20w%22@192.0.2.7:3128/\";\n";
  const std::string note =
      "zantproxy: apt's sandbox user _apt may not read /etc/proxy.conf, so apt cannot ask per "
      "host: /etc/apt/apt.conf.d/80zantproxy sends all of apt's requests through the proxy (see "
      "zantproxy(1))\n";
  struct Case {
    mode_t master;
    bool helper;
  } cases[] = {{0644, true}, {0600, !sandboxed}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.master);
    // With the proxy off, the servers' file needs no secrecy and no word.
    Configure("proxy_enabled=no\n", c.master);
    auto off = Tool({"export"});
    EXPECT_EQ(off.err, "");
    EXPECT_EQ(Owned(kAptFile), "0644 0:0");
    EXPECT_EQ(ReadFile(kAptFile), c.helper ? Tool({"env", "--format", "apt"}).out
                                           : "Acquire::http::Proxy \"DIRECT\";\n"
                                             "Acquire::https::Proxy \"DIRECT\";\n");
    Configure(kConfig, c.master);
    auto r = Tool({"export"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.helper ? "" : note);
    // No group zantproxy in the sandbox: root's alone.
    EXPECT_EQ(Owned(kEnvFile), "0600 0:0");
    EXPECT_EQ(Owned("/etc/zantproxy"), "0755 0:0");
    EXPECT_EQ(ReadFile(kEnvFile), kHeader + Tool({"env", "--format", "systemd"}).out);
    EXPECT_THAT(ReadFile(kEnvFile),
                HasSubstr("http_proxy=\"http://u:p%20w%22@192.0.2.7:3128/\"\n"));
    // The helper's file holds no secret, so apt run by anyone reads it.
    EXPECT_EQ(Owned(kAptFile), c.helper ? "0644 0:0" : "0600 0:0");
    EXPECT_EQ(ReadFile(kAptFile), c.helper ? Tool({"env", "--format", "apt"}).out : proxies);
  }

  // Again, unchanged: nothing is written, not even a temporary file.
  {
    DirectoryEvents env_dir("/etc/zantproxy"), apt_dir("/etc/apt/apt.conf.d");
    ASSERT_TRUE(env_dir.ok() && apt_dir.ok());
    ASSERT_EQ(Tool({"export"}).status, 0);
    for (DirectoryEvents* d : {&env_dir, &apt_dir})
      for (const auto& [mask, name] : d->Take())
        EXPECT_EQ(mask & (IN_CREATE | IN_MOVED_TO | IN_MODIFY), 0u) << name;
  }

  // The proxy off: the file without variables, which every program reads
  // as no proxy.
  Configure("proxy_enabled=no\n", 0644);
  ASSERT_EQ(Tool({"export"}).status, 0);
  EXPECT_EQ(ReadFile(kEnvFile), kHeader);
  EXPECT_EQ(ReadFile(kAptFile), Tool({"env", "--format", "apt"}).out);

  // With the readers' group, its members read the file as they read the
  // master.
  WriteFile("/etc/group", group_ + "zantproxy:x:4545:\n", 0644);
  Configure(kConfig, 0644);
  ASSERT_EQ(Tool({"export"}).status, 0);
  EXPECT_EQ(Owned(kEnvFile), "0640 0:4545");
  // A login shell of a member gets the settings, anyone else nothing, and
  // no word about it.
  const std::string shell =
      std::string(". '") + ZANTPROXY_PROFILE_SNIPPET +
      "'; env | grep -E '^(http|https|no)_proxy=|^(HTTP|HTTPS|NO)_PROXY=' | sort";
  for (const auto& [who, sees] : {std::pair{testkit::Identity{4646, 4646, {4545}}, true},
                                  std::pair{testkit::Identity{4848, 4848, {}}, false}}) {
    SCOPED_TRACE(who.uid);
    auto login = testkit::RunProgram({.argv = {"/bin/sh", "-c", shell},
                                      .env = {"PATH=/usr/bin:/bin"},
                                      .clean_env = true,
                                      .identity = who});
    EXPECT_EQ(login.err, "");
    if (sees) {
      EXPECT_THAT(login.out, HasSubstr("http_proxy=http://u:p%20w%22@192.0.2.7:3128/\n"));
      EXPECT_THAT(login.out,
                  HasSubstr("NO_PROXY=corp.example,203.0.113.16/28,localhost,10.0.0.0/8,"));
    } else {
      EXPECT_EQ(login.out, "");
    }
  }
}

// What stands at a path export writes, if not a file or directory of
// root's, is not written through: said, left as it is, exit status 1.
TEST_F(ExportFiles, WritesThroughNoLinkAndNoForeignFile) {
  Configure(kConfig, 0644);
  WriteFile("/tmp/elsewhere", "untouched\n", 0644);
  struct Case {
    const char* what;
    const char* setup;  // shell commands
    const char* message;
    const char* kept;  // what must still hold "untouched"
  } cases[] = {
      {"a link at the file",
       "mkdir -p /etc/zantproxy && ln -s /tmp/elsewhere /etc/zantproxy/proxy.env",
       "zantproxy: /etc/zantproxy/proxy.env is not a regular file of root's: left as it is\n",
       "/tmp/elsewhere"},
      {"a file of another owner",
       "mkdir -p /etc/zantproxy && cp /tmp/elsewhere /etc/zantproxy/proxy.env && "
       "chown 4242 /etc/zantproxy/proxy.env",
       "zantproxy: /etc/zantproxy/proxy.env is not a regular file of root's: left as it is\n",
       "/etc/zantproxy/proxy.env"},
      {"a link at the directory", "mkdir -p /tmp/dir && ln -s /tmp/dir /etc/zantproxy",
       "zantproxy: cannot open /etc/zantproxy: Not a directory; /etc/zantproxy/proxy.env is not "
       "written\n",
       "/tmp/elsewhere"},
      {"a directory others may write", "mkdir -p /etc/zantproxy && chmod 0777 /etc/zantproxy",
       "zantproxy: /etc/zantproxy is not a directory of root's that only root may write; "
       "/etc/zantproxy/proxy.env is not written\n",
       "/tmp/elsewhere"},
      {"a link at apt's file", "ln -s /tmp/elsewhere /etc/apt/apt.conf.d/80zantproxy",
       "zantproxy: /etc/apt/apt.conf.d/80zantproxy is not a regular file of root's: left as it "
       "is\n",
       "/tmp/elsewhere"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(RunProgram({.argv = {"/bin/rm", "-rf", "/etc/zantproxy", kAptFile, "/tmp/dir"}}), 0);
    ASSERT_EQ(RunProgram({.argv = {"/bin/sh", "-c", c.setup}}), 0);
    auto r = Tool({"export"});
    EXPECT_EQ(r.err, c.message);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(ReadFile(c.kept), "untouched\n");
    EXPECT_EQ(ReadFile("/tmp/elsewhere"), "untouched\n");
    EXPECT_FALSE(IsRegular("/tmp/dir/proxy.env"));
  }
}

// Each export logs what changed since the one before, whoever changed it (a
// hand edit here), once, the password only as changed; what it keeps for
// that holds no password.
TEST_F(ExportFiles, LogsWhatChangedSinceTheLastExport) {
  Configure(kConfig, 0644);
  ASSERT_EQ(Tool({"export"}).status, 0);
  // Nothing to compare with yet.
  EXPECT_THAT(TakeSyslog(), ::testing::IsEmpty());
  EXPECT_EQ(Owned("/run/zantproxy/exported"), "0600 0:0");
  EXPECT_EQ(ReadFile("/run/zantproxy/exported").find("p w"), std::string::npos);

  struct Case {
    std::string config;
    std::string line;  // empty: none
  } cases[] = {
      {kConfig + "http_port=8080\n",
       "/etc/proxy.conf changed: http-port \"3128\" -> \"8080\", password unchanged"},
      {kConfig + "http_port=8080\n", ""},
      {kConfig + "http_port=8080\nproxy_pwd=n3w\nbypass_enabled=no\n",
       "/etc/proxy.conf changed: bypass \"on\" -> \"off\", password changed"},
      {"proxy_enabled=no\nproxy_pwd=n3w\n",
       // The defaults where the file says nothing.
       "/etc/proxy.conf changed: proxy \"on\" -> \"off\", bypass \"off\" -> \"on\", auth \"on\" -> "
       "\"off\", user \"u\" -> \"\", http-host \"192.0.2.7\" -> \"\", http-port \"8080\" -> "
       "\"80\", bypass-hosts \"corp.example,203.0.113.16/28\" -> \"\", password unchanged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    Configure(c.config, 0644);
    auto r = Tool({"export"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<SyslogLine> lines = TakeSyslog();
    if (c.line.empty()) {
      EXPECT_THAT(lines, ::testing::IsEmpty());
      continue;
    }
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].facility, LOG_AUTHPRIV);
    EXPECT_EQ(lines[0].priority, LOG_NOTICE);
    EXPECT_EQ(lines[0].text, c.line);
    EXPECT_EQ(ReadFile("/run/zantproxy/exported").find("n3w"), std::string::npos);
  }
}

}  // namespace
}  // namespace zantproxy::e2e
