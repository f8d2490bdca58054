// What the kept configuration text and the kept interface list promise:
// the same answers, log lines and files as reading everything anew, with
// the reading left out only where nothing can have changed.
#include <dirent.h>
#include <fcntl.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "answer/exceptions.h"
#include "answer/kept_answers.h"
#include "answer/url_decision.h"
#include "capi/c_records.h"
#include "conf/kept_config.h"
#include "conf/paths.h"
#include "config_reading.h"
#include "fake_kernel.h"
#include "fake_resolver.h"
#include "platform/publication.h"
#include "platform/published.h"
#include "record/answer_config.h"
#include "record/client_strings.h"
#include "record/config_keys.h"
#include "test_env.h"

namespace zantproxy::core {
namespace {

using capi::FreeInfoRecord;
using capi::FreeSettingRecord;
using capi::NewInfoRecord;
using capi::NewSettingRecord;
using testing::FakeInterface;
using testing::FakeKernel;
using testing::FakeResolver;
using testing::kUpNoCarrier;
using testing::kUpRunning;
using testing::LogLine;
using testing::Op;
using testing::TestEnv;

using paths::kCache;
using paths::kMaster;
constexpr char kOn[] =
    "proxy_enabled=yes\nbypass_enabled=yes\nhttp_host=proxy.lan\nhttp_port=3128\n";

timespec Later(std::chrono::milliseconds by) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  long long ns = now.tv_nsec + std::chrono::nanoseconds(by).count();
  now.tv_sec += ns / 1'000'000'000;
  now.tv_nsec = ns % 1'000'000'000;
  return now;
}

// A clock that runs a second ahead: every file looks settled.
void Settled(TestEnv& env) {
  env.clock = [] { return Later(std::chrono::seconds(1)); };
}

// Counts the opens of path.
int* CountOpens(TestEnv& env, const std::string& path) {
  auto count = std::make_shared<int>(0);
  int* raw = count.get();
  env.fault = [count, path](Op op, const std::string& p) {
    if (op == Op::kOpen && p == path) ++*count;
    return 0;
  };
  return raw;
}

// Until the real clock has passed the file's last change by more than the
// settling time, so that whatever changes it next gets a later time.
void LetSettle(TestEnv& env, const std::string& path) {
  struct stat st {};
  ASSERT_EQ(::stat(env.Real(path).c_str(), &st), 0);
  for (;;) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    long long since =
        (now.tv_sec - st.st_ctim.tv_sec) * 1'000'000'000LL + (now.tv_nsec - st.st_ctim.tv_nsec);
    if (since > 2 * kSettleNanoseconds) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Writes text over the file in place, without truncating or replacing it.
void Overwrite(TestEnv& env, const std::string& path, const std::string& text) {
  int fd = ::open(env.Real(path).c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
  ::close(fd);
}

void SetMtime(TestEnv& env, const std::string& path, const timespec& mtime) {
  timespec times[2] = {{0, UTIME_OMIT}, mtime};
  ASSERT_EQ(::utimensat(AT_FDCWD, env.Real(path).c_str(), times, 0), 0);
}

TEST(KeptConfig, GivesTheKeptTextWhileTheCacheCopyIsTheSameFile) {
  TestEnv env;
  env.WriteFile(kCache, kOn);
  Settled(env);
  int* opens = CountOpens(env, kCache);
  KeptConfig kept(env);
  EXPECT_EQ(ReadConfigText(env, AnswerShape(), &kept).view(), kOn);
  EXPECT_EQ(*opens, 1);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ReadConfigText(env, AnswerShape(), &kept).view(), kOn);
  EXPECT_EQ(*opens, 1) << "read again though nothing changed";
  EXPECT_TRUE(env.logs.empty());
}

// A kept text is indexed for the shape it was read for: a reading for
// another shape reads anew, finds its own keys, and keeps for its shape.
TEST(KeptConfig, IsGivenOnlyToAReadingOfItsShape) {
  TestEnv env;
  env.WriteFile(kCache, std::string(kOn) + "proxy_user=alice\n");
  Settled(env);
  int* opens = CountOpens(env, kCache);
  KeptConfig kept(env);
  (void)ReadConfigText(env, AnswerShape(), &kept);
  ASSERT_NE(ReadConfigText(env, AnswerShape(), &kept).kept_serial(), 0u);
  static constexpr std::string_view kUserFirst[] = {"proxy_user"};
  static constexpr ConfigShape kOther = {.secret_key = "proxy_pwd", .indexed = kUserFirst};
  ConfigText other = ReadConfigText(env, kOther, &kept);
  EXPECT_EQ(other.kept_serial(), 0u);
  EXPECT_EQ(other.Value(0), "alice");
  EXPECT_EQ(*opens, 2);
  EXPECT_NE(ReadConfigText(env, kOther, &kept).kept_serial(), 0u);
  EXPECT_EQ(ReadConfigText(env, kOther, &kept).Value(0), "alice");
}

// The kept text is the file's without any value of the password, and reads
// as the file does but for those values.
TEST(KeptConfig, KeepsNoValueOfThePassword) {
  using namespace std::string_literals;
  const struct {
    const char* name;
    std::string file, kept;
    // clang-format off
  } cases[] = {
      {"one entry", "proxy_enabled=yes\nproxy_pwd=s3cret\nhttp_host=h\n",
                    "proxy_enabled=yes\nproxy_pwd=\nhttp_host=h\n"},
      {"the last line, with no line feed", "proxy_user=u\nproxy_pwd=s3cret", "proxy_user=u\nproxy_pwd="},
      {"repeated", "proxy_pwd=s3cret\nx=1\nproxy_pwd=s3cret2\n", "proxy_pwd=\nx=1\nproxy_pwd=\n"},
      {"an '=' in the value", "proxy_pwd==s3cret=\n", "proxy_pwd=\n"},
      {"what follows a NUL on its line", "proxy_pwd=a\0s3cret\nx=1\n"s, "proxy_pwd=\nx=1\n"},
      {"keys that only look like it", "proxy_pwd2=v\n proxy_pwd=v\nproxy_pwd\n", "proxy_pwd2=v\n proxy_pwd=v\nproxy_pwd\n"},
      {"already empty", "proxy_pwd=\n", "proxy_pwd=\n"},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestEnv env;
    env.WriteFile(kCache, c.file);
    Settled(env);
    KeptConfig kept(env);
    EXPECT_EQ(ReadConfigText(env, AnswerShape(), &kept).view(), c.file)
        << "a text read anew is whole";
    int* opens = CountOpens(env, kCache);
    EXPECT_EQ(ReadConfigText(env, AnswerShape(), &kept).view(), c.kept);
    EXPECT_EQ(*opens, 0);
  }
}

TEST(KeptConfig, ReadsAnewWhenAnythingOfTheFileChanged) {
  const std::string same_size =
      "proxy_enabled=no!\nbypass_enabled=yes\nhttp_host=proxy.lan\nhttp_port=3128\n";
  ASSERT_EQ(same_size.size(), std::string(kOn).size());
  struct Case {
    const char* name;
    std::function<void(TestEnv&, const struct stat& before)> change;
    std::string want;
    // clang-format off
  } cases[] = {
      {"another size", [](TestEnv& env, const struct stat&) { Overwrite(env, kCache, std::string(kOn) + "x=1\n"); },
       std::string(kOn) + "x=1\n"},
      {"the same size, a later time",
       [&](TestEnv& env, const struct stat&) { Overwrite(env, kCache, same_size); }, same_size},
      {"the same size, the old time put back: the change time tells",
       [&](TestEnv& env, const struct stat& before) {
         Overwrite(env, kCache, same_size);
         SetMtime(env, kCache, before.st_mtim);
       },
       same_size},
      {"replaced by another file of the same size and time",
       [&](TestEnv& env, const struct stat& before) {
         env.WriteFile("/tmp/other", same_size);
         SetMtime(env, "/tmp/other", before.st_mtim);
         ASSERT_EQ(::rename(env.Real("/tmp/other").c_str(), env.Real(kCache).c_str()), 0);
       },
       same_size},
      {"another mode",
       [&](TestEnv& env, const struct stat&) { ASSERT_EQ(::chmod(env.Real(kCache).c_str(), 0600), 0); },
       kOn},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestEnv env;
    env.WriteFile(kCache, kOn);
    LetSettle(env, kCache);
    KeptConfig kept(env);
    ASSERT_EQ(ReadConfigText(env, AnswerShape(), &kept).view(), kOn);
    struct stat before {};
    ASSERT_EQ(::stat(env.Real(kCache).c_str(), &before), 0);
    c.change(env, before);
    int* opens = CountOpens(env, kCache);
    EXPECT_EQ(ReadConfigText(env, AnswerShape(), &kept).view(), c.want);
    EXPECT_EQ(*opens, 1);
  }
}

// Whatever the reader would not trust goes the full way: the same text,
// the same log lines and the same files as a plain read.
// Readers follow the master whatever changed it, kept text or not: a
// master changed after its copy was written makes the copy stale, and the
// next read brings it up to date. A copy written after the master is read
// as it is.
TEST(KeptConfig, FollowsTheMasterHoweverItChanged) {
  const std::string before = "proxy_enabled=yes\nhttp_host=old.lan\n";
  const std::string after = "proxy_enabled=yes\nhttp_host=new.lan\n";
  const struct {
    const char* name;
    std::function<void(TestEnv&)> change;
    std::string read;  // what readers read then
    mode_t copy_mode;
  } cases[] = {
      {"a file renamed over it (sed -i, a save elsewhere)",
       [&](TestEnv& env) {
         env.WriteFile("/etc/proxy.conf.sed", after);
         ASSERT_EQ(::rename(env.Real("/etc/proxy.conf.sed").c_str(), env.Real(kMaster).c_str()), 0);
       },
       after, 0644},
      {"written in place", [&](TestEnv& env) { Overwrite(env, kMaster, after); }, after, 0644},
      {"a copy with an old modification time (cp -p)",
       [&](TestEnv& env) {
         env.WriteFile("/etc/proxy.conf.cp", after);
         SetMtime(env, "/etc/proxy.conf.cp", {1'000'000'000, 0});
         ASSERT_EQ(::rename(env.Real("/etc/proxy.conf.cp").c_str(), env.Real(kMaster).c_str()), 0);
       },
       after, 0644},
      {"written in place, its old modification time put back",
       [&](TestEnv& env) {
         struct stat st {};
         ASSERT_EQ(::stat(env.Real(kMaster).c_str(), &st), 0);
         Overwrite(env, kMaster, after);
         SetMtime(env, kMaster, st.st_mtim);
       },
       after, 0644},
      {"removed and made anew",
       [&](TestEnv& env) {
         env.Remove(kMaster);
         env.WriteFile(kMaster, after);
       },
       after, 0644},
      {"its mode changed",
       [&](TestEnv& env) { ASSERT_EQ(::chmod(env.Real(kMaster).c_str(), 0640), 0); }, before, 0640},
      {"the copy written by hand after the master",
       [&](TestEnv& env) { env.WriteFile(kCache, after, 0644); }, after, 0644},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestEnv env;
    Settled(env);
    env.WriteFile(kMaster, before);
    KeptConfig kept(env);
    ASSERT_EQ(ReadConfigText(env, AnswerShape(), &kept).view(), before);
    ASSERT_EQ(ReadConfigText(env, AnswerShape(), &kept).view(), before);
    LetSettle(env, kCache);
    c.change(env);
    EXPECT_EQ(ReadConfigText(env, AnswerShape(), &kept).view(), c.read);
    EXPECT_EQ(ReadConfigText(env, AnswerShape(), &kept).view(), c.read);
    EXPECT_EQ(env.ReadFile(kCache), c.read);
    EXPECT_EQ(env.Permissions(kCache), c.copy_mode);
    // A process that starts now reads the same.
    auto [fresh, st] = ReadWhole(env);
    EXPECT_TRUE(st.ok());
    EXPECT_EQ(fresh, c.read);
    EXPECT_EQ(env.logs, std::vector<LogLine>{});
  }
}

// A stale copy that is not the reader's to replace (another user's, in a
// sticky /tmp) is passed over: the reader reads the master itself, and
// logs nothing, since nothing failed that it could have done.
TEST(KeptConfig, AStaleCopyItCannotReplaceIsPassedOverForTheMaster) {
  TestEnv env;
  Settled(env);
  env.WriteFile(kMaster, "http_host=old.lan\n");
  env.WriteFile(kCache, "http_host=old.lan\n");
  LetSettle(env, kCache);
  env.WriteFile(kMaster, "http_host=new.lan\n");
  env.fault = [](Op op, const std::string& path) {
    return op == Op::kRename && path == kCache ? EPERM : 0;
  };
  KeptConfig kept(env);
  EXPECT_EQ(ReadConfigText(env, AnswerShape(), &kept).view(), "http_host=new.lan\n");
  EXPECT_EQ(env.ReadFile(kCache), "http_host=old.lan\n");
  EXPECT_EQ(env.logs, std::vector<LogLine>{});
  EXPECT_EQ(env.StrayCacheTemporaries(), std::vector<std::string>{});
}

TEST(KeptConfig, GoesTheFullWayWhereTheReaderWould) {
  struct Case {
    const char* name;
    std::function<void(TestEnv&)> change;
    std::function<int(Op, const std::string&)> fault = nullptr;
    mode_t mode = 0644;  // of both files, from the start
    // clang-format off
  } cases[] = {
      {"cache copy gone", [](TestEnv& env) { env.Remove(kCache); }},
      {"group may write it", [](TestEnv& env) { ::chmod(env.Real(kCache).c_str(), 0664); }},
      {"a link in its place",
       [](TestEnv& env) {
         env.WriteFile("/tmp/elsewhere", "proxy_enabled=no\n");
         env.Remove(kCache);
         ASSERT_EQ(::symlink(env.Real("/tmp/elsewhere").c_str(), env.Real(kCache).c_str()), 0);
       }},
      {"a second link to it",
       [](TestEnv& env) {
         ASSERT_EQ(::link(env.Real(kCache).c_str(), env.Real("/tmp/kept-aside").c_str()), 0);
       }},
      {"a directory in its place",
       [](TestEnv& env) {
         env.Remove(kCache);
         ASSERT_EQ(::mkdir(env.Real(kCache).c_str(), 0755), 0);
       }},
      {"someone else's",
       [](TestEnv& env) {
         if (::geteuid() == 0)
           ASSERT_EQ(::chown(env.Real(kCache).c_str(), 4242, static_cast<gid_t>(-1)), 0);
         else
           env.euid = 4242;
       }},
      {"cannot be refreshed",
       [](TestEnv& env) { env.Remove(kCache); },
       [](Op op, const std::string&) { return op == Op::kMakeTemp ? EACCES : 0; }},
      // A daemon that gave up root after its first call: the copy is still
      // trusted, but only its owner may read it.
      {"another reader, who may not open it", [](TestEnv& env) { env.euid = 4242; },
       [](Op op, const std::string& path) { return op == Op::kOpen && path == kCache ? EACCES : 0; },
       0600},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestEnv kept_env, plain_env;
    for (TestEnv* env : {&kept_env, &plain_env}) {
      env->WriteFile(kMaster, "proxy_enabled=yes\nhttp_host=master.lan\n", c.mode);
      env->WriteFile(kCache, kOn, c.mode);
      Settled(*env);
    }
    KeptConfig kept(kept_env);
    ASSERT_EQ(ReadConfigText(kept_env, AnswerShape(), &kept).view(), kOn);
    for (TestEnv* env : {&kept_env, &plain_env}) {
      c.change(*env);
      env->fault = c.fault;
    }
    std::string plain = ReadWhole(plain_env).text;
    EXPECT_EQ(ReadConfigText(kept_env, AnswerShape(), &kept).view(), plain);
    EXPECT_EQ(kept_env.logs, plain_env.logs);
    EXPECT_EQ(kept_env.ReadFile(kCache), plain_env.ReadFile(kCache));
  }
}

// A kept text is given only while the caller could still read the file on
// the ground its reading rested on; once that is gone the file is read
// anew, and the answer fails as a fresh read fails. Under an ACL, which may
// refuse a named user or group whatever the bits show, only the owner's
// bits and the capabilities are a ground.
TEST(KeptConfig, IsGivenOnlyWhileTheGroundOfItsReadingHolds) {
  constexpr gid_t kFileGroup = static_cast<gid_t>(-2);  // the file's group, whatever it is
  constexpr uid_t kFileOwner = static_cast<uid_t>(-2);
  constexpr uint64_t kReadSearch = uint64_t{1} << 2, kOverride = uint64_t{1} << 1;
  struct Identity {
    uid_t euid;
    gid_t egid;
    std::vector<gid_t> groups;
    uint64_t capabilities;
  };
  enum Acl { kNoAcl, kAcl, kAclNotTold };
  struct Case {
    const char* name;
    mode_t mode;
    Identity before, after;
    bool kept;
    Acl acl = kNoAcl;
    // clang-format off
  } cases[] = {
      {"a supplementary group given up", 0640, {4242, 4343, {kFileGroup}, 0}, {4242, 4343, {}, 0}, false},
      {"the effective group changed", 0640, {4242, kFileGroup, {}, 0}, {4242, 4343, {}, 0}, false},
      {"the capability given up", 0600, {4242, 4343, {}, kReadSearch}, {4242, 4343, {}, 0}, false},
      {"the capability kept under another uid", 0600, {4242, 4343, {}, kOverride}, {4444, 4343, {}, kOverride}, false},
      {"the owner's bits, another uid", 0600, {kFileOwner, 4343, {}, 0}, {4242, 4343, {}, 0}, false},
      {"others' bits, now in a group that may not read", 0604, {4242, 4343, {}, 0}, {4242, 4343, {kFileGroup}, 0}, false},
      {"the group kept among others", 0640, {4242, 4343, {kFileGroup, 7}, 0}, {4242, 4343, {7, 9, kFileGroup}, 0}, true},
      {"anyone may read: whatever changes", 0644, {4242, 4343, {kFileGroup}, 0}, {4444, 9, {}, 0}, true},
      {"anyone's bits under an ACL, another uid", 0644, {4242, 4343, {}, 0}, {4444, 4343, {}, 0}, false, kAcl},
      {"anyone's bits, an ACL not to be told", 0644, {4242, 4343, {}, 0}, {4444, 4343, {}, 0}, false, kAclNotTold},
      {"the group's bits under an ACL, the same group", 0640, {4242, kFileGroup, {}, 0}, {4242, kFileGroup, {}, 0}, false, kAcl},
      {"the owner's bits under an ACL, another uid", 0644, {kFileOwner, 4343, {}, 0}, {4242, 4343, {}, 0}, false, kAcl},
      {"the owner's bits under an ACL, another group", 0644, {kFileOwner, 4343, {}, 0}, {kFileOwner, 9, {}, 0}, true, kAcl},
      {"the capability under an ACL, kept", 0600, {4242, 4343, {}, kReadSearch}, {4242, 9, {}, kReadSearch}, true, kAcl},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestEnv kept_env, plain_env;
    struct stat st {};
    for (TestEnv* env : {&kept_env, &plain_env}) {
      env->WriteFile(kMaster, kOn, c.mode);
      env->WriteFile(kCache, kOn, c.mode);
      ASSERT_EQ(::stat(env->Real(kCache).c_str(), &st), 0);
      Settled(*env);
      if (c.acl == kAcl) env->access_acls = {kCache, kMaster};
      if (c.acl == kAclNotTold)
        env->fault = [](Op op, const std::string&) { return op == Op::kAccessAcl ? EIO : 0; };
    }
    auto become = [&](TestEnv& env, const Identity& id) {
      env.euid = id.euid == kFileOwner ? st.st_uid : id.euid;
      env.egid = id.egid == kFileGroup ? st.st_gid : id.egid;
      env.supplementary_groups.emplace();
      for (gid_t g : id.groups)
        env.supplementary_groups->push_back(g == kFileGroup ? st.st_gid : g);
      env.capabilities = id.capabilities;
    };
    become(kept_env, c.before);
    KeptConfig kept(kept_env);
    ASSERT_EQ(ReadConfigText(kept_env, AnswerShape(), &kept).view(), kOn);
    ASSERT_EQ(ReadConfigText(kept_env, AnswerShape(), &kept).view(), kOn);
    for (TestEnv* env : {&kept_env, &plain_env}) {
      become(*env, c.after);
      // What the kernel would now refuse this caller.
      if (!c.kept)
        env->fault = [](Op op, const std::string& path) {
          return op == Op::kOpen && (path == kCache || path == kMaster) ? EACCES : 0;
        };
    }
    int* opens = CountOpens(kept_env, kCache);
    if (!c.kept) kept_env.fault = plain_env.fault;
    kept_env.identity_asked = 0;
    ConfigText got = ReadConfigText(kept_env, AnswerShape(), &kept);
    if (c.kept) {
      EXPECT_EQ(got.view(), kOn);
      EXPECT_EQ(*opens, 0);
      // Nothing of the caller is asked where every class may read a copy
      // that root wrote.
      if (c.mode == 0644 && st.st_uid == 0 && c.acl == kNoAcl) {
        EXPECT_EQ(kept_env.identity_asked, 0);
      }
      continue;
    }
    auto [plain, fresh] = ReadWhole(plain_env);
    EXPECT_FALSE(fresh.ok());
    EXPECT_EQ(got.status().error(), fresh.error());
    EXPECT_EQ(got.view(), plain);
    EXPECT_EQ(kept_env.logs, plain_env.logs);
  }
}

TEST(KeptConfig, KeepsOnlyTheWholeOfASettledTrustedCacheCopy) {
  struct Case {
    const char* name;
    std::chrono::milliseconds clock_ahead;
    std::function<void(TestEnv&)> prepare;
    bool kept;
    // clang-format off
  } cases[] = {
      {"settled", std::chrono::milliseconds(25), nullptr, true},
      {"changed just before the read", std::chrono::milliseconds(5), nullptr, false},
      {"a read that failed half way", std::chrono::seconds(1),
       [](TestEnv& env) {
         env.max_read = 10;
         int reads = 0;
         env.fault = [reads](Op op, const std::string& path) mutable {
           return op == Op::kRead && path == kCache && ++reads == 2 ? EIO : 0;
         };
       },
       false},
      {"the master read, the cache copy untrusted and beyond repair", std::chrono::seconds(1),
       [](TestEnv& env) {
         ::chmod(env.Real(kCache).c_str(), 0666);
         env.fault = [](Op op, const std::string&) { return op == Op::kMakeTemp ? EACCES : 0; };
       },
       false},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestEnv env;
    env.WriteFile(kMaster, kOn);
    env.WriteFile(kCache, kOn);
    // The clock runs ahead of the file's change by that much.
    struct stat st {};
    ASSERT_EQ(::stat(env.Real(kCache).c_str(), &st), 0);
    auto ahead = c.clock_ahead;
    env.clock = [st, ahead] {
      long long ns = st.st_ctim.tv_nsec + std::chrono::nanoseconds(ahead).count();
      return timespec{st.st_ctim.tv_sec + ns / 1'000'000'000, ns % 1'000'000'000};
    };
    if (c.prepare) c.prepare(env);
    KeptConfig kept(env);
    (void)ReadConfigText(env, AnswerShape(), &kept);
    env.max_read = SIZE_MAX;
    int* opens = CountOpens(env, kCache);
    (void)ReadConfigText(env, AnswerShape(), &kept);
    EXPECT_EQ(*opens == 0, c.kept);
  }
}

// The times of a change and of the read that decide whether a text is kept.
TEST(KeptConfig, KeepsATextOnlyWhenAnotherChangeWouldGiveOtherTimes) {
  struct Case {
    const char* name;
    timespec mtime, ctime, read_at;
    bool settled;
    // clang-format off
  } cases[] = {
      {"25 ms after the change", {100, 500'000'000}, {100, 500'000'000}, {100, 525'000'000}, true},
      {"5 ms after the change", {100, 500'000'000}, {100, 500'000'000}, {100, 505'000'000}, false},
      {"the change time is the later one", {90, 0}, {100, 500'000'000}, {100, 510'000'000}, false},
      {"a time set ahead of the clock", {200, 0}, {100, 1}, {100, 500'000'000}, false},
      // A file system that keeps whole seconds: a second write in the
      // same second keeps the times.
      {"whole seconds, half a second later", {100, 0}, {100, 0}, {100, 500'000'000}, false},
      {"whole seconds, three seconds later", {100, 0}, {100, 0}, {103, 0}, true},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    struct stat st {};
    st.st_mtim = c.mtime;
    st.st_ctim = c.ctime;
    EXPECT_EQ(SettledBeforeRead(st, c.read_at), c.settled);
  }
}

// The exceptions are parsed once per kept text: a reading of the same text
// takes the rules kept beside it, one of another text parses its own.
TEST(KeptRules, AreTheKeptTextsAndAnotherTextsAreParsedAnew) {
  TestEnv env;
  const std::string first = std::string(kOn) + "bypass_hosts=.corp.example, 192.0.2.0/24\n";
  env.WriteFile(kCache, first);
  Settled(env);
  KeptConfig config(env);
  KeptRules rules(env);
  auto own = [](const Exceptions& e) {
    const auto* at = reinterpret_cast<const char*>(e.hosts().rules().data());
    return at >= reinterpret_cast<const char*>(&e) &&
           at < reinterpret_cast<const char*>(&e) + sizeof e;
  };
  EXPECT_EQ(ReadConfigText(env, AnswerShape(), &config).kept_serial(), 0u)
      << "the reading that keeps is its own";
  {
    ConfigText text = ReadConfigText(env, AnswerShape(), &config);
    ASSERT_NE(text.kept_serial(), 0u);
    Exceptions parsed(text, &rules);
    EXPECT_TRUE(own(parsed));
    EXPECT_EQ(parsed.hosts().rules().size(), 2u);
  }
  for (int i = 0; i < 2; ++i) {
    ConfigText text = ReadConfigText(env, AnswerShape(), &config);
    Exceptions again(text, &rules);
    EXPECT_FALSE(own(again)) << "parsed again";
    ASSERT_EQ(again.hosts().rules().size(), 2u);
    EXPECT_NE(again.hosts().MatchName("a.corp.example"), nullptr);
  }
  LetSettle(env, kCache);
  env.WriteFile(kCache, std::string(kOn) + "bypass_hosts=host.example\n");
  (void)ReadConfigText(env, AnswerShape(), &config);
  {
    ConfigText text = ReadConfigText(env, AnswerShape(), &config);
    Exceptions changed(text, &rules);
    EXPECT_TRUE(own(changed));
    ASSERT_EQ(changed.hosts().rules().size(), 1u);
    EXPECT_EQ(changed.hosts().MatchName("a.corp.example"), nullptr);
    EXPECT_NE(changed.hosts().MatchName("host.example"), nullptr);
  }
  ConfigText text = ReadConfigText(env, AnswerShape(), &config);
  Exceptions kept(text, &rules);
  EXPECT_FALSE(own(kept));
  EXPECT_NE(kept.hosts().MatchName("host.example"), nullptr);
}

// ---- The kept interface list -----------------------------------------------

std::vector<FakeInterface> Lan() {
  return {{.name = "lo",
           .flags = IFF_UP | IFF_LOOPBACK | IFF_RUNNING,
           .ip = "127.0.0.1",
           .netmask = "255.0.0.0"},
          {.name = "eth0", .ip = "203.0.113.1", .netmask = "255.255.255.0"},
          {.name = "eth1", .ip = "198.51.100.1", .netmask = "255.255.255.0"}};
}

struct Scene {
  TestEnv env;
  FakeKernel kernel{env, Lan()};
  Scene() {
    env.WriteFile(kMaster, kOn);
    env.WriteFile(kCache, kOn);
    Settled(env);
  }
  // Full walks so far: each asks through a datagram socket of its own, which
  // a list made from a dump never opens.
  int walks() const { return kernel.sockets_made; }
  // Both answers for url, which must agree.
  int Both(KeptAnswers& kept, const char* url) {
    int full = IsNeedProxy(env, url);
    int got = kept.IsNeedProxy(url);
    EXPECT_EQ(got, full) << url;
    return got;
  }
};

TEST(KeptAnswers, ASteadyDecisionAsksTheKernelOnlyWhetherAnythingChanged) {
  Scene s;
  KeptAnswers kept(s.env);
  EXPECT_EQ(kept.IsNeedProxy("http://192.0.2.80/"), 1);
  const int dumps = s.kernel.dumps, walks = s.walks();
  s.kernel.calls.clear();
  for (const char* url : {"http://192.0.2.80/", "http://10.0.0.1/", "http://[2a00::1]/"})
    (void)kept.IsNeedProxy(url);
  EXPECT_EQ(s.kernel.dumps, dumps);
  EXPECT_EQ(s.walks(), walks);
  EXPECT_TRUE(s.kernel.calls.empty());
  EXPECT_EQ(s.kernel.Subscribers().size(), 1u);

  // A host in an interface's subnet: that link's state is asked again.
  EXPECT_EQ(kept.IsNeedProxy("http://203.0.113.7/"), 0);
  ASSERT_EQ(s.kernel.calls.size(), 1u);
  EXPECT_EQ(s.kernel.calls[0].first, "eth0");
  EXPECT_EQ(s.kernel.dumps, dumps);
}

// The descriptors the process has open now.
std::set<int> OpenDescriptors() {
  std::set<int> out;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return out;
  while (const dirent* e = ::readdir(dir))
    if (e->d_name[0] != '.') out.insert(std::atoi(e->d_name));
  out.erase(::dirfd(dir));
  ::closedir(dir);
  return out;
}

// A process's own state keeps nothing at its first call, which answers as
// a call that reads everything anew: a program that asks once pays for no
// watch. The next call starts to keep.
TEST(KeptAnswers, TheFirstCallOfAProcessKeepsNothing) {
  Scene s;
  const std::set<int> before = OpenDescriptors();
  KeptAnswers kept(s.env, /*first_call_fresh=*/true);
  int* opens = CountOpens(s.env, kCache);
  EXPECT_EQ(s.Both(kept, "http://203.0.113.7/"), 0);
  EXPECT_EQ(*opens, 2) << "read anew, as the fresh reader beside it";
  EXPECT_EQ(s.walks(), 2);
  EXPECT_TRUE(s.kernel.Subscribers().empty());
  EXPECT_TRUE(s.env.Mapped().empty());
  EXPECT_EQ(OpenDescriptors(), before);

  EXPECT_EQ(s.Both(kept, "http://203.0.113.7/"), 0);
  EXPECT_EQ(s.kernel.Subscribers().size(), 1u);
  const int walks = s.walks();
  *opens = 0;
  EXPECT_EQ(kept.IsNeedProxy("http://203.0.113.7/"), 0);
  EXPECT_EQ(s.walks(), walks);
  EXPECT_EQ(*opens, 0);
}

// Counts what looks at the files: any of it in a steady call is a cost the
// watch is there to save.
int* CountFileLooks(TestEnv& env) {
  auto count = std::make_shared<int>(0);
  int* raw = count.get();
  env.fault = [count](Op op, const std::string&) {
    if (op == Op::kLstat || op == Op::kStat || op == Op::kFstat || op == Op::kOpen) ++*count;
    return 0;
  };
  return raw;
}

// What a reader that keeps nothing gets.
std::string GetProxyAddrText(TestEnv& env) {
  char buf[64] = "";
  return GetProxyAddr(env, ProxyType::kHttp, buf, sizeof buf) >= 0 ? buf : "error";
}

std::string KeptAddr(KeptAnswers& kept) {
  char buf[64] = "";
  return kept.GetAddr(ProxyType::kHttp, buf, sizeof buf) >= 0 ? buf : "error";
}

// Once the watch has vouched for what is kept, a steady call is one look
// at it: no file is looked at, no descriptor asked.
TEST(ChangeWatch, ASteadyCallLooksOnceAndAtNothingElse) {
  Scene s;
  KeptAnswers kept(s.env);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(kept.IsNeedProxy("http://192.0.2.80/"), 1);
    ASSERT_EQ(KeptAddr(kept), "proxy.lan:3128");
  }
  int* looks = CountFileLooks(s.env);
  const int waits = s.env.epoll_waits;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(kept.IsNeedProxy("http://192.0.2.80/"), 1);
    EXPECT_EQ(KeptAddr(kept), "proxy.lan:3128");
  }
  EXPECT_EQ(*looks, 0);
  EXPECT_EQ(s.env.epoll_waits - waits, 6);
}

// The route socket joins the watch without a second inotify instance: the
// last close of one waits out a grace period of the kernel's, which a
// process's early calls would pay.
TEST(ChangeWatch, TheRouteSocketJoinsWithoutAnotherInotifyInstance) {
  Scene s;
  auto made = std::make_shared<int>(0);
  s.env.fault = [made](Op op, const std::string&) {
    if (op == Op::kInotify) ++*made;
    return 0;
  };
  KeptAnswers kept(s.env);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(s.Both(kept, "http://203.0.113.7/"), 0);
  auto lan = Lan();
  lan[1].ip = "192.0.2.1";
  s.kernel.Set(lan);
  EXPECT_EQ(s.Both(kept, "http://192.0.2.9/"), 0);
  EXPECT_EQ(*made, 1);
  // And the files are still watched through it.
  LetSettle(s.env, kCache);
  s.env.WriteFile("/etc/proxy.conf.new", "proxy_enabled=yes\nhttp_host=next.lan\n");
  ASSERT_EQ(::rename(s.env.Real("/etc/proxy.conf.new").c_str(), s.env.Real(kMaster).c_str()), 0);
  EXPECT_EQ(KeptAddr(kept), "next.lan:80");
}

// Every way the files can change reaches the next call, through the watch
// or, where it cannot be had, through the old checks; what is not about
// the files costs no reading.
TEST(ChangeWatch, EveryChangeReachesTheNextCallWithTheWatchOrWithout) {
  const std::string next = "proxy_enabled=yes\nbypass_enabled=yes\nhttp_host=next.lan\n";
  struct Change {
    const char* name;
    std::function<void(TestEnv&)> make;
    std::string addr;  // what GetAddr gives then
  };
  const Change changes[] = {
      {"the master renamed over",
       [&](TestEnv& env) {
         env.WriteFile("/etc/proxy.conf.new", next);
         ASSERT_EQ(::rename(env.Real("/etc/proxy.conf.new").c_str(), env.Real(kMaster).c_str()), 0);
       },
       "next.lan:80"},
      {"the master written in place", [&](TestEnv& env) { Overwrite(env, kMaster, next + "\n\n"); },
       "next.lan:80"},
      {"the copy replaced by hand",
       [&](TestEnv& env) {
         env.WriteFile("/tmp/x", next);
         ASSERT_EQ(::rename(env.Real("/tmp/x").c_str(), env.Real(kCache).c_str()), 0);
       },
       "next.lan:80"},
      {"the copy written through a second name made later",
       [&](TestEnv& env) {
         ASSERT_EQ(::link(env.Real(kCache).c_str(), env.Real("/etc/other-name").c_str()), 0);
         // Two names: no copy readers believe; the master is read.
         Overwrite(env, "/etc/other-name", next);
       },
       "proxy.lan:3128"},
      {"the master's mode",
       [&](TestEnv& env) { ASSERT_EQ(::chmod(env.Real(kMaster).c_str(), 0640), 0); },
       "proxy.lan:3128"},
  };
  const struct {
    const char* name;
    Op refused;  // what cannot be had
  } ways[] = {
      {"the watch", Op::kRename /* never refused here */},
      {"no inotify instance", Op::kInotify},
      {"no epoll instance", Op::kEpoll},
      {"no mount table", Op::kMountTable},
  };
  for (const auto& way : ways) {
    for (const Change& c : changes) {
      SCOPED_TRACE(std::string(way.name) + ": " + c.name);
      Scene s;
      const Op refused = way.refused == Op::kRename ? Op::kMapPages : way.refused;
      const bool refuse = way.refused != Op::kRename;
      s.env.fault = [=](Op op, const std::string&) { return refuse && op == refused ? EMFILE : 0; };
      KeptAnswers kept(s.env);
      for (int i = 0; i < 3; ++i) ASSERT_EQ(KeptAddr(kept), "proxy.lan:3128");
      LetSettle(s.env, kCache);
      LetSettle(s.env, kMaster);
      c.make(s.env);
      EXPECT_EQ(KeptAddr(kept), c.addr);
      EXPECT_EQ(KeptAddr(kept), c.addr);
      EXPECT_EQ(GetProxyAddrText(s.env), c.addr) << "a fresh reader";
    }
  }
}

// A file of no concern in a watched directory is drained and forgotten:
// the kept text stays, unread.
TEST(ChangeWatch, OtherFilesInTheDirectoriesCostNoReading) {
  Scene s;
  KeptAnswers kept(s.env);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(KeptAddr(kept), "proxy.lan:3128");
  s.env.WriteFile("/tmp/unrelated", "x");
  s.env.WriteFile("/etc/hostname", "x");
  (void)KeptAddr(kept);  // drains
  int* looks = CountFileLooks(s.env);
  EXPECT_EQ(KeptAddr(kept), "proxy.lan:3128");
  EXPECT_EQ(*looks, 0);
}

// What the descriptor fd is open on.
std::string LinkOf(int fd) {
  char buf[256];
  ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
}

// A caller that closes every descriptor it did not open (close_range), and
// reuses the numbers, blinds nothing: the next change is still seen, and
// none of the caller's descriptors is closed.
TEST(ChangeWatch, ClosedOrReusedNumbersBlindNothingAndAreNeverClosed) {
  // What the caller opens at our numbers: nothing, or files that look like
  // ours by their inode.
  for (const char* reuse :
       {"", "/dev/null", "/proc/self/mountinfo", "/proc/thread-self/mountinfo"}) {
    SCOPED_TRACE(*reuse ? std::string("the numbers reused by ") + reuse : "the numbers closed");
    Scene s;
    const std::set<int> before = OpenDescriptors();
    {
      KeptAnswers kept(s.env);
      for (int i = 0; i < 3; ++i) ASSERT_EQ(s.Both(kept, "http://203.0.113.7/"), 0);
      std::vector<int> ours;
      for (int fd : OpenDescriptors())
        if (!before.contains(fd)) ours.push_back(fd);
      ASSERT_FALSE(ours.empty());
      for (int fd : ours) ::close(fd);
      std::vector<int> theirs;
      std::vector<std::string> links;
      if (*reuse) {
        for (int fd : ours) {
          int made = ::open(reuse, O_RDONLY | O_CLOEXEC);
          ASSERT_GE(made, 0);
          if (made != fd) {
            ASSERT_EQ(::dup2(made, fd), fd);
            ::close(made);
          }
          theirs.push_back(fd);
          links.push_back(LinkOf(fd));
        }
      }
      LetSettle(s.env, kCache);
      s.env.WriteFile("/etc/proxy.conf.new", "proxy_enabled=yes\nhttp_host=next.lan\n");
      ASSERT_EQ(::rename(s.env.Real("/etc/proxy.conf.new").c_str(), s.env.Real(kMaster).c_str()),
                0);
      EXPECT_EQ(KeptAddr(kept), "next.lan:80");
      EXPECT_EQ(s.Both(kept, "http://192.0.2.9/"), 1);
      auto lan = Lan();
      lan[1].ip = "192.0.2.1";
      s.kernel.Set(lan);
      EXPECT_EQ(s.Both(kept, "http://192.0.2.9/"), 0);
      for (size_t i = 0; i < theirs.size(); ++i)
        EXPECT_EQ(LinkOf(theirs[i]), links[i]) << theirs[i] << " was closed";
      for (int fd : theirs) ::close(fd);
    }
  }
}

// Another thread's set made at the numbers of ours that a caller closed is
// that thread's: ours, released, closes none of it.
TEST(ChangeWatch, AnotherThreadsSetAtOurNumbersIsNeverClosed) {
  Scene s;
  const std::set<int> before = OpenDescriptors();
  auto kept = std::make_unique<KeptAnswers>(s.env);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(kept->IsNeedProxy("http://192.0.2.80/"), 1);
  // Our thread's epoll instance and mount table.
  std::vector<int> set;
  for (int fd : OpenDescriptors())
    if (!before.contains(fd) &&
        (LinkOf(fd) == "anon_inode:[eventpoll]" || LinkOf(fd).ends_with("/mountinfo")))
      set.push_back(fd);
  ASSERT_EQ(set.size(), 2u);
  for (int fd : set) ::close(fd);
  // Every lower number taken, so that the other thread's set gets ours.
  std::vector<int> fillers;
  for (;;) {
    int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    fillers.push_back(fd);
    if (fd > set.back()) break;
  }
  for (int& fd : fillers)
    if (fd == set[0] || fd == set[1] || fd > set.back()) ::close(std::exchange(fd, -1));

  std::atomic<int> step{0};
  std::thread other([&] {
    EXPECT_EQ(kept->IsNeedProxy("http://192.0.2.80/"), 1);
    step = 1;
    while (step.load() != 2) std::this_thread::yield();
  });
  while (step.load() != 1) std::this_thread::yield();
  std::vector<std::string> theirs;
  for (int fd : set) theirs.push_back(LinkOf(fd));
  EXPECT_EQ(theirs[0], "anon_inode:[eventpoll]");
  EXPECT_TRUE(theirs[1].ends_with("/mountinfo")) << theirs[1];
  kept.reset();  // releases this thread's set
  for (size_t i = 0; i < set.size(); ++i)
    EXPECT_EQ(LinkOf(set[i]), theirs[i]) << set[i] << " was closed";
  step = 2;
  other.join();
  for (int fd : fillers)
    if (fd >= 0) ::close(fd);
}

// Nothing is left open once the state is gone.
TEST(ChangeWatch, LeavesNoDescriptorBehind) {
  const std::set<int> before = OpenDescriptors();
  {
    Scene s;
    KeptAnswers kept(s.env);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(s.Both(kept, "http://203.0.113.7/"), 0);
  }
  EXPECT_EQ(OpenDescriptors(), before);
}

// A process that keeps its answers follows each new list of exceptions as
// one that reads everything anew does, the switch off and on.
TEST(KeptAnswers, FollowTheExceptionsAsTheyChange) {
  Scene s;
  FakeResolver resolver(s.env, {{"ranged.example", {"192.0.2.20"}},
                                {"public.example", {"198.18.0.1"}},
                                {"mapped.example", {"::ffff:192.0.2.21"}}});
  KeptAnswers kept(s.env);
  const char* lists[] = {
      "",
      "host.example, .corp.example, 192.0.2.16/28",
      "host.example, .corp.example, 192.0.2.16/28",  // the same again: kept rules
      "*.corp.example,[2001:db8::5],bad entry",
      " , ",
      "public.example,198.18.0.0/15",
  };
  const char* urls[] = {
      "http://host.example/",    "http://www.host.example/", "http://a.corp.example/",
      "http://corp.example:81/", "http://ranged.example/",   "http://192.0.2.30/",
      "http://mapped.example/",  "http://[2001:db8::5]/",    "http://public.example/",
      "http://198.19.255.255/",  "http://nowhere.example/",  "http://203.0.113.7/",
  };
  int direct = 0;
  for (const char* bypass : {"no", "yes"}) {
    for (const char* list : lists) {
      SCOPED_TRACE(std::string("bypass ") + bypass + ", list '" + list + "'");
      LetSettle(s.env, kCache);
      const std::string text = std::string("proxy_enabled=yes\nbypass_enabled=") + bypass +
                               "\nhttp_host=proxy.lan\nbypass_hosts=" + list + "\n";
      s.env.WriteFile(kMaster, text);
      s.env.WriteFile(kCache, text);
      for (int round = 0; round < 2; ++round) {
        for (const char* url : urls) direct += s.Both(kept, url) == 0 ? 1 : 0;
      }
    }
  }
  EXPECT_GT(direct, 0);
}

// News of addresses alone asks the kernel for the addresses only, while
// the links' flags are still as they were dumped; anything else, or a
// running state changed before the kernel told, makes the whole list anew.
TEST(KeptAnswers, NewsOfAddressesAloneDumpsOnlyTheAddresses) {
  Scene s;
  KeptAnswers kept(s.env);
  ASSERT_EQ(s.Both(kept, "http://203.0.113.7/"), 0);
  int* names = CountOpens(s.env, "/proc/net/dev");
  auto lan = Lan();
  lan[1].ip = "192.0.2.1";
  s.kernel.Set(lan);
  EXPECT_EQ(kept.IsNeedProxy("http://192.0.2.9/"), 0);
  EXPECT_EQ(*names, 0) << "the names read again";

  lan[2].flags = kUpNoCarrier;  // not told yet
  s.kernel.Set(lan, false);
  lan[1].ip = "198.51.100.1";
  s.kernel.Set(lan);
  EXPECT_EQ(kept.IsNeedProxy("http://203.0.113.7/"), 1);
  EXPECT_EQ(*names, 1) << "the whole list not made anew";
  EXPECT_EQ(s.Both(kept, "http://198.51.100.9/"), 0);
}

TEST(KeptAnswers, EachKindOfNewsMakesTheListAnew) {
  Scene s;
  KeptAnswers kept(s.env);
  ASSERT_EQ(s.Both(kept, "http://203.0.113.7/"), 0);
  auto lan = Lan();

  lan[1].ip = "192.0.2.1";  // notified
  s.kernel.Set(lan);
  EXPECT_EQ(s.Both(kept, "http://203.0.113.7/"), 1);
  EXPECT_EQ(s.Both(kept, "http://192.0.2.9/"), 0);

  lan[2].ip = "203.0.113.1";  // lost in an overflow
  s.kernel.Set(lan, false);
  s.kernel.Overflow();
  EXPECT_EQ(s.Both(kept, "http://203.0.113.7/"), 0);

  // Not running any more, before the kernel has said so.
  lan[2].flags = kUpNoCarrier;
  s.kernel.Set(lan, false);
  EXPECT_EQ(s.Both(kept, "http://203.0.113.7/"), 1);
  lan[2].flags = kUpRunning;
  s.kernel.Set(lan, false);
  EXPECT_EQ(s.Both(kept, "http://203.0.113.7/"), 0);
}

TEST(KeptAnswers, WhatCannotBeMadeSureOfIsAnsweredByTheFullWalk) {
  struct Case {
    const char* name;
    std::function<void(Scene&)> prepare;
    int public_host = 1;  // what 192.0.2.80 gets
    // clang-format off
  } cases[] = {
      {"no netlink socket to be had", [](Scene& s) { s.kernel.netlink_socket_error = EMFILE; }},
      {"a dump that cannot be parsed", [](Scene& s) { s.kernel.garble_dumps = true; }},
      {"dumps cut by changes", [](Scene& s) { s.kernel.interrupt_dumps = true; }},
      {"a VLAN whose parent is in another namespace",
       [](Scene& s) {
         auto lan = Lan();
         lan.push_back({.name = "eth9.5", .ip = "192.0.2.1", .netmask = "255.255.255.0",
                        .vlan_parent = "eth9"});
         s.kernel.Set(lan);
       },
       0},
      {"a port whose master is a bridge but whose sysfs entry is not there yet",
       [](Scene& s) {
         auto lan = Lan();
         lan.push_back({.name = "br0", .ip = "192.0.2.1", .netmask = "255.255.255.0",
                        .kind = "bridge"});
         lan[2].master = "br0";
         s.kernel.Set(lan);
       },
       0},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scene s;
    c.prepare(s);
    KeptAnswers kept(s.env);
    for (int i = 0; i < 3; ++i) {
      const int walks = s.walks();
      EXPECT_EQ(s.Both(kept, "http://198.51.100.7/"), 0);
      EXPECT_EQ(s.Both(kept, "http://192.0.2.80/"), c.public_host);
      EXPECT_GE(s.walks() - walks, 4) << "the kept side did not walk";
    }
  }
}

// The list is made over what "/proc/net/dev" shows, so it cannot be made
// where the walk cannot read that file either: from the first decision on,
// even a private host gets -1, until the file can be read again.
TEST(KeptAnswers, FailsWhereTheWalkCannotReadProcNetDev) {
  struct Case {
    const char* name;
    std::function<void(Scene&)> spoil;
    // clang-format off
  } cases[] = {
      {"no file", [](Scene& s) { s.env.Remove("/proc/net/dev"); }},
      {"a read error",
       [](Scene& s) {
         s.env.fault = [](Op op, const std::string& p) {
           return op == Op::kRead && p == "/proc/net/dev" ? EIO : 0;
         };
       }},
      {"a line without a colon", [](Scene& s) { s.kernel.WriteProcNetDev("a\nb\neth0 0 0\n"); }},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scene s;
    c.spoil(s);
    KeptAnswers kept(s.env);
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(s.Both(kept, "http://10.0.0.1/"), -1);
      char buf[16];
      std::memset(buf, 'x', sizeof buf);
      EXPECT_EQ(kept.GetAddrByUrl("http://10.0.0.1/", buf, sizeof buf), -1);
      EXPECT_EQ(std::string(buf, sizeof buf), std::string(sizeof buf, 'x'));
    }
    s.env.fault = nullptr;
    s.kernel.WriteProcNetDev(FakeKernel::ProcNetDev({"lo", "eth0", "eth1"}));
    const int dumps = s.kernel.dumps;
    EXPECT_EQ(s.Both(kept, "http://203.0.113.7/"), 0);
    EXPECT_GT(s.kernel.dumps, dumps) << "the list is made once the file can be read";
  }
}

TEST(KeptAnswers, ADescriptorThatIsNoLongerOursIsNeitherReadNorClosed) {
  for (bool replaced : {true, false}) {
    SCOPED_TRACE(replaced ? "replaced with dup2" : "closed");
    Scene s;
    KeptAnswers kept(s.env);
    ASSERT_EQ(kept.IsNeedProxy("http://192.0.2.80/"), 1);
    ASSERT_EQ(s.kernel.Subscribers().size(), 1u);
    const int ours = s.kernel.Subscribers()[0];

    // The caller's own datagram socket, with a datagram waiting, where the
    // library's descriptor was; the change is what the library must see.
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, pair), 0);
    ASSERT_EQ(::send(pair[1], "mine", 4, 0), 4);
    if (replaced)
      ASSERT_EQ(::dup2(pair[0], ours), ours);
    else
      ::close(ours);
    auto lan = Lan();
    lan[2].ip = "192.0.2.1";
    s.kernel.Set(lan);

