// Files that carry a POSIX ACL: what a process kept from one is given only
// on a ground the ACL cannot take away.
#include <endian.h>
#include <grp.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "forked.h"
#include "sandbox.h"
#include "zantproxy.h"

namespace zantproxy::e2e {
namespace {

constexpr uid_t kRefused = 4242;
constexpr const char* kUrl = "http://192.0.2.80/";

// Gives path (mode 0644) an access ACL that refuses uid what the bits give
// every other user; false, errno set, when the file system keeps none.
bool RefuseUser(const char* path, uid_t uid) {
  struct Entry {
    uint16_t tag, perm;
    uint32_t id;
  };
  constexpr uint32_t kUndefinedId = ~uint32_t{0};
  auto entry = [](uint16_t tag, uint16_t perm, uint32_t id) {
    return Entry{htole16(tag), htole16(perm), htole32(id)};
  };
  // In the kernel's order: owner, named user, group, mask, others.
  const struct {
    uint32_t version;
    Entry entries[5];
  } acl = {htole32(2),
           {entry(0x01, 6, kUndefinedId), entry(0x02, 0, uid), entry(0x04, 4, kUndefinedId),
            entry(0x10, 4, kUndefinedId), entry(0x20, 4, kUndefinedId)}};
  static_assert(sizeof acl == 4 + 5 * 8);
  return ::setxattr(path, "system.posix_acl_access", &acl, sizeof acl, 0) == 0;
}

std::string Become(uid_t uid) {
  return ::setgroups(0, nullptr) == 0 && ::setresgid(uid, uid, uid) == 0 &&
                 ::setresuid(uid, uid, uid) == 0
             ? ""
             : std::string("cannot become ") + std::to_string(uid) + ": " + std::strerror(errno);
}

class AclFiles : public SandboxTest {};

// Root, the copy's owner, decides from what it kept; once it has become a
// user the ACL refuses, it answers as a process of that user that starts
// then, although the bits let everyone read.
TEST_F(AclFiles, AReaderThatBecomesARefusedUserAnswersAsAFreshOne) {
  WriteFile(kMaster, "proxy_enabled=yes\nhttp_host=192.0.2.7\nhttp_port=3128\n", 0644);
  // The copy, made by a first reader.
  ASSERT_EQ(testkit::Forked([] { return std::to_string(ZANTProxyIsNeedProxy(kUrl)); }).Wait(), "1");
  for (const char* path : {kCache, kMaster}) {
    if (!RefuseUser(path, kRefused))
      GTEST_SKIP() << "no ACL on " << path << ": " << std::strerror(errno);
  }
  // Read once settled, so that the text is kept.
  LetSettle(kCache);

  std::string switched = testkit::Forked([] {
                           int first = ZANTProxyIsNeedProxy(kUrl);
                           int kept = ZANTProxyIsNeedProxy(kUrl);
                           std::string failed = Become(kRefused);
                           if (!failed.empty()) return failed;
                           return std::to_string(first) + " " + std::to_string(kept) + " " +
                                  std::to_string(ZANTProxyIsNeedProxy(kUrl));
                         }).Wait();
  std::string fresh = testkit::Forked([] {
                        std::string failed = Become(kRefused);
                        if (!failed.empty()) return failed;
                        return std::to_string(ZANTProxyIsNeedProxy(kUrl));
                      }).Wait();
  TakeSyslog();
  EXPECT_EQ(fresh, "-1") << "the ACL refused nothing";
  EXPECT_EQ(switched, "1 1 " + fresh);
}

// A user that the master's ACL refuses reads no more in the copy that root's
// reader made of it: neither the decision nor the credentials.
TEST_F(AclFiles, TheCopyRefusesWhomTheMasterRefuses) {
  WriteFile(kMaster,
            "proxy_enabled=yes\nauth_enabled=yes\nproxy_user=u\nproxy_pwd=pw\n"
            "http_host=192.0.2.7\nhttp_port=3128\n",
            0644);
  if (!RefuseUser(kMaster, kRefused))
    GTEST_SKIP() << "no ACL on " << kMaster << ": " << std::strerror(errno);
  auto decide_and_auth = [] {
    char auth[64] = "";
    int need = ZANTProxyIsNeedProxy(kUrl);
    int got = ZANTProxyGetAuth(auth, sizeof auth);
    return std::to_string(need) + " " + std::to_string(got) + ":" + auth;
  };
  ASSERT_EQ(testkit::Forked(decide_and_auth).Wait(), "1 1:u:pw");
  std::string refused = testkit::Forked([&] {
                          std::string failed = Become(kRefused);
                          return failed.empty() ? decide_and_auth() : failed;
                        }).Wait();
  TakeSyslog();
  EXPECT_EQ(refused, "-1 -1:");
}

}  // namespace
}  // namespace zantproxy::e2e
