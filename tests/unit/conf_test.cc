#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "capi/conf_list.h"
#include "conf/cache_copy.h"
#include "conf/files.h"
#include "conf/paths.h"
#include "conf_entries.h"
#include "config_reading.h"
#include "test_env.h"

namespace zantproxy::core {
namespace {

using capi::FreeConfList;
using capi::MakeConfList;
using testing::LogLine;
using testing::Op;
using testing::TestEnv;
using testkit::Entries;

using paths::kCache;
using paths::kMaster;
using paths::kMasterTemp;

// What ConfFile2List hands a caller, as pairs; "<null>" marks a null field.
Entries ReadList(TestEnv& env) {
  CONF_KV* head = MakeConfList(ReadWhole(env).text);
  Entries out = testkit::ListEntries(head);
  FreeConfList(head);
  return out;
}

// What a refresh failed at, none when it did not fail.
std::optional<RefreshStep> FailedStep(const RefreshStatus& refreshed) {
  if (refreshed.ok()) return std::nullopt;
  return refreshed.step;
}

TEST(ConfigReader, FileFormat) {
  const std::string long_value(100000, 'v');
  struct Case {
    const char* name;
    std::string text;
    Entries want;
    // clang-format off
  } cases[] = {
      {"empty file", "", {}},
      {"comments and blank lines only", "# proxy\n\n   \n#x\n", {}},
      {"later '=' belong to the value", "http_host=a=b\n", {{"http_host", "a=b"}}},
      {"empty value", "proxy_user=\n", {{"proxy_user", ""}}},
      {"empty key", "=x\n", {{"", "x"}}},
      {"blank before '=' stays in the key", "http_host =h\n", {{"http_host ", "h"}}},
      {"blanks and quotes are kept", " k = \"v\" #c\n", {{" k ", " \"v\" #c"}}},
      {"carriage return stays in the value", "proxy_enabled=yes\r\nb=1\r\n",
       {{"proxy_enabled", "yes\r"}, {"b", "1\r"}}},
      {"last line without line feed", "a=1\nb=2", {{"a", "1"}, {"b", "2"}}},
      {"repeated keys in file order", "k=1\nk=2\nother\nk=3\n", {{"k", "1"}, {"k", "2"}, {"k", "3"}}},
      {"line of any length", "big=" + long_value + "\n", {{"big", long_value}}},
      {"a line ends at a NUL byte", std::string("a=1\0junk\nb\0=2\nc=3\n", 18), {{"a", "1"}, {"c", "3"}}},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestEnv env;
    env.WriteFile(kMaster, c.text);
    EXPECT_EQ(ReadList(env), c.want);
    EXPECT_EQ(env.ReadFile(kCache), c.text) << "cache copy made from the master";
    EXPECT_THAT(env.logs, ::testing::IsEmpty());
  }
}

TEST(ConfigReader, ReadsTheCacheCopyNotTheMaster) {
  TestEnv env;
  env.WriteFile(kMaster, "a=master\n");
  env.WriteFile(kCache, "a=cache\n");
  EXPECT_EQ(ReadList(env), (Entries{{"a", "cache"}}));
}

TEST(ConfigReader, NoMasterMakesAnEmptyCacheCopy) {
  TestEnv env;
  EXPECT_EQ(ReadList(env), Entries{});
  EXPECT_EQ(env.ReadFile(kCache), "");
  EXPECT_EQ(env.Permissions(kCache), 0644u);
  EXPECT_THAT(env.logs, ::testing::IsEmpty());
}

TEST(ConfigReader, ReadErrorKeepsTheEntriesReadBeforeIt) {
  struct Case {
    const char* name;
    size_t max_read;
    int failing_read;
    std::string text;
    // clang-format off
  } cases[] = {
      // The whole file was read; only the read that would see its end failed.
      {"after the whole file", SIZE_MAX, 2, "a=1\nb=23"},
      // "b=23" is cut to "b=": such a line would give a wrong value.
      {"in the middle of a line", 6, 2, "a=1\n"},
      {"at once", SIZE_MAX, 1, ""},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestEnv env;
    env.WriteFile(kCache, "a=1\nb=23");
    env.max_read = c.max_read;
    int reads = 0;
    env.fault = [&](Op op, const std::string& path) {
      return op == Op::kRead && path == kCache && ++reads == c.failing_read ? EIO : 0;
    };
    auto [text, st] = ReadWhole(env);
    EXPECT_EQ(st.error(), EIO);
    EXPECT_EQ(text, c.text);
  }
}

TEST(Cache, CopyTakesTheMastersModeWithoutGroupOrOtherWrite) {
  const std::pair<mode_t, mode_t> cases[] = {
      {0644, 0644}, {0600, 0600}, {0666, 0644}, {0620, 0600}};
  for (auto [master_mode, cache_mode] : cases) {
    SCOPED_TRACE(master_mode);
    TestEnv env;
    env.WriteFile(kMaster, "http_host=h\n", master_mode);
    env.WriteFile(kCache, "stale=1\n");
    EXPECT_TRUE(CopyMasterToCache(env).ok());
    EXPECT_EQ(env.ReadFile(kCache), "http_host=h\n");
    EXPECT_EQ(env.Permissions(kCache), cache_mode);
    EXPECT_THAT(env.StrayCacheTemporaries(), ::testing::IsEmpty());
  }
}

// The master's ACL, which refuses a user its bits let in, goes with the
// copy; a copy that cannot carry it, or a master whose ACL cannot be read,
// gives a copy for its owner alone, so that no one reads more there than in
// the master.
TEST(Cache, CopyTakesTheMastersAclOrIsForItsOwnerAlone) {
  // Owner rw, user 4242 nothing, group r, mask r, others r: the bits 0644
  // (tag and permissions in the low and high half of a little-endian word).
  const uint32_t words[] = {2,   0x00060001, ~0u, 0x00000002, 4242, 0x00040004,
                            ~0u, 0x00040010, ~0u, 0x00040020, ~0u};
  const std::string acl(reinterpret_cast<const char*>(words), sizeof words);
  const struct {
    const char* name;
    std::optional<Op> failing;
    mode_t mode;
    bool carried;
  } cases[] = {
      {"carried", std::nullopt, 0644, true},
      {"the copy cannot carry it", Op::kSetAccessAcl, 0600, false},
      {"the master's cannot be read", Op::kAccessAcl, 0600, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestEnv env;
    env.WriteFile(kMaster, "proxy_pwd=x\n", 0644);
    if (::setxattr(env.Real(kMaster).c_str(), "system.posix_acl_access", acl.data(), acl.size(),
                   0) != 0)
      GTEST_SKIP() << "no ACL on " << env.Real(kMaster) << ": " << std::strerror(errno);
    env.fault = [&](Op op, const std::string&) { return op == c.failing ? EOPNOTSUPP : 0; };
    EXPECT_TRUE(UpdateCache(env).ok());
    EXPECT_EQ(env.ReadFile(kCache), "proxy_pwd=x\n");
    EXPECT_EQ(env.Permissions(kCache), c.mode);
    std::string got(64, '\0');
    ssize_t n =
        ::getxattr(env.Real(kCache).c_str(), "system.posix_acl_access", got.data(), got.size());
    got.resize(n > 0 ? static_cast<size_t>(n) : 0);
    EXPECT_EQ(got, c.carried ? acl : "");
  }
}

// The owner and group bits of the copy mean what the master's mean: a
// service user that owns a private master can read its copy too.
TEST(Cache, CopyTakesTheMastersOwnerAndGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file another owner needs root";
  const struct {
    uid_t uid;
    gid_t gid;
    mode_t mode;
  } cases[] = {{0, 1234, 0640}, {4242, 4343, 0600}, {4242, 0, 0644}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.uid) + ":" + std::to_string(c.gid));
    TestEnv env;
    env.WriteFile(kMaster, "proxy_pwd=x\n", c.mode);
    ASSERT_EQ(::chown(env.Real(kMaster).c_str(), c.uid, c.gid), 0);
    EXPECT_TRUE(UpdateCache(env).ok());
    struct stat st {};
    ASSERT_EQ(::lstat(env.Real(kCache).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, c.uid);
    EXPECT_EQ(st.st_gid, c.gid);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
    // Believed by its owner and by everyone else, without a refresh.
    for (uid_t reader : {c.uid, uid_t{0}, uid_t{5151}}) {
      env.euid = reader;
      env.fault = [](Op op, const std::string&) { return op == Op::kMakeTemp ? EPERM : 0; };
      EXPECT_EQ(ReadList(env), (Entries{{"proxy_pwd", "x"}})) << "reader " << reader;
      EXPECT_THAT(env.logs, ::testing::IsEmpty()) << "reader " << reader;
    }
  }
}

TEST(Cache, TrustedOwners) {
  struct stat st {};
  st.st_mode = S_IFREG | 0644;
  st.st_nlink = 1;
  const struct {
    uid_t owner;
    uid_t reader;
    uid_t master_owner;
    bool trusted;
    // clang-format off
  } cases[] = {
      {0, 4242, 0, true},          // root's
      {4242, 4242, 0, true},       // the reader's own
      {4242, 0, 4242, true},       // the master's owner's, who could write the master
      {4242, 5151, 4242, true},
      {4242, 5151, 0, false},      // anybody else's
      {4242, 0, kNoOwner, false},  // no master to own it
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.owner) + " read by " + std::to_string(c.reader));
    st.st_uid = c.owner;
    EXPECT_EQ(IsTrustedCache(st, c.reader, c.master_owner), c.trusted);
  }
  st.st_uid = 0;
  st.st_mode = S_IFREG | 0664;
  EXPECT_FALSE(IsTrustedCache(st, 0, 0)) << "others can change it";
  st.st_mode = S_IFDIR | 0755;
  EXPECT_FALSE(IsTrustedCache(st, 0, 0)) << "not a file";
  st.st_mode = S_IFREG | 0644;
  st.st_nlink = 2;
  EXPECT_FALSE(IsTrustedCache(st, 0, 0)) << "another name could bring it back later";
}