    EXPECT_EQ(s.Both(kept, "http://192.0.2.80/"), 0);
    EXPECT_EQ(s.Both(kept, "http://198.51.100.7/"), 1);
    if (replaced) {
      EXPECT_NE(::fcntl(ours, F_GETFD), -1) << "the caller's descriptor was closed";
      char buf[8] = {};
      EXPECT_EQ(::recv(ours, buf, sizeof buf, MSG_DONTWAIT), 4) << "the datagram was taken";
      EXPECT_STREQ(buf, "mine");
      ::close(ours);
    }
    ::close(pair[0]);
    ::close(pair[1]);
    ASSERT_EQ(s.kernel.Subscribers().size(), 1u);
    EXPECT_NE(s.kernel.Subscribers()[0], replaced ? ours : -1);
  }
}

TEST(KeptAnswers, AForkedChildStartsAfresh) {
  for (bool wipe : {true, false}) {
    SCOPED_TRACE(wipe ? "pages wiped on fork" : "no such pages: the pid tells");
    Scene s;
    if (!wipe) {
      s.env.fault = [](Op op, const std::string&) { return op == Op::kWipeOnFork ? EINVAL : 0; };
    }
    KeptAnswers kept(s.env);
    ASSERT_EQ(kept.IsNeedProxy("http://192.0.2.80/"), 1);
    const int parent = s.kernel.Subscribers()[0];
    struct stat before {};
    ASSERT_EQ(::fstat(parent, &before), 0);
    const int sockets = s.kernel.netlink_sockets_made;

    s.env.SimulateFork();
    EXPECT_EQ(s.Both(kept, "http://203.0.113.9/"), 0);
    // Its own subscription; the copy of the parent's is closed.
    EXPECT_GT(s.kernel.netlink_sockets_made, sockets);
    ASSERT_EQ(s.kernel.Subscribers().size(), 1u);
    // Its number may have been given to another descriptor since.
    struct stat after {};
    EXPECT_TRUE(::fstat(parent, &after) != 0 || after.st_ino != before.st_ino);
    const int dumps = s.kernel.dumps;
    EXPECT_EQ(s.Both(kept, "http://192.0.2.80/"), 1);
    EXPECT_EQ(s.kernel.dumps, dumps) << "the child keeps a list of its own";
  }
}

