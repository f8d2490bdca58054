// Editing the configuration through the C interface: one save for many
// keys, a dry run that writes nothing, and errno for every failure.
#include <fcntl.h>
#include <grp.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "forked.h"
#include "sandbox.h"
#include "zantproxy.h"

namespace zantproxy::e2e {
namespace {

class Edit : public SandboxTest {};

struct Outcome {
  int result;
  int err;
};

Outcome Apply(std::vector<ZANT_PROXY_EDIT> edits, unsigned flags = 0) {
  errno = 0;
  int n = ZANTProxyEditApply(edits.data(), static_cast<int>(edits.size()), flags);
  return {n, errno};
}

TEST_F(Edit, ManyKeysThePasswordAmongThemAreOneRename) {
  WriteFile(kMaster, "http_host=old\nkeep=me\nproxy_pwd=old pw\n", 0600);
  DirectoryEvents etc("/etc");
  ASSERT_TRUE(etc.ok());
  std::vector<ZANT_PROXY_EDIT> edits = {{"http_host", "192.0.2.7", -1},
                                        {"https_host", "192.0.2.8", -1},
                                        {"proxy_user", "alice", -1},
                                        {"proxy_pwd", "new pw", -1}};
  EXPECT_EQ(ZANTProxyEditApply(edits.data(), 4, 0), 4);
  EXPECT_EQ(etc.RenamesTo("proxy.conf"), 1);
  for (const ZANT_PROXY_EDIT& e : edits) EXPECT_EQ(e.bChanged, 1) << e.szKey;
  EXPECT_EQ(ReadFile(kMaster),
            "http_host=192.0.2.7\nhttps_host=192.0.2.8\nproxy_user=alice\nproxy_pwd=new pw\n"
            "keep=me\n");
  EXPECT_EQ(ReadFile(kCache), ReadFile(kMaster));

  // The same again changes nothing and writes nothing.
  EXPECT_EQ(ZANTProxyEditApply(edits.data(), 4, 0), 0);
  for (const ZANT_PROXY_EDIT& e : edits) EXPECT_EQ(e.bChanged, 0) << e.szKey;
  EXPECT_EQ(etc.RenamesTo("proxy.conf"), 0);
  EXPECT_TRUE(TakeSyslog().empty());
}

TEST_F(Edit, DryRunWritesNoFileNotEvenTheLock) {
  WriteFile(kMaster, "proxy_enabled=no\nhttp_port=3128\n", 0600);
  DirectoryEvents etc("/etc"), tmp("/tmp");
  ASSERT_TRUE(etc.ok() && tmp.ok());
  std::vector<ZANT_PROXY_EDIT> edits = {{"proxy_enabled", "yes", -1}, {"http_port", "3128", -1}};
  EXPECT_EQ(ZANTProxyEditApply(edits.data(), 2, ZANT_PROXY_EDIT_DRY_RUN), 1);
  EXPECT_EQ(edits[0].bChanged, 1);
  EXPECT_EQ(edits[1].bChanged, 0);
  EXPECT_EQ(etc.Take().size(), 0u);
  EXPECT_EQ(tmp.Take().size(), 0u);
  EXPECT_EQ(::access(kMasterLock, F_OK), -1);
  EXPECT_EQ(ReadFile(kMaster), "proxy_enabled=no\nhttp_port=3128\n");
}

TEST_F(Edit, WrongArgumentsAreEinvalAndTouchNothing) {
  WriteFile(kMaster, "http_host=old\n", 0600);
  ZANT_PROXY_EDIT one = {"http_host", "h", -1};
  struct Case {
    const char* name;
    std::vector<ZANT_PROXY_EDIT> edits;
    int count;
    unsigned flags;
  } cases[] = {
      {"negative count", {one}, -1, 0},
      {"unknown flag", {one}, 1, 2},
      {"null key", {{nullptr, "h", -1}}, 1, 0},
      {"null value", {{"http_host", nullptr, -1}}, 1, 0},
      {"unknown key", {{"http-host", "h", -1}}, 1, 0},
      {"a key twice", {one, {"http_port", "1", -1}, one}, 3, 0},
      {"a switch that is not yes or no", {{"proxy_enabled", "true", -1}}, 1, 0},
      {"a port out of range", {{"http_port", "65536", -1}}, 1, 0},
      {"a line feed", {{"proxy_user", "a\nproxy_enabled=yes", -1}}, 1, 0},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    errno = 0;
    EXPECT_EQ(ZANTProxyEditApply(c.edits.data(), c.count, c.flags), -1);
    EXPECT_EQ(errno, EINVAL);
  }
  errno = 0;
  EXPECT_EQ(ZANTProxyEditApply(nullptr, 1, 0), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(ZANTProxyEditApply(nullptr, 0, 0), 0);
  EXPECT_EQ(ReadFile(kMaster), "http_host=old\n");
  EXPECT_EQ(::access(kMasterLock, F_OK), -1);
  errno = 0;
  EXPECT_EQ(ZANTProxyFileState(nullptr), -1);
  EXPECT_EQ(errno, EINVAL);
}

TEST_F(Edit, AFailedSaveSaysWhyInErrno) {
  WriteFile(kMaster, "http_host=old\n", 0600);
  std::vector<ZANT_PROXY_EDIT> edits = {{"http_host", "new", -1}};
  {
    ASSERT_TRUE(RemountEtc(true)) << std::strerror(errno);
    Outcome o = Apply(edits);
    EXPECT_TRUE(RemountEtc(false));
    EXPECT_EQ(o.result, -1);
    EXPECT_EQ(o.err, EROFS);
    // A dry run only reads.
    EXPECT_EQ(Apply(edits, ZANT_PROXY_EDIT_DRY_RUN).result, 1);
  }
  // Not root: the lock beside the master cannot be made.
  std::string as_nobody =
      testkit::Forked([&] {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
            ::setresuid(65534, 65534, 65534) != 0)
          return std::string("cannot change the identity");
        Outcome o = Apply(edits);
        return std::to_string(o.result) + " " + std::strerror(o.err);
      }).Wait();
  EXPECT_EQ(as_nobody, "-1 " + std::string(std::strerror(EACCES)));
  EXPECT_EQ(ReadFile(kMaster), "http_host=old\n");
}

// Every exported call that fails says why in errno.
TEST_F(Edit, EveryFailureSetsErrno) {
  WriteFile(kMaster,
            "proxy_enabled=yes\nbypass_enabled=yes\nauth_enabled=yes\nhttp_host=h\n"
            "proxy_user=u\nproxy_pwd=pw\n",
            0600);
  char buf[64];
  char tiny[3];
  int type = 0, value = 0;
  ZANT_PROXY_SETTING* s = ZANTProxySettingInit();
  ASSERT_NE(s, nullptr);
  struct Case {
    const char* name;
    std::function<bool()> call;  // whether it failed
    int err;
  } cases[] = {
      {"InfoInit of another type", [] { return ZANTProxyInfoInit(7) == nullptr; }, EINVAL},
      {"InfoAttrSet on NULL", [] { return ZANTProxyInfoAttrSet(nullptr, 0, "x") == -1; }, EINVAL},
      {"InfoAttrGet of another attr", [] { return ZANTProxyInfoAttrGet(nullptr, 0) == nullptr; },
       EINVAL},
      {"InfoApply of NULL", [] { return ZANTProxyInfoApply(0, nullptr) == -1; }, EINVAL},
      {"SettingApply of NULL", [] { return ZANTProxySettingApply(nullptr) == -1; }, EINVAL},
      {"SettingAttrBoolGet of another attr",
       [&] { return ZANTProxySettingAttrBoolGet(s, 9, &value) == -1; }, EINVAL},
      {"SettingAttrStrGet of another attr",
       [&] { return ZANTProxySettingAttrStrGet(s, 9) == nullptr; }, EINVAL},
      {"GetAddr into no room", [&] { return ZANTProxyGetAddr(0, buf, 0) == -1; }, EINVAL},
      {"GetAddr into too little", [&] { return ZANTProxyGetAddr(0, tiny, sizeof tiny) == -1; },
       ERANGE},
      {"GetAuth into too little", [&] { return ZANTProxyGetAuth(tiny, sizeof tiny) == -1; },
       ERANGE},
      {"ParseUrl of no host", [&] { return ParseUrl("http://[::1/", &type, buf, 64) == -1; },
       EINVAL},
      {"ParseUrl into too little",
       [&] { return ParseUrl("http://long.example/", &type, tiny, sizeof tiny) == -1; }, ERANGE},
      {"GetInterfaceInfo of a negative capacity",
       [] { return GetInterfaceInfo(nullptr, -1, INTERFACE_SELECT_ALL) == -1; }, EINVAL},
      {"IsNeedProxy of NULL", [] { return ZANTProxyIsNeedProxy(nullptr) == -1; }, EINVAL},
      {"GetAddrByUrl of NULL", [&] { return ZANTProxyGetAddrByUrl(nullptr, buf, 64) == -1; },
       EINVAL},
      {"ExplainUrl of an unclosed literal",
       [&] { return ZANTProxyExplainUrl("http://[::1/", buf, 64) == -1; }, EINVAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    errno = 0;
    EXPECT_TRUE(c.call());
    EXPECT_EQ(errno, c.err) << std::strerror(errno);
  }
  ZANTProxySettingFree(s);

  // A user who may not read the configuration is told so by every reader.
  std::string as_nobody =
      testkit::Forked([&] {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
            ::setresuid(65534, 65534, 65534) != 0)
          return std::string("cannot change the identity");
        std::string out;
        auto note = [&](const char* what, bool failed) {
          out += std::string(what) + "=" + (failed ? std::strerror(errno) : "no failure") + " ";
        };
        char b[64];
        errno = 0;
        note("addr", ZANTProxyGetAddr(0, b, sizeof b) == -1);
        errno = 0;
        note("auth", ZANTProxyGetAuth(b, sizeof b) == -1);
        errno = 0;
        note("decide", ZANTProxyIsNeedProxy("http://198.51.100.1/") == -1);
        errno = 0;
        note("list", ConfFile2List(nullptr) == nullptr);
        return out;
      }).Wait();
  const std::string denied = std::strerror(EACCES);
  EXPECT_EQ(as_nobody,
            "addr=" + denied + " auth=" + denied + " decide=" + denied + " list=" + denied + " ");

  // No entries is no failure: NULL with errno 0.
  WriteFile(kMaster, "no entries here\n", 0600);
  ASSERT_EQ(ConfCacheUpdate(), ZANT_PROXY_ERR_NONE);
  errno = EBADF;
  EXPECT_EQ(ConfFile2List(nullptr), nullptr);
  EXPECT_EQ(errno, 0);
}

TEST_F(Edit, FileStateTellsAWorldReadableMaster) {
  ZANT_PROXY_FILE_STATE s;
  std::memset(&s, 0x5a, sizeof s);
  ASSERT_EQ(ZANTProxyFileState(&s), 0);
  EXPECT_EQ(s.nMaster, ZANT_PROXY_MASTER_ABSENT);
  EXPECT_EQ(s.nCopy, ZANT_PROXY_COPY_ABSENT);
  EXPECT_EQ(s.nCopyErrno, 0);
  for (int r : s.anReserved) EXPECT_EQ(r, 0);

  WriteFile(kMaster, "proxy_pwd=pw\n", 0644);
  std::vector<ZANT_PROXY_EDIT> edits = {{"proxy_pwd", "other", -1}};
  ASSERT_EQ(ZANTProxyEditApply(edits.data(), 1, 0), 1);
  ASSERT_EQ(ZANTProxyFileState(&s), 0);
  EXPECT_EQ(s.nMaster, ZANT_PROXY_MASTER_READABLE);
  EXPECT_EQ(s.nMasterErrno, 0);
  EXPECT_EQ(s.bMasterOthersRead, 1);
  EXPECT_EQ(s.bMasterLink, 0);
  EXPECT_EQ(s.nCopy, ZANT_PROXY_COPY_CURRENT);

  ASSERT_EQ(::chmod(kMaster, 0640), 0);
  ASSERT_EQ(ZANTProxyFileState(&s), 0);
  EXPECT_EQ(s.bMasterOthersRead, 0);
}

}  // namespace
}  // namespace zantproxy::e2e
