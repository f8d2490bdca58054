// The configuration as callers see it who cannot read all of it: a process
// out of descriptors, a user the master is not readable for, the service
// user that owns the master.
#include <fcntl.h>
#include <grp.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "forked.h"
#include "sandbox.h"
#include "zantproxy.h"

namespace zantproxy::e2e {
namespace {

constexpr uid_t kServiceUid = 4242;
constexpr gid_t kServiceGid = 4343;
constexpr gid_t kOtherGid = 4444;

// Proxy on and bypass off: every answer is "proxy" without a name lookup or
// an interface query, so only the reading of the configuration can fail.
const std::string kConfig =
    "proxy_enabled=yes\nbypass_enabled=no\nhttp_host=10.0.0.1\nhttp_port=3128\n"
    "auth_enabled=yes\nproxy_user=u\nproxy_pwd=p\n";

// Runs body in a child process and gives back what it returned, so that
// limits and identities it takes on stay with it.
std::string InChild(const std::function<std::string()>& body) {
  return testkit::Forked(body).Wait();
}

// For good, with no supplementary groups.
bool BecomeTheServiceUser() {
  return ::setgroups(0, nullptr) == 0 && ::setresgid(kServiceGid, kServiceGid, kServiceGid) == 0 &&
         ::setresuid(kServiceUid, kServiceUid, kServiceUid) == 0;
}

// Every answer of the library for one URL, as "need addr-result:buffer
// auth-result:buffer byurl-result:buffer".
std::string Answers() {
  char addr[64] = "untouched", auth[64] = "untouched", byurl[64] = "untouched";
  int need = ZANTProxyIsNeedProxy("http://192.0.2.80/");
  int a = ZANTProxyGetAddr(ZANT_PROXY_TYPE_HTTP, addr, sizeof addr);
  int c = ZANTProxyGetAuth(auth, sizeof auth);
  int u = ZANTProxyGetAddrByUrl("http://192.0.2.80/", byurl, sizeof byurl);
  return std::to_string(need) + " " + std::to_string(a) + ":" + addr + " " + std::to_string(c) +
         ":" + auth + " " + std::to_string(u) + ":" + byurl;
}

// "proxy,bypass|host" of the records, which take the defaults for what
// they cannot read.
std::string Records() {
  ZANT_PROXY_SETTING* s = ZANTProxySettingInit();
  ZANT_PROXY_INFO* info = ZANTProxyInfoInit(ZANT_PROXY_TYPE_HTTP);
  std::string out = s == nullptr || info == nullptr
                        ? "no record"
                        : std::to_string(s->bProxyEnabled) + "," +
                              std::to_string(s->bBypassEnabled) + "|" + info->szHost;
  ZANTProxySettingFree(s);
  ZANTProxyInfoFree(info);
  return out;
}

std::vector<std::string> LogTexts() {
  std::vector<std::string> out;
  for (const auto& line : TakeSyslog()) out.push_back(line.text);
  return out;
}

const std::string kProxyAnswers = "1 1:10.0.0.1:3128 1:u:p 1:10.0.0.1:3128";
const std::string kNoAnswers = "-1 -1:untouched -1:untouched -1:untouched";

using Reader = SandboxTest;

// Takes every descriptor the limit allows but free ones, with the log
// closed, so that a log line would need one of them.
class FreeDescriptors {
 public:
  explicit FreeDescriptors(int free) {
    ::closelog();
    rlimit lim{64, 64};
    if (::setrlimit(RLIMIT_NOFILE, &lim) != 0) return;
    int err = 0;
    while (err == 0) {
      int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (fd < 0)
        err = errno;
      else
        taken_.push_back(fd);
    }
    for (int i = 0; i < free && !taken_.empty(); ++i) {
      ::close(taken_.back());
      taken_.pop_back();
    }
    ok_ = err == EMFILE;
  }
  ~FreeDescriptors() {
    for (int fd : taken_) ::close(fd);
  }
  bool ok() const { return ok_; }

 private:
  std::vector<int> taken_;
  bool ok_ = false;
};

// With the cache copy missing, the refresh needs two descriptors, the
// direct read of the master one, the log line one more.
TEST_F(Reader, ExhaustedDescriptorsNeverAnswerDirect) {
#ifdef ZANTPROXY_SANITIZED
  GTEST_SKIP() << "the sanitizer runtime needs descriptors of its own";
#endif
  WriteFile(kMaster, kConfig, 0644);
  struct Case {
    int free;
    const std::string& want;
  } cases[] = {{1, kProxyAnswers}, {0, kNoAnswers}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.free) + " descriptors free");
    std::string got = InChild([&] {
      // A child closes the decision's descriptor it inherited at its first
      // call, which would free one more than counted; an invalid type makes
      // that call and reads nothing.
      if (ZANTProxyInfoInit(-1) != nullptr) return std::string("a record of no type");
      std::string answers;
      // Each answer on its own, as the log line of one takes the last
      // descriptor for good.
      for (int i = 0; i < 4; ++i) {
        ::unlink(kCache);
        FreeDescriptors limit(c.free);
        if (!limit.ok()) return std::string("cannot limit the descriptors");
        char buf[64] = "untouched";
        int rc = -2;
        switch (i) {
          case 0:
            rc = ZANTProxyIsNeedProxy("http://192.0.2.80/");
            break;
          case 1:
            rc = ZANTProxyGetAddr(ZANT_PROXY_TYPE_HTTP, buf, sizeof buf);
            break;
          case 2:
            rc = ZANTProxyGetAuth(buf, sizeof buf);
            break;
          case 3:
            rc = ZANTProxyGetAddrByUrl("http://192.0.2.80/", buf, sizeof buf);
            break;
        }
        answers +=
            (i == 0 ? "" : " ") + std::to_string(rc) + (i == 0 ? "" : std::string(":") + buf);
      }
      return answers;
    });
    EXPECT_EQ(got, c.want);
  }
  EXPECT_THAT(LogTexts(),
              ::testing::Each("proxy_internal_lib_conf:106 Write data to the device failed"));
}