// Pages refused from some mapping on (a small RLIMIT_AS, say): whatever
// could not be kept is read or walked anew, and the answers follow every
// change as those of a process that keeps nothing.
TEST(KeptAnswers, WithoutPagesToKeepInAnswerAsTheFullPath) {
  for (int maps_given : {0, 1, 2, 3, 4}) {
    SCOPED_TRACE(std::to_string(maps_given) + " mappings given");
    Scene s;
    auto maps = std::make_shared<int>(0);
    s.env.fault = [maps, maps_given](Op op, const std::string&) {
      return op == Op::kMapPages && (*maps)++ >= maps_given ? ENOMEM : 0;
    };
    KeptAnswers kept(s.env);
    auto lan = Lan();
    for (int round = 0; round < 3; ++round) {
      EXPECT_EQ(s.Both(kept, "http://203.0.113.7/"), round == 1 ? 1 : 0);
      EXPECT_EQ(s.Both(kept, "http://192.0.2.80/"), round == 0 ? 1 : 0);
      char full[32] = "untouched", got[32] = "untouched";
      EXPECT_EQ(kept.GetAddr(ProxyType::kHttp, got, sizeof got),
                GetProxyAddr(s.env, ProxyType::kHttp, full, sizeof full, nullptr));
      EXPECT_STREQ(got, full);
      if (round == 0) {
        lan[1].ip = "192.0.2.1";
        s.kernel.Set(lan);
      } else {
        s.env.WriteFile(kCache, "proxy_enabled=no\n");
      }
    }
  }
}

