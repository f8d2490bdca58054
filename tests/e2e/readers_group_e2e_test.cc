// The configuration read without root through the group zantproxy: its
// members decide, read the servers and export the settings; everyone else
// is refused, the password with the rest.
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "forked.h"
#include "program.h"
#include "sandbox.h"
#include "zantproxy.h"

namespace zantproxy::e2e {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr gid_t kReadersGid = 4545;
// Two services in the group, as SupplementaryGroups= puts them there, and
// one that is not.
const testkit::Identity kMember{4646, 4646, {kReadersGid}};
const testkit::Identity kOtherMember{4747, 4747, {kReadersGid}};
const testkit::Identity kOutsider{4848, 4848, {}};

const std::string kRefused =
    "zantproxy: cannot read /etc/proxy.conf: Permission denied\n"
    "zantproxy: members of the group zantproxy may read it: 'adduser USER zantproxy', or "
    "SupplementaryGroups=zantproxy in a systemd unit (see zantproxy(1))\n";

// The group and its users in the sandbox's /etc, as the package and an
// administrator make them; the files are put back afterwards, since the
// tests of one process share them.
class ReadersGroup : public SandboxTest {
 protected:
  void SetUp() override {
    SandboxTest::SetUp();
    if (IsSkipped()) return;
    group_ = ReadFile("/etc/group");
    passwd_ = ReadFile("/etc/passwd");
    ASSERT_EQ(::getgrnam("zantproxy"), nullptr) << "the sandbox left the machine's group in";
    WriteFile("/etc/group", group_ + "zantproxy:x:4545:svc,svc2\n", 0644);
    WriteFile("/etc/passwd",
              passwd_ + "svc:x:4646:4646::/nonexistent:/usr/sbin/nologin\n" +
                  "svc2:x:4747:4747::/nonexistent:/usr/sbin/nologin\n" +
                  "outsider:x:4848:4848::/nonexistent:/usr/sbin/nologin\n",
              0644);
  }
  void TearDown() override {
    if (!group_.empty()) WriteFile("/etc/group", group_, 0644);
    if (!passwd_.empty()) WriteFile("/etc/passwd", passwd_, 0644);
  }

  // Root's first save, as a program linking the library makes it: a
  // proxy with credentials, bypass on.
  static void SaveAsRoot() {
    ZANT_PROXY_SETTING* s = ZANTProxySettingInit();
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(ZANTProxySettingAttrBoolSet(s, ZANT_PROXY_SETTING_ENABLED, 1), 0);
    ASSERT_EQ(ZANTProxySettingAttrBoolSet(s, ZANT_PROXY_SETTING_AUTH, 1), 0);
    ASSERT_EQ(ZANTProxySettingAttrStrSet(s, ZANT_PROXY_SETTING_USER, "alice"), 0);
    ASSERT_EQ(ZANTProxySettingAttrStrSet(s, ZANT_PROXY_SETTING_PWD, "s3cret"), 0);
    EXPECT_EQ(ZANTProxySettingApply(s), 0);
    ZANTProxySettingFree(s);
    ZANT_PROXY_INFO* info = ZANTProxyInfoInit(ZANT_PROXY_TYPE_HTTP);
    ASSERT_NE(info, nullptr);
    ASSERT_EQ(ZANTProxyInfoAttrSet(info, ZANT_PROXY_INFO_HOST, "192.0.2.7"), 0);
    ASSERT_EQ(ZANTProxyInfoAttrSet(info, ZANT_PROXY_INFO_PORT, "3128"), 0);
    EXPECT_EQ(ZANTProxyInfoApply(ZANT_PROXY_TYPE_HTTP, info), 0);
    ZANTProxyInfoFree(info);
  }

