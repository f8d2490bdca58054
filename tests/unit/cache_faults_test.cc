// The cache copy and the reader when the master misbehaves under them: read
// errors during the copy, files that grow or are not regular, and a master
// that keeps changing while it is copied.
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "conf/cache_copy.h"
#include "conf/kept_config.h"
#include "conf/paths.h"
#include "config_reading.h"
#include "test_env.h"
#include "zantproxy.h"

namespace zantproxy::core {
namespace {

using testing::LogLine;
using testing::Op;
using testing::TestEnv;

using paths::kCache;
using paths::kMaster;

// Lines enough to need several reads of the copier's buffer.
std::string ManyLines(const char* prefix, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += std::string(prefix) + std::to_string(i) + "=value\n";
  return out;
}

// A read of the master that fails part way through the copy must leave the
// cache copy as it was (or absent), never a copy cut short.
TEST(CacheFaults, ReadErrorWhileCopyingInstallsNoTruncatedCopy) {
  const std::string master = ManyLines("k", 3000);  // about 30 KB
  struct Case {
    const char* name;
    size_t max_read;
    int failing_read;
    bool stale_cache;
    // clang-format off
  } cases[] = {
      {"first read", SIZE_MAX, 1, true},
      {"after a full buffer", SIZE_MAX, 2, true},
      {"in the middle of a line, short reads", 100, 7, true},
      {"no cache copy yet", 100, 7, false},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestEnv env;
    env.WriteFile(kMaster, master);
    if (c.stale_cache) env.WriteFile(kCache, "http_host=stale\n");
    env.max_read = c.max_read;
    int reads = 0;
    env.fault = [&](Op op, const std::string& path) {
      return op == Op::kRead && path == kMaster && ++reads == c.failing_read ? EIO : 0;
    };
    EXPECT_FALSE(CopyMasterToCache(env).ok());
    if (c.stale_cache) {
      EXPECT_EQ(env.ReadFile(kCache), "http_host=stale\n");
    } else {
      EXPECT_FALSE(env.Exists(kCache));
    }
    EXPECT_THAT(env.StrayCacheTemporaries(), ::testing::IsEmpty());

    // The reader, finding no copy, copies once more; this time the copy
    // fails as well and it reads the master itself, in full.
    if (!c.stale_cache) {
      reads = 0;
      auto [text, st] = ReadWhole(env);
      EXPECT_TRUE(st.ok());
      EXPECT_EQ(text, master);
      EXPECT_FALSE(env.Exists(kCache)) << "a cut copy was installed";
      const LogLine refresh_failed = {
          LOG_ERR, "proxy_internal_lib_conf:106 Write data to the device failed"};
      EXPECT_EQ(env.logs, std::vector<LogLine>{refresh_failed});
    }
  }
}

// A file that grows after it was examined is read to its real end; a read
// error after it grew keeps only whole lines, since its size no longer says
// where it ends.
TEST(CacheFaults, FileThatGrowsWhileReadIsReadToItsEnd) {
  const std::string first = "http_host=h\n", more = ManyLines("grown", 1000);
  for (bool fail_late : {false, true}) {
    SCOPED_TRACE(fail_late ? "read error after it grew" : "read to the end");
    TestEnv env;
    env.WriteFile(kCache, first, 0600);
    int reads = 0;
    env.fault = [&](Op op, const std::string& path) {
      if (op != Op::kRead || path != kCache) return 0;
      ++reads;
      if (reads == 1) {
        // Another writer appends, with a last line it has not ended yet.
        int fd = ::open(env.Real(kCache).c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        EXPECT_EQ(::write(fd, more.data(), more.size()), static_cast<ssize_t>(more.size()));
        EXPECT_EQ(::write(fd, "tail=", 5), 5);
        ::close(fd);
      }
      return fail_late && reads == 3 ? EIO : 0;
    };
    auto [text, st] = ReadWhole(env);
    if (fail_late) {
      EXPECT_EQ(st.error(), EIO);
      EXPECT_LT(text.size(), first.size() + more.size());
      EXPECT_EQ((first + more).compare(0, text.size(), text), 0);
      EXPECT_EQ(text.back(), '\n');
    } else {
      EXPECT_TRUE(st.ok());
      EXPECT_EQ(text, first + more + "tail=");
    }
  }
}

// A master that is not a regular file is never copied: the cache copy is
// made empty. When even that fails, the master is read as a stream of
// unknown size, keeping whole lines.
TEST(CacheFaults, MasterThatIsAFifo) {
  const std::string data = ManyLines("fifo", 500) + "cut=";  // more than one page
  for (bool writer_stays : {false, true}) {
    SCOPED_TRACE(writer_stays ? "writer keeps it open" : "writer closes it");
    TestEnv env;
    ASSERT_EQ(::mkfifo(env.Real(kMaster).c_str(), 0644), 0);
    EXPECT_FALSE(CopyMasterToCache(env).ok());
    EXPECT_FALSE(env.Exists(kCache));

    // Read for writing by us, so the reader's non-blocking open finds data.
    int writer = ::open(env.Real(kMaster).c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::write(writer, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    env.fault = [&](Op op, const std::string& path) {
      if (op == Op::kMakeTemp) return EROFS;
      if (op == Op::kRead && path == kMaster && !writer_stays && writer >= 0) {
        ::close(writer);
        writer = -1;
      }
      return 0;
    };
    auto [text, st] = ReadWhole(env);
    if (writer_stays) {
      EXPECT_EQ(st.error(), EAGAIN);
      EXPECT_EQ(text, data.substr(0, data.rfind('\n') + 1));
    } else {
      EXPECT_TRUE(st.ok());
      EXPECT_EQ(text, data);
    }
    const LogLine refresh_failed = {LOG_ERR,
                                    "proxy_internal_lib_conf:106 Create file or directory failed"};
    EXPECT_EQ(env.logs, std::vector<LogLine>{refresh_failed});
    if (writer >= 0) ::close(writer);
  }
}

// Saves that land during every copy: the refresh copies again each time the
// master was replaced under it, and after its last attempt it stops with
// the last whole copy in place.
TEST(CacheFaults, RefreshGivesUpAfterItsLastAttempt) {
  TestEnv env;
  env.WriteFile(kMaster, "v=0\n");
  int copies = 0;
  env.fault = [&](Op op, const std::string& path) {
    if (op == Op::kRename && path == kCache) {
      ++copies;
      // A new master (a new inode) lands just before this copy is in place.
      env.WriteFile(kMaster, "v=" + std::to_string(copies) + "\n");
    }
    return 0;
  };
  EXPECT_TRUE(UpdateCache(env).ok());
  EXPECT_EQ(copies, 4);
  EXPECT_EQ(env.ReadFile(kCache), "v=3\n") << "the copy made at the last attempt";
  EXPECT_EQ(env.ReadFile(kMaster), "v=4\n");
  EXPECT_THAT(env.StrayCacheTemporaries(), ::testing::IsEmpty());
}

// The master examined after it was opened: a failing fstat fails the copy
// and the direct read alike.
TEST(CacheFaults, MasterThatCannotBeExamined) {
  TestEnv env;
  env.WriteFile(kMaster, "a=1\n");
  env.fault = [](Op op, const std::string& path) {
    return op == Op::kFstat && path == kMaster ? EIO : 0;
  };
  EXPECT_FALSE(CopyMasterToCache(env).ok());
  auto [text, st] = ReadWhole(env);
  EXPECT_EQ(st.error(), EIO);
  EXPECT_EQ(text, "");
  EXPECT_FALSE(env.Exists(kCache));
}

// A copy that is not this caller's to replace (another user's in the
// sticky /tmp) is left alone: each call reads the master, makes no copy in
// vain and logs nothing. With CAP_FOWNER the copy is replaced.
TEST(CacheFaults, ACopyTheCallerCannotReplaceIsNotTriedOnEveryCall) {
  constexpr uid_t kCaller = 4242;
  constexpr uint64_t kFowner = uint64_t{1} << 3;
  enum What { kStale, kUntrusted };
  struct Case {
    const char* name;
    What what;
    uint64_t caps;
    bool kept;
    bool want_replaced;
  } cases[] = {
      {"stale, another's", kStale, 0, false, false},
      {"stale, another's, kept", kStale, 0, true, false},
      {"untrusted, another's", kUntrusted, 0, false, false},
      {"untrusted, another's, kept", kUntrusted, 0, true, false},
      {"stale, another's, CAP_FOWNER", kStale, kFowner, true, true},
      {"untrusted, another's, CAP_FOWNER", kUntrusted, kFowner, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestEnv env;
    // Every file looks settled: a copy made is current.
    env.clock = [] {
      timespec now{};
      ::clock_gettime(CLOCK_REALTIME, &now);
      ++now.tv_sec;
      return now;
    };
    ASSERT_EQ(::chmod(env.Real(paths::kCacheDir).c_str(), 01777), 0);
    env.WriteFile(kCache, "http_host=old.lan\n", c.what == kStale ? 0644 : 0666);
    ::usleep(20000);
    env.WriteFile(kMaster, "http_host=new.lan\n");
    // The files stay the test's own; the core sees another caller, to whom
    // the master's owner's copy is believed.
    env.euid = kCaller;
    env.capabilities = c.caps;
    int temporaries = 0;
    int renames = 0;
    env.fault = [&](Op op, const std::string& path) {
      if (op == Op::kMakeTemp) ++temporaries;
      if (op != Op::kRename || path != kCache) return 0;
      ++renames;
      // As the kernel judges it for that caller.
      return c.caps != 0 ? 0 : EPERM;
    };
    KeptConfig kept(env);
    for (int i = 0; i < 5; ++i) {
      ConfigText text = ReadConfigText(env, kWholeText, c.kept ? &kept : nullptr);
      EXPECT_EQ(text.view(), "http_host=new.lan\n");
      EXPECT_TRUE(text.status().ok());
    }
    EXPECT_EQ(env.logs, std::vector<LogLine>{});
    EXPECT_THAT(env.StrayCacheTemporaries(), ::testing::IsEmpty());
    if (c.want_replaced) {
      EXPECT_EQ(temporaries, 1);
      EXPECT_EQ(renames, 1);
      EXPECT_EQ(env.ReadFile(kCache), "http_host=new.lan\n");
    } else {
      EXPECT_EQ(temporaries, 0);
      EXPECT_EQ(renames, 0);
      EXPECT_EQ(env.ReadFile(kCache), "http_host=old.lan\n");
    }
  }
}

}  // namespace
}  // namespace zantproxy::core