TEST(KeptAnswers, RecordsAndTheAddressReadAsAPlainLoadDoes) {
  Scene s;
  KeptAnswers kept(s.env);
  for (int round = 0; round < 2; ++round) {
    ZANT_PROXY_INFO* info = NewInfoRecord(s.env, ZANT_PROXY_TYPE_HTTP, kept.Config());
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info->szHost, "proxy.lan");
    EXPECT_STREQ(info->szPort, "3128");
    FreeInfoRecord(info);
    EXPECT_EQ(NewInfoRecord(s.env, 7, kept.Config()), nullptr);
    ZANT_PROXY_SETTING* setting = NewSettingRecord(s.env);
    ASSERT_NE(setting, nullptr);
    EXPECT_EQ(setting->bProxyEnabled, 1);
    FreeSettingRecord(setting);

    char buf[32] = "untouched";
    EXPECT_EQ(kept.GetAddrByUrl("http://192.0.2.80/", buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "proxy.lan:3128");
    EXPECT_EQ(kept.GetAddrByUrl("http://203.0.113.9/", buf, sizeof buf), 0);
    EXPECT_EQ(kept.GetAddrByUrl("http://192.0.2.80/", buf, 14), -1);
    EXPECT_EQ(kept.GetAddrByUrl(nullptr, buf, sizeof buf), -1);
  }
  int* opens = CountOpens(s.env, kCache);
  FreeInfoRecord(NewInfoRecord(s.env, ZANT_PROXY_TYPE_HTTP, kept.Config()));
  EXPECT_EQ(*opens, 0) << "the record load read the file again";
  // The address alone comes from the same reading as the one with a URL.
  char buf[32] = "untouched";
  EXPECT_EQ(kept.GetAddr(ProxyType::kHttp, buf, sizeof buf), 1);
  EXPECT_STREQ(buf, "proxy.lan:3128");
  EXPECT_EQ(kept.GetAddr(ProxyType::kHttp, buf, 14), -1);
  EXPECT_EQ(*opens, 0) << "the address read the file again";
}