  std::string group_, passwd_;
};

testkit::ProgramResult ToolAs(const testkit::Identity& who, std::vector<std::string> args) {
  args.insert(args.begin(), std::string(sandbox::kCarriedDir) + "/zantproxy");
  return testkit::RunProgram({.argv = std::move(args),
                              .env = {std::string("LD_LIBRARY_PATH=") + sandbox::kCarriedDir},
                              .identity = who});
}

// What a program linking the library gets as who: the decisions for a
// local and a public URL, the HTTP server's record and address, the
// credentials; and whether it can open the files themselves.
std::string LibraryAs(const testkit::Identity& who) {
  return testkit::Forked([&] {
           if (::setgroups(who.groups.size(), who.groups.data()) != 0 ||
               ::setresgid(who.gid, who.gid, who.gid) != 0 ||
               ::setresuid(who.uid, who.uid, who.uid) != 0)
             return std::string("cannot change the identity");
           char addr[64] = "untouched", auth[64] = "untouched";
           int local = ZANTProxyIsNeedProxy("http://10.1.2.3/");
           int remote = ZANTProxyIsNeedProxy("http://198.51.100.1/");
           ZANT_PROXY_INFO* info = ZANTProxyInfoInit(ZANT_PROXY_TYPE_HTTP);
           std::string host = info != nullptr ? info->szHost : "no record";
           ZANTProxyInfoFree(info);
           int a = ZANTProxyGetAddr(ZANT_PROXY_TYPE_HTTP, addr, sizeof addr);
           int c = ZANTProxyGetAuth(auth, sizeof auth);
           std::string out = std::to_string(local) + " " + std::to_string(remote) + " [" + host +
                             "] " + std::to_string(a) + ":" + addr + " " + std::to_string(c) + ":" +
                             auth;
           for (const char* path : {kMaster, kCache}) {
             int fd = ::open(path, O_RDONLY | O_CLOEXEC);
             out += std::string(" ") + (fd >= 0 ? "open" : std::strerror(errno));
             if (fd >= 0) ::close(fd);
           }
           return out;
         })
      .Wait();
}

const std::string kMemberSees = "0 1 [192.0.2.7] 1:192.0.2.7:3128 1:alice:s3cret open open";
const std::string kOutsiderSees =
    "-1 -1 [] -1:untouched -1:untouched Permission denied Permission denied";

// The log lines since the last call. Taken after each LibraryAs: a child
// that logs more than the socket queues would wait for a reader.
std::vector<std::string> Logged() {
  std::vector<std::string> out;
  for (const auto& line : TakeSyslog()) out.push_back(line.text);
  return out;
}

TEST_F(ReadersGroup, MembersReadAndEveryoneElseIsRefused) {
  SaveAsRoot();
  const std::string ours = "0640 0:" + std::to_string(kReadersGid);
  EXPECT_EQ(Owned(kMaster), ours);
  EXPECT_EQ(Owned(kCache), ours);

  struct Case {
    const char* what;
    std::vector<std::string> args;
    ::testing::Matcher<std::string> member_out;
  } cases[] = {
      {"status",
       {"status"},
       AllOf(HasSubstr("http: 192.0.2.7:3128\n"), HasSubstr("password: (set)\n"),
             Not(HasSubstr("s3cret")))},
      {"check",
       {"check", "http://10.1.2.3/", "http://198.51.100.1/"},
       "http://10.1.2.3/: direct\nhttp://198.51.100.1/: proxy 192.0.2.7:3128\n"},
      {"env without credentials",
       {"env", "--no-credentials"},
       AllOf(HasSubstr("http_proxy='http://192.0.2.7:3128/'"), Not(HasSubstr("alice")),
             Not(HasSubstr("s3cret")))},
      // The group is trusted with the whole file, the password included.
      {"auth", {"auth"}, "alice:s3cret\n"},
      {"show", {"show"}, AllOf(HasSubstr("proxy_pwd=********\n"), Not(HasSubstr("s3cret")))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto member = ToolAs(kMember, c.args);
    EXPECT_THAT(member.out, c.member_out);
    EXPECT_EQ(member.err, "");
    EXPECT_EQ(member.status, 0);
    auto outsider = ToolAs(kOutsider, c.args);
    EXPECT_EQ(outsider.out, "");
    EXPECT_EQ(outsider.err, kRefused);
    EXPECT_EQ(outsider.status, 1);
  }
  EXPECT_EQ(LibraryAs(kMember), kMemberSees);
  EXPECT_THAT(Logged(), ::testing::IsEmpty());
  EXPECT_EQ(LibraryAs(kOutsider), kOutsiderSees);
  EXPECT_THAT(Logged(), ::testing::Each("proxy_internal_lib_conf:106 Write data to the device "
                                        "failed"));
  // Nobody read anything through a copy of their own.
  EXPECT_EQ(Owned(kCache), ours);
}

// After a reboot empties /tmp, the first reader may be a service: the copy
// it makes is its own, which serves it, refuses outsiders, and leaves the
// other members reading the master itself until root replaces it.
TEST_F(ReadersGroup, ACopyAMemberMadeRefusesOutsiders) {
  SaveAsRoot();
  ASSERT_EQ(::unlink(kCache), 0);
  EXPECT_EQ(LibraryAs(kMember), kMemberSees);
  EXPECT_THAT(Logged(), ::testing::IsEmpty());
  const std::string readers = std::to_string(kReadersGid);
  EXPECT_EQ(Owned(kCache), "0640 " + std::to_string(kMember.uid) + ":" + readers);
  EXPECT_EQ(LibraryAs(kOtherMember), kMemberSees);
  (void)Logged();
  EXPECT_EQ(LibraryAs(kOutsider), kOutsiderSees);
  (void)Logged();
  EXPECT_EQ(ToolAs(kOutsider, {"env", "--no-credentials"}).err, kRefused);
  // Root believes no copy a service wrote, and puts its own in place.
  char addr[64] = "";
  EXPECT_EQ(ZANTProxyGetAddr(ZANT_PROXY_TYPE_HTTP, addr, sizeof addr), 1);
  EXPECT_STREQ(addr, "192.0.2.7:3128");
  EXPECT_EQ(Owned(kCache), "0640 0:" + readers);
}

// Before the group existed a first master was private, and it stays so: an
// existing master keeps its mode and owner, and the message says how root
// hands it to the group.
TEST_F(ReadersGroup, AMasterThatPredatesTheGroupStaysAsItIs) {
  WriteFile(kMaster, "proxy_enabled=yes\nhttp_host=192.0.2.7\nhttp_port=3128\n", 0600);
  SaveAsRoot();
  EXPECT_EQ(Owned(kMaster), "0600 0:0");
  auto member = ToolAs(kMember, {"status"});
  EXPECT_THAT(member.err, HasSubstr("root gives it to the group zantproxy ('chgrp zantproxy "
                                    "/etc/proxy.conf && chmod 0640 /etc/proxy.conf')"));
  EXPECT_EQ(member.status, 1);
  ASSERT_EQ(::chown(kMaster, 0, kReadersGid), 0);
  ASSERT_EQ(::chmod(kMaster, 0640), 0);
  SaveAsRoot();
  EXPECT_EQ(Owned(kMaster), "0640 0:" + std::to_string(kReadersGid));
  EXPECT_EQ(LibraryAs(kMember), kMemberSees);
  EXPECT_THAT(Logged(), ::testing::IsEmpty());
}

// apt runs its Proxy-Auto-Detect helper as its sandbox user, keeping no
// group but that user's own. A member gets the answer root gets; anyone
// else is told why and fails, which stops apt rather than letting it go
// direct for every host.
TEST_F(ReadersGroup, TheAptHelperAnswersMembersAndFailsLoudlyForOthers) {
  SaveAsRoot();
  struct Case {
    const char* url;
    const char* answer;
  } cases[] = {
      {"http://10.1.2.3/debian/", "DIRECT\n"},
      {"http://198.51.100.1/debian/", "http://alice:s3cret@192.0.2.7:3128/\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    for (const testkit::Identity* who : {&kMember, &kOutsider}) {
      auto r = testkit::RunProgram({.argv = {AptHelperPath(), c.url},
                                    .env = {std::string("LD_LIBRARY_PATH=") + sandbox::kCarriedDir},
                                    .identity = *who});
      EXPECT_EQ(r.out, who == &kMember ? c.answer : "");
      EXPECT_EQ(r.err, who == &kMember ? "" : kRefused);
      EXPECT_EQ(r.status, who == &kMember ? 0 : 1);
    }
  }
}

}  // namespace
}  // namespace zantproxy::e2e