TEST(Cache, UpdateWithoutMasterEmptiesAnExistingCopy) {
  TestEnv env;
  env.WriteFile(kCache, "proxy_enabled=yes\n");
  EXPECT_TRUE(UpdateCache(env).ok());
  EXPECT_EQ(env.ReadFile(kCache), "");
}

TEST(Cache, FailedCopyIsReportedAndLeavesNoTemporaryFile) {
  struct Case {
    const char* name;
    Op op;
    const char* path;
    // clang-format off
  } cases[] = {
      {"temporary file cannot be made", Op::kMakeTemp, paths::kCacheTemplate},
      {"write fails (full /tmp)", Op::kWrite, ""},
      {"fsync fails", Op::kFsync, ""},
      {"rename fails", Op::kRename, kCache},
      {"master cannot be opened", Op::kOpen, kMaster},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestEnv env;
    env.WriteFile(kMaster, "http_host=new\n");
    env.WriteFile(kCache, "http_host=old\n");
    env.fault = [&](Op op, const std::string& path) {
      bool temp = path.rfind("/tmp/.zantproxy.conf.", 0) == 0;
      return op == c.op && (path == c.path || (*c.path == '\0' && temp)) ? ENOSPC : 0;
    };
    EXPECT_FALSE(CopyMasterToCache(env).ok());
    EXPECT_EQ(FailedStep(UpdateCache(env)), RefreshStep::kCopy);
    EXPECT_EQ(env.ReadFile(kCache), "http_host=old\n");
    EXPECT_THAT(env.StrayCacheTemporaries(), ::testing::IsEmpty());
  }
}