// What needs the password reads it anew, so no page the answers keep ever
// holds it, whatever it was changed to; every such page is left out of
// cores, and those with what was learnt read as zeros in a forked child.
TEST(KeptAnswers, KeepNoPasswordWhileTheLoadsThatNeedItReadItAnew) {
  Scene s;
  KeptAnswers kept(s.env);
  const std::string config = std::string(kOn) + "auth_enabled=yes\nproxy_user=u\nproxy_pwd=";
  for (std::string password : {"s3cret-1", "an0ther-s3cret"}) {
    SCOPED_TRACE(password);
    s.env.WriteFile(kMaster, config + password + "\n", 0600);
    s.env.WriteFile(kCache, config + password + "\n");
    ASSERT_EQ(kept.IsNeedProxy("http://192.0.2.80/"), 1);
    int* opens = CountOpens(s.env, kCache);
    ASSERT_EQ(kept.IsNeedProxy("http://192.0.2.80/"), 1);
    ASSERT_EQ(*opens, 0) << "the text was not kept";

    ZANT_PROXY_SETTING* setting = NewSettingRecord(s.env);
    ASSERT_NE(setting, nullptr);
    EXPECT_EQ(setting->szPassword, password);
    FreeSettingRecord(setting);
    char auth[32] = "";
    EXPECT_EQ(GetProxyAuth(s.env, auth, sizeof auth), 1);
    EXPECT_EQ(auth, "u:" + password);
    EXPECT_EQ(*opens, 2);

    bool text_found = false;
    for (const auto& [address, pages] : s.env.Mapped()) {
      std::string_view bytes(static_cast<const char*>(address), pages.size);
      EXPECT_EQ(bytes.find(password), std::string_view::npos) << "a copy in kept pages";
      EXPECT_TRUE(pages.dont_dump);
      if (bytes.find("\nproxy_pwd=\n") != std::string_view::npos) {
        text_found = true;
        EXPECT_TRUE(pages.wiped_on_fork);
      }
    }
    EXPECT_TRUE(text_found);
  }
}

