// The system log's line for each change that set and reload save.
#include <syslog.h>

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sandbox.h"
#include "tool_program.h"

namespace zantproxy::e2e {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;

constexpr char kMasterText[] =
    "proxy_user=alice\nproxy_pwd=s3cret\nproxy_enabled=yes\nauth_enabled=yes\n"
    "http_host=192.0.2.7\nhttp_port=3128\n";

class AuditLine : public SandboxTest {};

// Each run leaves exactly the one line it is expected to, in the private
// authentication log under the tool's name, naming the root who ran it
// (and the login behind, which depends on how the suite was started),
// the setting's old and new values, and the password only as changed or
// not. What the environment claims is escaped: it is the caller's to set.
TEST_F(AuditLine, EverySaveSaysWhoChangedWhat) {
  const std::string who = "uid=0\\(root\\)( login=[0-9]+(\\([^)]*\\))?)?";
  std::string many;
  for (int i = 0; i < 8000; ++i) many += (i == 0 ? "h" : ",h") + std::to_string(i) + ".example";
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string sudo_user;
    std::string hand_edit;  // written to the master before the run, for reload
    std::string line;       // the expected line, a regular expression; empty for none
  };
  // clang-format off
  const Case cases[] = {
      {{"set", "http-port=8080"}, "", "alice", "",
       "set by " + who + " sudo_user=\"alice\": http-port \"3128\" -> \"8080\", "
       "password unchanged"},
      {{"set", "proxy=off", "user=bob"}, "", "", "",
       "set by " + who + ": proxy \"on\" -> \"off\", user \"alice\" -> \"bob\", "
       "password unchanged"},
      {{"set", "password"}, "n3w-pass\n", "al\nice\x1b[2J", "",
       "set by " + who + " sudo_user=\"al\\\\nice\\\\x1b\\[2J\": password changed"},
      // Nothing written, nothing logged.
      {{"set", "http-port=3128"}, "", "", "", ""},
      {{"set", "--check", "http-port=9"}, "", "", "", ""},
      {{"reload"}, "", "", "", ""},
      // A hand edit with a quote and an escape in the user, and a new password.
      {{"reload"}, "", "", "proxy_user=a\"b\x1b[2J\nproxy_pwd=h4nd\nhttp_port=3128\n",
       "reload by " + who + ": proxy \"on\" -> \"off\", auth \"on\" -> \"off\", "
       "user \"alice\" -> \"a\\\\\"b\\\\x1b\\[2J\", http-host \"192.0.2.7\" -> \"\", "
       "password changed"},
      // Too long for one datagram of the log as they stand, and cut so that
      // the line comes whole (to a reader that takes 4 KiB, as this one).
      {{"set", "http-port=8080"}, "", std::string(100'000, '\x01'), "",
       "set by " + who + " sudo_user=\"(\\\\x01){256}\"\\.\\.\\. \\(100000 bytes\\): "
       "http-port \"3128\" -> \"8080\", password unchanged"},
      {{"set", "bypass-hosts=" + many}, "", "", "",
       "set by " + who + ": bypass-hosts \"\" -> \"h0\\.example,h1\\.example,[^\"]*\"\\.\\.\\. "
       "\\(" + std::to_string(many.size()) + " bytes\\), password unchanged"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    WriteFile(kMaster, kMasterText, 0600);
    ASSERT_EQ(testkit::RunProgram(ToolProgram({"status"})).status, 0);  // the copy made
    if (!c.hand_edit.empty()) WriteFile(kMaster, c.hand_edit, 0600);
    (void)TakeSyslog();
    testkit::Program p = ToolProgram(c.args, {"SUDO_USER=" + c.sudo_user});
    p.input = c.input;
    testkit::ProgramResult r = testkit::RunProgram(p);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<SyslogLine> lines = TakeSyslog();
    if (c.line.empty()) {
      EXPECT_TRUE(lines.empty()) << lines[0].text;
      continue;
    }
    if (lines.size() != 1) {
      ADD_FAILURE() << lines.size() << " lines";
      continue;
    }
    EXPECT_EQ(lines[0].facility, LOG_AUTHPRIV);
    EXPECT_EQ(lines[0].priority, LOG_NOTICE);
    EXPECT_EQ(lines[0].tag, "zantproxy");
    EXPECT_THAT(lines[0].text, AllOf(MatchesRegex(c.line), Not(HasSubstr("s3cret")),
                                     Not(HasSubstr("n3w")), Not(HasSubstr("h4nd"))));
  }
}

}  // namespace
}  // namespace zantproxy::e2e