TEST_F(Reader, MasterNotReadableForTheCallerFailsTheAnswers) {
  WriteFile(kMaster, kConfig, 0600);
  ASSERT_EQ(ConfCacheUpdate(), ZANT_PROXY_ERR_NONE);  // root's copy, 0600 as well
  ASSERT_EQ(Answers(), kProxyAnswers);
  std::string got = InChild([] {
    if (!BecomeTheServiceUser()) return std::string("cannot change the identity");
    return Answers() + " / " + Records();
  });
  EXPECT_EQ(got, kNoAnswers + " / 0,1|");
  EXPECT_THAT(LogTexts(), ::testing::AllOf(::testing::Not(::testing::IsEmpty()),
                                           ::testing::Each("proxy_internal_lib_conf:106 Write data "
                                                           "to the device failed")));
  // A configuration that is not there is no error: the defaults.
  ASSERT_EQ(::unlink(kMaster), 0);
  ASSERT_EQ(::unlink(kCache), 0);
  got = InChild([] {
    if (::setresuid(kServiceUid, kServiceUid, kServiceUid) != 0) return std::string("no identity");
    return Answers();
  });
  EXPECT_EQ(got, "0 0: 0: 0:untouched");
}

// A daemon's own configuration: the master belongs to its service user and
// no one else may read it. The copy root makes must serve that user too.
TEST_F(Reader, ServiceUserReadsTheCopyOfItsPrivateMaster) {
  WriteFile(kMaster, kConfig, 0600);
  ASSERT_EQ(::chown(kMaster, kServiceUid, kServiceGid), 0);
  ASSERT_EQ(ConfCacheUpdate(), ZANT_PROXY_ERR_NONE);
  struct stat st {};
  ASSERT_EQ(::lstat(kCache, &st), 0);
  EXPECT_EQ(st.st_uid, kServiceUid);
  EXPECT_EQ(st.st_gid, kServiceGid);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  (void)TakeSyslog();
  std::string got = InChild([] {
    if (!BecomeTheServiceUser()) return std::string("cannot change the identity");
    return Answers() + " / " + Records();
  });
  EXPECT_EQ(got, kProxyAnswers + " / 1,0|10.0.0.1");
  EXPECT_THAT(LogTexts(), ::testing::IsEmpty());
  // Root still reads it as well.
  EXPECT_EQ(Answers(), kProxyAnswers);
}

// The successful opens of path queued on watch since it was last asked.
int Opens(int watch) {
  alignas(inotify_event) char buf[4096];
  int opens = 0;
  for (ssize_t n; (n = ::read(watch, buf, sizeof buf)) > 0;) {
    for (char* p = buf; p < buf + n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(p);
      if ((e->mask & IN_OPEN) != 0) ++opens;
      p += sizeof *e + e->len;
    }
  }
  return opens;
}

// A process that read the configuration through a supplementary group and
// then gave that group up answers as one that never had it, though the
// cache copy is still the file its text was kept from.
TEST_F(Reader, AGroupGivenUpEndsTheReadingItAllowed) {
  WriteFile(kMaster, kConfig, 0640);
  ASSERT_EQ(::chown(kMaster, 0, kServiceGid), 0);
  LetSettle(kMaster);
  ASSERT_EQ(ConfCacheUpdate(), ZANT_PROXY_ERR_NONE);  // root:4343 0640 as well
  struct stat st {};
  ASSERT_EQ(::lstat(kCache, &st), 0);
  ASSERT_EQ(st.st_gid, kServiceGid);
  ASSERT_EQ(st.st_mode & 07777, 0640u);
  LetSettle(kCache);
  (void)TakeSyslog();

  std::string got = InChild([] {
    // Root stays the saved uid, so that the group can be given up later.
    const gid_t group = kServiceGid;
    if (::setgroups(1, &group) != 0 || ::setresgid(kOtherGid, kOtherGid, kOtherGid) != 0 ||
        ::setresuid(kServiceUid, kServiceUid, 0) != 0)
      return std::string("cannot change the identity");
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (watch < 0 || ::inotify_add_watch(watch, kCache, IN_OPEN) < 0) return std::string("inotify");
    // The first call of the process keeps nothing; the second starts to.
    std::string out = std::to_string(ZANTProxyIsNeedProxy("http://192.0.2.80/"));
    out += " opened " + std::to_string(Opens(watch));
    for (int i = 0; i < 2; ++i) {
      out += ", " + std::to_string(ZANTProxyIsNeedProxy("http://192.0.2.80/"));
      out += " opened " + std::to_string(Opens(watch));
    }
    if (::seteuid(0) != 0 || ::setgroups(0, nullptr) != 0 || ::seteuid(kServiceUid) != 0)
      return std::string("cannot give the group up");
    return out + " / " + Answers();
  });
  EXPECT_EQ(got, "1 opened 1, 1 opened 1, 1 opened 0 / " + kNoAnswers);
  std::string fresh = InChild([] {
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kOtherGid, kOtherGid, kOtherGid) != 0 ||
        ::setresuid(kServiceUid, kServiceUid, kServiceUid) != 0)
      return std::string("cannot change the identity");
    return Answers();
  });
  EXPECT_EQ(fresh, kNoAnswers);
}

}  // namespace
}  // namespace zantproxy::e2e