// ---- The publication both rest on ------------------------------------------

// Publishes a blob of size bytes, each of them fill.
bool PublishFilled(Publication& p, size_t size, unsigned char fill) {
  Publication::Writer writer = p.TryWrite();
  std::byte* blob = writer ? writer.Prepare(size) : nullptr;
  if (blob == nullptr) return false;
  std::memset(blob, fill, size);
  writer.Publish();
  return true;
}

// A blob held while it was replaced is wiped when it is used again, all of
// it: a shorter blob in its place must not leave the end of the old one
// (maybe the password) behind.
TEST(Publication, AReusedBlobKeepsNothingOfTheOldOne) {
  TestEnv env;
  Publication p(env);
  ASSERT_TRUE(PublishFilled(p, 500, 0xAA));
  {
    Publication::Ref held = p.Acquire();
    ASSERT_TRUE(held);
    ASSERT_TRUE(PublishFilled(p, 100, 0xBB));
  }
  // Both blobs are free now but for the current one: the old one is taken.
  Publication::Writer writer = p.TryWrite();
  ASSERT_TRUE(writer);
  std::byte* blob = writer.Prepare(10);
  ASSERT_NE(blob, nullptr);
  for (size_t i = 10; i < 500; ++i) ASSERT_EQ(blob[i], std::byte{0}) << "at " << i;
  writer.Publish();
}