// A save that lands while a reader refreshes the copy: the reader's older
// copy must not be what stays.
TEST(Cache, RefreshRacingASaveLeavesTheNewerCopy) {
  struct Case {
    const char* name;
    bool master_before;
  } cases[] = {{"master replaced during the copy", true},
               {"first master saved during the copy", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestEnv env;
    if (c.master_before) env.WriteFile(kMaster, "http_host=old\n");
    bool saved = false;
    env.fault = [&](Op op, const std::string& path) {
      if (op == Op::kRename && path == kCache && !saved) {
        saved = true;  // what a save does: a new master, then its own copy
        env.WriteFile(kMasterTemp, "http_host=new\n", 0600);
        std::filesystem::rename(env.Real(kMasterTemp), env.Real(kMaster));
        env.WriteFile(kCache, "http_host=new\n");
      }
      return 0;
    };
    EXPECT_TRUE(UpdateCache(env).ok());
    EXPECT_TRUE(saved);
    EXPECT_EQ(env.ReadFile(kCache), "http_host=new\n");
  }
}

TEST(Cache, CopyRacingASaveLeavesTheNewerCopy) {
  TestEnv env;
  env.WriteFile(kMaster, "http_host=old\n");
  bool saved = false;
  env.fault = [&](Op op, const std::string& path) {
    if (op == Op::kRename && path == kCache && !saved) {
      saved = true;  // a save lands while the old master is being copied
      env.WriteFile(kMasterTemp, "http_host=new\n", 0600);
      std::filesystem::rename(env.Real(kMasterTemp), env.Real(kMaster));
      env.WriteFile(kCache, "http_host=new\n");
    }
    return 0;
  };
  EXPECT_TRUE(CopyMasterToCache(env).ok());
  EXPECT_TRUE(saved);
  EXPECT_EQ(env.ReadFile(kCache), "http_host=new\n");
}

void SetMtime(TestEnv& env, const std::string& path, const timespec& mtime) {
  timespec times[2] = {{0, UTIME_OMIT}, mtime};
  ASSERT_EQ(::utimensat(AT_FDCWD, env.Real(path).c_str(), times, 0), 0);
}

timespec Plus(const timespec& t, long long ns) {
  ns += t.tv_nsec;
  return {t.tv_sec + static_cast<time_t>(ns / 1'000'000'000),
          static_cast<long>(ns % 1'000'000'000)};
}

// Two changes of the master within one tick of its file clock give it the
// same change time: a copy made between them must not pass for the second.
// Readers read the master until it has settled, and then make the copy
// that stays.
TEST(Cache, ASecondChangeOfTheMasterWithinItsTickIsRead) {
  const std::string first = "http_host=one.example\n", second = "http_host=two.example\n";
  using Step = std::function<void(TestEnv&)>;
  const Step by_reader = [](TestEnv& env) { ASSERT_TRUE(ReadWhole(env).status.ok()); };
  const Step by_reload = [](TestEnv& env) { ASSERT_TRUE(CopyMasterToCache(env).ok()); };
  const Step in_place = [&](TestEnv& env) {
    int fd = ::open(env.Real(kMaster).c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, second.data(), second.size(), 0), static_cast<ssize_t>(second.size()));
    ::close(fd);
  };
  const Step renamed = [&](TestEnv& env) {
    env.WriteFile(kMasterTemp, second);
    std::filesystem::rename(env.Real(kMasterTemp), env.Real(kMaster));
  };
  const struct {
    const char* name;
    Step copy, change;
  } cases[] = {
      {"copied by a reader, written in place", by_reader, in_place},
      {"copied by a reader, renamed over", by_reader, renamed},
      {"copied by a reload, written in place", by_reload, in_place},
      {"copied by a reload, renamed over", by_reload, renamed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestEnv env;
    // One tick for the whole test: every change in /etc gets one time.
    env.file_ticks["/etc"] = 1'000'000'000LL * 1'000'000'000LL;
    env.WriteFile(kMaster, first);
    auto before = env.Stat(kMaster);
    ASSERT_TRUE(before.ok());
    const timespec tick = before->st_ctim;
    timespec now = Plus(tick, 5'000'000);
    env.clock = [&now] { return now; };
    c.copy(env);
    ASSERT_EQ(env.ReadFile(kCache), first);
    c.change(env);
    auto after = env.Stat(kMaster);
    ASSERT_TRUE(after.ok());
    ASSERT_EQ(after->st_ctim.tv_sec, tick.tv_sec);
    ASSERT_EQ(after->st_ctim.tv_nsec, tick.tv_nsec);

    // Whether the copy readers find is the one that stays.
    auto final_copy = [&] {
      auto copy = OpenTrustedCache(env);
      return copy.ok() && !CopyIsStale(copy->st, env.Stat(kMaster));
    };
    EXPECT_FALSE(final_copy()) << "a copy that may yet be overtaken in its tick";
    EXPECT_EQ(ReadWhole(env).text, second);
    EXPECT_FALSE(final_copy());

    now = Plus(tick, 3'000'000'000LL);
    EXPECT_EQ(ReadWhole(env).text, second);
    EXPECT_TRUE(final_copy());
    EXPECT_EQ(env.ReadFile(kCache), second);
    int made = 0;
    env.fault = [&](Op op, const std::string&) {
      made += op == Op::kMakeTemp;
      return 0;
    };
    EXPECT_EQ(ReadWhole(env).text, second);
    EXPECT_EQ(made, 0) << "the copy of the settled master was made again";
    EXPECT_TRUE(env.logs.empty());
  }
}

// A /tmp that keeps whole seconds cuts the copy's date, the master's change
// time, to the second: each reader would take the copy for stale and make
// it again. They read the master instead, and still read a second change
// within that second.
TEST(Cache, ACopyWhoseDateTmpCutToSecondsIsNotMadeAgain) {
  TestEnv env;
  env.file_ticks["/tmp"] = 1'000'000'000LL;
  env.WriteFile(kMaster, "http_host=one.example\n");
  auto master = env.Stat(kMaster);
  ASSERT_TRUE(master.ok());
  if (master->st_ctim.tv_nsec == 0) GTEST_SKIP() << "/etc keeps whole seconds here";
  timespec now = Plus(master->st_ctim, 100'000'000);
  env.clock = [&now] { return now; };
  EXPECT_EQ(ReadWhole(env).text, "http_host=one.example\n");
  ASSERT_EQ(env.ReadFile(kCache), "http_host=one.example\n");

  int made = 0;
  env.fault = [&](Op op, const std::string&) {
    made += op == Op::kMakeTemp;
    return 0;
  };
  for (int k = 0; k < 3; ++k) EXPECT_EQ(ReadWhole(env).text, "http_host=one.example\n");
  EXPECT_EQ(made, 0) << "the copy was made again";

  // Within the same second as far as the copy's date tells, mostly.
  int fd = ::open(env.Real(kMaster).c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "http_host=two.example\n", 22), 22);
  ::close(fd);
  master = env.Stat(kMaster);
  ASSERT_TRUE(master.ok());
  now = Plus(master->st_ctim, 100'000'000);
  EXPECT_EQ(ReadWhole(env).text, "http_host=two.example\n");
  EXPECT_TRUE(env.logs.empty());
}

// A slow refresh of an older master can land after this reader's own: the
// stale copy it leaves is passed over for the master, not read.
TEST(Cache, AStaleCopyLandingAfterTheRefreshIsPassedOverForTheMaster) {
  TestEnv env;
  env.WriteFile(kMaster, "http_host=new\n");
  env.WriteFile(kCache, "http_host=old\n");
  SetMtime(env, kCache, {1'000'000'000, 0});
  int opens = 0;
  env.fault = [&](Op op, const std::string& path) {
    if (op == Op::kOpen && path == kCache && ++opens == 2) {
      env.WriteFile("/tmp/slow", "http_host=old\n");
      SetMtime(env, "/tmp/slow", {1'000'000'000, 0});
      std::filesystem::rename(env.Real("/tmp/slow"), env.Real(kCache));
    }
    return 0;
  };
  EXPECT_EQ(ReadWhole(env).text, "http_host=new\n");
  EXPECT_EQ(opens, 2);
  EXPECT_TRUE(env.logs.empty());
}

TEST(Cache, EmptyCopyThatCannotBeMadeIsCreateError) {
  TestEnv env;
  env.fault = [](Op op, const std::string&) { return op == Op::kMakeTemp ? EACCES : 0; };
  EXPECT_EQ(FailedStep(UpdateCache(env)), RefreshStep::kCreate);
}

// Whatever stands at the cache path, the reader returns the master's entries,
// never writes through it, never believes it, and never hangs.
TEST(Cache, UntrustedCacheIsReplacedOrBypassed) {
  const std::string master = "http_host=proxy.lan\nproxy_enabled=yes\n";
  const Entries want = {{"http_host", "proxy.lan"}, {"proxy_enabled", "yes"}};
  const LogLine refresh_failed = {LOG_ERR,
                                  "proxy_internal_lib_conf:106 Write data to the device failed"};
  struct Case {
    const char* name;
    std::function<bool(TestEnv&)> plant;  // false: cannot be set up here
    bool replaced;                        // a regular trusted copy stands there after the read
    std::vector<LogLine> logs;
    // clang-format off
  } cases[] = {
      {"symlink to a victim file",
       [](TestEnv& env) {
         env.WriteFile("/victim", "precious\n");
         return ::symlink(env.Real("/victim").c_str(), env.Real(kCache).c_str()) == 0;
       },
       true, {}},
      {"dangling symlink",
       [](TestEnv& env) { return ::symlink(env.Real("/nowhere").c_str(), env.Real(kCache).c_str()) == 0; },
       true, {}},
      {"FIFO", [](TestEnv& env) { return ::mkfifo(env.Real(kCache).c_str(), 0600) == 0; }, true, {}},
      {"mode 0666",
       [](TestEnv& env) {
         env.WriteFile(kCache, "http_host=evil\nproxy_enabled=yes\n", 0666);
         return true;
       },
       true, {}},
      {"group-writable", [](TestEnv& env) { env.WriteFile(kCache, "http_host=evil\n", 0664); return true; },
       true, {}},
      {"owned by another user",
       [](TestEnv& env) {
         env.WriteFile(kCache, "http_host=evil\n", 0644);
         return ::geteuid() == 0 && ::chown(env.Real(kCache).c_str(), 4242, 4242) == 0;
       },
       true, {}},
      {"directory",
       [](TestEnv& env) { return ::mkdir(env.Real(kCache).c_str(), 0755) == 0; },
       false, {refresh_failed}},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestEnv env;
    env.WriteFile(kMaster, master);
    if (!c.plant(env)) {
      std::fprintf(stderr, "row \"%s\" needs root; not run\n", c.name);
      continue;
    }
    EXPECT_EQ(ReadList(env), want);  // a FIFO must not block: the test would hang
    EXPECT_EQ(env.logs, c.logs);
    if (c.replaced) {
      EXPECT_TRUE(S_ISREG(env.FileMode(kCache)));
      EXPECT_EQ(env.ReadFile(kCache), master);
    }
    if (env.Exists("/victim")) {
      EXPECT_EQ(env.ReadFile("/victim"), "precious\n");
    }
    EXPECT_THAT(env.StrayCacheTemporaries(), ::testing::IsEmpty());
  }
}

TEST(Cache, ForeignOwnerSeenThroughTheEffectiveUid) {
  // A copy is believed by the user that wrote it, and by another only when
  // its owner owns the master as well (and could write that anyway). Root
  // believes whatever root wrote, so as root the planted copy gets another
  // owner; without root the master is always the copy's owner's.
  const bool root = ::geteuid() == 0;
  const uid_t owner = root ? 4242 : ::geteuid();
  const struct {
    const char* name;
    bool by_owner;
    bool owner_owns_master;
  } cases[] = {{"read by its owner", true, false},
               {"read by another user", false, false},
               {"read by another user, the master its owner's", false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!root && !c.owner_owns_master && !c.by_owner) {
      std::fprintf(stderr, "row \"%s\" needs root; not run\n", c.name);
      continue;
    }
    TestEnv env;
    // The master's owner is set before the copy is planted: a change of the
    // master after its copy was written makes the copy stale, whoever wrote it.
    env.WriteFile(kMaster, "a=master\n");
    if (root && c.owner_owns_master) {
      ASSERT_EQ(::chown(env.Real(kMaster).c_str(), owner, owner), 0);
    }
    env.WriteFile(kCache, "a=planted\n");
    if (root) {
      ASSERT_EQ(::chown(env.Real(kCache).c_str(), owner, owner), 0);
    }
    env.euid = c.by_owner ? owner : owner + 1;
    const bool believed = c.by_owner || c.owner_owns_master;
    EXPECT_EQ(ReadList(env), (Entries{{"a", believed ? "planted" : "master"}}));
    // A copy made in its place takes the master's owner, whom every reader
    // believes.
    EXPECT_THAT(env.logs, ::testing::IsEmpty());
    EXPECT_EQ(env.ReadFile(kCache), believed ? "a=planted\n" : "a=master\n");
  }
}

TEST(Cache, ReaderFallsBackToTheMasterAndLogs) {
  const LogLine l106w = {LOG_ERR, "proxy_internal_lib_conf:106 Write data to the device failed"};
  const LogLine l106c = {LOG_ERR, "proxy_internal_lib_conf:106 Create file or directory failed"};
  const LogLine l110 = {LOG_ERR, "proxy_internal_lib_conf:110 Read data from the device failed"};
  struct Case {
    const char* name;
    bool master;
    std::function<int(Op, const std::string&)> fault;
    Entries want;
    std::vector<LogLine> logs;
    // clang-format off
  } cases[] = {
      {"refresh fails", true,
       [](Op op, const std::string&) { return op == Op::kMakeTemp ? ENOSPC : 0; },
       {{"a", "1"}}, {l106w}},
      {"refreshed copy still cannot be opened", true,
       [](Op op, const std::string& p) { return op == Op::kOpen && p == kCache ? EACCES : 0; },
       {{"a", "1"}}, {l110}},
      {"no master and no empty copy can be made", false,
       [](Op op, const std::string&) { return op == Op::kMakeTemp ? EROFS : 0; }, {}, {l106c}},
      {"master unreadable as well", true,
       [](Op op, const std::string& p) {
         return op == Op::kOpen && (p == kCache || p == kMaster) ? EACCES : 0;
       },
       {}, {l106w}},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestEnv env;
    if (c.master) env.WriteFile(kMaster, "a=1\n");
    env.fault = c.fault;
    EXPECT_EQ(ReadWhole(env).status.ok(), !c.want.empty());
    EXPECT_EQ(ReadList(env), c.want);
    ASSERT_EQ(env.logs.size(), 2 * c.logs.size());  // two reads above
    EXPECT_EQ(env.logs[0], c.logs[0]);
  }
}

// The log's socket is a descriptor too: logging first could take the last
// one, which the read of the master then needs.
TEST(Cache, ReaderReadsTheMasterBeforeItLogs) {
  struct Case {
    const char* name;
    std::function<int(Op, const std::string&)> fault;
    // clang-format off
  } cases[] = {
      {"refresh fails", [](Op op, const std::string&) { return op == Op::kMakeTemp ? EMFILE : 0; }},
      {"refreshed copy cannot be opened",
       [](Op op, const std::string& p) { return op == Op::kOpen && p == kCache ? EMFILE : 0; }},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestEnv env;
    env.WriteFile(kMaster, "a=1\n");
    std::vector<size_t> logged_at_master_open;
    env.fault = [&](Op op, const std::string& path) {
      if (op == Op::kOpen && path == kMaster) logged_at_master_open.push_back(env.logs.size());
      return c.fault(op, path);
    };
    auto [text, st] = ReadWhole(env);
    EXPECT_TRUE(st.ok());
    EXPECT_EQ(text, "a=1\n");
    EXPECT_EQ(env.logs.size(), 1u);
    EXPECT_THAT(logged_at_master_open, ::testing::Each(0u));
  }
}

TEST(FileExists, OnlyRegularFilesAfterFollowingLinks) {
  TestEnv env;
  env.WriteFile("/etc/file", "x");
  ASSERT_EQ(::symlink(env.Real("/etc/file").c_str(), env.Real("/etc/link").c_str()), 0);
  ASSERT_EQ(::symlink(env.Real("/etc/none").c_str(), env.Real("/etc/dangling").c_str()), 0);
  ASSERT_EQ(::mkfifo(env.Real("/etc/fifo").c_str(), 0600), 0);
  EXPECT_EQ(FileExists(env, nullptr), 0);
  EXPECT_EQ(FileExists(env, "/etc/missing"), 0);
  EXPECT_EQ(FileExists(env, "/tmp"), 0);
  EXPECT_EQ(FileExists(env, "/etc/fifo"), 0);
  EXPECT_EQ(FileExists(env, "/etc/dangling"), 0);
  EXPECT_EQ(FileExists(env, "/etc/file"), 1);
  EXPECT_EQ(FileExists(env, "/etc/link"), 1);
}

// A file someone named is looked at first: only a regular file, a link to
// one included, is ever opened, and what else stands there is told apart.
TEST(ReadMasterText, LookingFirstOpensOnlyARegularFile) {
  struct Case {
    const char* what;
    std::function<void(TestEnv&)> make;
    int error;  // 0: read
  } cases[] = {
      {"a regular file", [](TestEnv& env) { env.WriteFile("/etc/named", "a=1\n"); }, 0},
      {"a link to one",
       [](TestEnv& env) {
         env.WriteFile("/etc/file", "a=1\n");
         ASSERT_EQ(::symlink("file", env.Real("/etc/named").c_str()), 0);
       },
       0},
      {"none", [](TestEnv&) {}, ENOENT},
      {"a dangling link",
       [](TestEnv& env) { ASSERT_EQ(::symlink("none", env.Real("/etc/named").c_str()), 0); },
       ENOENT},
      {"a directory",
       [](TestEnv& env) { ASSERT_EQ(::mkdir(env.Real("/etc/named").c_str(), 0755), 0); }, EISDIR},
      {"a FIFO", [](TestEnv& env) { ASSERT_EQ(::mkfifo(env.Real("/etc/named").c_str(), 0600), 0); },
       EINVAL},
      {"a link to a device",
       [](TestEnv& env) { ASSERT_EQ(::symlink("/dev/null", env.Real("/etc/named").c_str()), 0); },
       EINVAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestEnv env;
    c.make(env);
    int opens = 0;
    env.fault = [&](Op op, const std::string& path) {
      opens += op == Op::kOpen && path == "/etc/named";
      return 0;
    };
    std::string text = "old";
    std::optional<struct stat> opened;
    Status read =
        ReadMasterText(env, text, {.path = "/etc/named", .look_first = true, .opened = &opened});
    EXPECT_EQ(read.error(), c.error);
    EXPECT_EQ(opens, c.error == 0 ? 1 : 0);
    EXPECT_EQ(opened.has_value(), c.error == 0);
    EXPECT_EQ(text, c.error == 0 ? "a=1\n" : "");
  }
}

}  // namespace
}  // namespace zantproxy::core