// One writer at a time, and a reader can tell whether one came in since it
// took its blob; a head and its items read back as they were laid out.
TEST(Publication, OneWriterAtATimeAndReadersSeeWhetherOneCame) {
  TestEnv env;
  struct Head {
    int number;
    size_t twice;
  };
  Published<Head, uint16_t> p(env);
  auto publish = [&](int number, size_t count) {
    auto writer = p.TryWrite();
    ASSERT_TRUE(writer);
    EXPECT_FALSE(p.TryWrite()) << "a second writer got in";
    ASSERT_TRUE(writer.Prepare(count));
    writer.head() = {number, 2 * count};
    for (size_t i = 0; i < count; ++i) writer.items()[i] = static_cast<uint16_t>(number + i);
    auto during = p.Acquire();
    EXPECT_TRUE(during.writer_in());
    writer.Publish();
  };
  publish(7, 3);
  auto ref = p.Acquire();
  ASSERT_TRUE(ref);
  EXPECT_FALSE(ref.writer_in());
  EXPECT_TRUE(ref.Unchanged());
  EXPECT_EQ(ref.head().number, 7);
  EXPECT_EQ(ref.head().twice, 6u);
  EXPECT_EQ(std::vector<uint16_t>(ref.items().begin(), ref.items().end()),
            (std::vector<uint16_t>{7, 8, 9}));
  {
    auto writer = p.TryWrite(ref);
    ASSERT_TRUE(writer);
    EXPECT_FALSE(ref.Unchanged());
  }
  EXPECT_FALSE(ref.Unchanged()) << "a writer came and went";
  EXPECT_FALSE(p.TryWrite(ref)) << "one change worked on twice";
  publish(40, 0);
  EXPECT_EQ(ref.head().number, 7) << "a held blob changed";
  EXPECT_TRUE(p.Acquire().items().empty());
}

// Readers that take and check blobs while one writer keeps replacing them
// see each blob whole, as it was published (run under the thread sanitizer).
TEST(PublicationThreads, ReadersSeeEachBlobWholeWhileAWriterReplacesIt) {
  TestEnv env;
  Publication p(env);
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      while (!stop.load(std::memory_order_relaxed)) {
        Publication::Ref ref = p.Acquire();
        if (!ref) continue;
        auto bytes = ref.bytes();
        // Each blob's size and bytes come from one number.
        const auto fill = std::to_integer<unsigned char>(bytes[0]);
        if (bytes.size() != 16u + fill * 40u) ++torn;
        for (std::byte b : bytes)
          if (std::to_integer<unsigned char>(b) != fill) {
            ++torn;
            break;
          }
      }
    });
  }
  for (unsigned n = 0; n < 20000; ++n) {
    const unsigned char fill = static_cast<unsigned char>(1 + n % 200);
    (void)PublishFilled(p, 16u + fill * 40u, fill);
  }
  stop = true;
  for (auto& r : readers) r.join();
  EXPECT_EQ(torn.load(), 0);
}

}  // namespace
}  // namespace zantproxy::core
