/*
 * Runs saves of the proxy settings and server records in a scratch environment, then checks the
 * bytes, modes, owners, locks and log lines they leave. A test plants files through TestEnv, runs
 * a save held as a callable that returns 0 or -1, and reads the master and its cache copy back.
 * The environment's fault hook sees an operation and its path before deciding: 0 lets it go on, an
 * errno makes it fail. The tests use that one hook to record the order of steps, to inject errors
 * and to fork in the middle of a save. Environments are made anew for each table row, so rows
 * share no files.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "capi/c_records.h"
#include "conf/cache_copy.h"
#include "conf/paths.h"
#include "config_reading.h"
#include "record/master_save.h"
#include "record/proxy_info_apply.h"
#include "record/proxy_setting_apply.h"
#include "test_env.h"
#include "zantproxy.h"

namespace zantproxy::core {
namespace {

using testing::LogLine;
using testing::Op;
using testing::TestEnv;
using Save = std::function<int(Env&)>;

using paths::kCache;
using paths::kMaster;
using paths::kMasterLock;
using paths::kMasterTemp;

// As the C interface gives it: 0 or -1.
int ZeroOrMinusOne(Status status) { return status.ok() ? 0 : -1; }

// A type by its C selector, which the C interface turns away before it
// saves.
Save Info(int type, const char* host, const char* port) {
  // The pointers are copied, not the text, so the host and port must outlive the returned
  // callable. The tests pass string literals or null.
  return [=](Env& env) {
    // A selector with no matching type gives an empty optional and -1 without reaching
    // ApplyProxyInfo, as with 2 and -1 in the bad argument rows.
    std::optional<ProxyType> proxy_type = capi::ToProxyType(type);
    return proxy_type ? ZeroOrMinusOne(ApplyProxyInfo(env, *proxy_type, host, port)) : -1;
  };
}

// Takes plain ints so that rows can pass values other than 0 and 1: 5 and -1 are both written as
// yes, 0 as no. The argument order is that of the lines in the master.
ProxySwitches Switches(int proxy, int adv, int bypass, int auth) {
  ProxySwitches s;
  s.proxy_enabled = proxy;
  s.adv_enabled = adv;
  s.bypass_enabled = bypass;
  s.auth_enabled = auth;
  return s;
}

// Holds the user and password by value, so the callable can run long after the arguments are gone.
// An absent password becomes a null pointer, which is not the same as an empty one: null is
// refused, while an empty string could be written as it is.
Save Setting(ProxySwitches switches, std::string user, std::optional<std::string> pwd) {
  return [=](Env& env) {
    return ZeroOrMinusOne(
        ApplyProxySetting(env, switches, user.c_str(), pwd ? pwd->c_str() : nullptr));
  };
}

// The save used where its content does not matter. Its result is spelled out in kSettingLines, so
// the two must be changed together.
Save DefaultSetting() { return Setting(Switches(1, 0, 1, 0), "bob", "pw"); }

// The owned lines that DefaultSetting writes, in the order a save puts them, ahead of the lines it
// preserves. Switches 1, 0, 1, 0 appear as yes, no, yes, no.
const std::string kSettingLines =
    "proxy_user=bob\nproxy_pwd=pw\nproxy_enabled=yes\nadv_enabled=no\n"
    "bypass_enabled=yes\nauth_enabled=no\n";

// A save puts its own lines first, drops former lines with those keys, and keeps the rest in
// order. In the NUL row, the explicit length 18 keeps the embedded NULs in the input: "a=1\0junk"
// is cut to "a=1" and stays, while "b\0=2" is cut to "b", has no equals sign left and is dropped.
TEST(Save, NewMasterText) {
  // Three buffers and 17 bytes more, so the value cannot fit in one buffer and does not end on a
  // buffer boundary either.
  const std::string big(3 * kSaveBufferSize + 17, 'v');
  struct Case {
    const char* name;
    std::optional<std::string> former;  // nullopt: no master yet
    Save save;
    std::string want;
    // clang-format off
  } cases[] = {
      {"HTTPS server into a file with HTTP, switch and foreign keys",
       "http_host=h1\nproxy_enabled=yes\nfoo=bar\n", Info(1, "s.example", "8443"),
       "https_host=s.example\nhttps_port=8443\nhttp_host=h1\nproxy_enabled=yes\nfoo=bar\n"},
      {"HTTP server leaves the HTTPS keys in place",
       "https_host=s\nhttp_host=old\nhttps_port=1\nhttp_port=2\n", Info(0, "10.0.0.1", "3128"),
       "http_host=10.0.0.1\nhttp_port=3128\nhttps_host=s\nhttps_port=1\n"},
      {"settings: six owned lines in order, 5 is yes and 0 is no",
       "http_host=h\nproxy_enabled=no\nauth_enabled=yes\n",
       Setting(Switches(5, 0, -1, 0), "alice", "s3cret"),
       "proxy_user=alice\nproxy_pwd=s3cret\nproxy_enabled=yes\nadv_enabled=no\n"
       "bypass_enabled=yes\nauth_enabled=no\nhttp_host=h\n"},
      {"owned keys collapse, foreign duplicates stay in order",
       "proxy_user=a\nx=1\nproxy_user=b\nx=1\nproxy_pwd=p\nx=2\n", DefaultSetting(),
       kSettingLines + "x=1\nx=1\nx=2\n"},
      {"comments and blank lines are dropped", "# proxy\n\nfoo=1\n   \n#x=\n", DefaultSetting(),
       kSettingLines + "foo=1\n#x=\n"},
      {"no master: only the owned lines", std::nullopt, DefaultSetting(), kSettingLines},
      {"empty master: only the owned lines", "", Info(0, "h", "80"), "http_host=h\nhttp_port=80\n"},
      {"foreign lines are kept byte for byte",
       "http_host =x\n=empty key\nk=a=b\ncr=1\r\nq=\"v\" #c\nproxy_user=\nlast=no lf",
       Info(1, "s", "1"),
       "https_host=s\nhttps_port=1\nhttp_host =x\n=empty key\nk=a=b\ncr=1\r\nq=\"v\" #c\n"
       "proxy_user=\nlast=no lf\n"},
      {"a line ends at a NUL byte", std::string("a=1\0junk\nb\0=2\nc=3\n", 18), Info(0, "h", "p"),
       "http_host=h\nhttp_port=p\na=1\nc=3\n"},
      {"empty and odd owned values are written as they are", "proxy_user=old\n",
       Setting(Switches(0, 0, 0, 0), "", "p=w\r#"),
       "proxy_user=\nproxy_pwd=p=w\r#\nproxy_enabled=no\nadv_enabled=no\nbypass_enabled=no\n"
       "auth_enabled=no\n"},
      {"entries larger than the write buffer", "a=1\nbig=" + big + "\nz=2\n",
       Setting(Switches(1, 0, 1, 0), "bob", "pw"), kSettingLines + "a=1\nbig=" + big + "\nz=2\n"},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestEnv env;
    // An absent former text leaves the master missing, which is a different row from an empty
    // file.
    if (c.former) env.WriteFile(kMaster, *c.former);
    EXPECT_EQ(c.save(env), 0);
    EXPECT_EQ(env.ReadFile(kMaster), c.want);
    // Only the master was planted, so a cache copy with this text can only come from the save.
    EXPECT_EQ(env.ReadFile(kCache), c.want) << "cache copy refreshed";
    EXPECT_FALSE(env.Exists(kMasterTemp));
    // The lock file stays behind after a save, private to its owner; only the temporary file has
    // to be gone.
    EXPECT_EQ(env.Permissions(kMasterLock), 0600u);
    EXPECT_THAT(env.logs, ::testing::IsEmpty());
  }
}

// The two files differ in foo, so the output shows which one was read. An edit made by hand to the
// master must survive even while an older cache copy is around. The http_host line stays because
// an HTTPS server save owns only the https keys.
TEST(Save, ReadsTheMasterNotAStaleCacheCopy) {
  TestEnv env;
  env.WriteFile(kMaster, "foo=from master\nhttp_host=edited\n");
  env.WriteFile(kCache, "foo=stale cache\n");
  ASSERT_EQ(Info(1, "s", "1")(env), 0);
  EXPECT_EQ(env.ReadFile(kMaster),
            "https_host=s\nhttps_port=1\nfoo=from master\nhttp_host=edited\n");
}

// The new master is a new file renamed into place, so the mode has to be carried over on purpose.
// An existing mode is neither tightened nor widened, 0666 included; 0600 is what a first master
// gets.
TEST(Save, KeepsTheFormerModeAndMakesAFirstMasterPrivate) {
  struct Case {
    std::optional<mode_t> former;
    mode_t want;
  } cases[] = {{std::nullopt, 0600}, {0644, 0644}, {0640, 0640}, {0600, 0600}, {0666, 0666}};
  for (const auto& c : cases) {
    // Zero stands for no former master. The mode is printed in decimal, so 0644 shows up as 420.
    SCOPED_TRACE(c.former.value_or(0));
    TestEnv env;
    // A stale temporary file must not lend the new master its own mode.
    env.WriteFile(kMasterTemp, "half=", 0664);
    if (c.former) env.WriteFile(kMaster, "a=1\n", *c.former);
    ASSERT_EQ(DefaultSetting()(env), 0);
    EXPECT_EQ(env.Permissions(kMaster), c.want);
  }
}

// Without a step that copies the owner, the renamed file would belong to the user who runs the
// save.
TEST(Save, KeepsTheFormerOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "changing a file's owner needs root";
  TestEnv env;
  env.WriteFile(kMaster, "a=1\n", 0640);
  // Neither id is root's, and they differ from each other, so a lost owner, a lost group or the
  // two swapped would each show.
  ASSERT_EQ(::chown(env.Real(kMaster).c_str(), 4242, 4343), 0);
  ASSERT_EQ(DefaultSetting()(env), 0);
  struct stat st {};
  ASSERT_EQ(::stat(env.Real(kMaster).c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 4242u);
  EXPECT_EQ(st.st_gid, 4343u);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// A group this process may give its files: any as root, else one it is in,
// other than its own where it has one, so that a change of group shows.
gid_t AGroupWeMayGive() {
  // Root may give a file to a numeric group that has no entry in the group database.
  if (::geteuid() == 0) return 4343;
  std::vector<gid_t> mine(64);
  // With more than 64 groups the call returns -1, the loop below does not run, and the own group
  // is returned.
  int n = ::getgroups(static_cast<int>(mine.size()), mine.data());
  for (int i = 0; i < n; ++i)
    if (mine[i] != ::getegid()) return mine[i];
  // With no other group to give, readers and ours are the same in the test below. A change of
  // group cannot show then, but the step from 0600 to 0640 still does.
  return ::getegid();
}

// The readers' group gets a first master, and the cache copy after it, to
// read; a master that exists keeps what it has.
TEST(Save, FirstMasterIsReadableByTheReadersGroupWhenThereIsOne) {
  const gid_t readers = AGroupWeMayGive();
  const gid_t ours = ::getegid();
  struct Case {
    const char* name;
    bool group_exists;
    // When false, fchown on the temporary file fails with EPERM. For a first master that is no
    // failure: the save goes on and leaves the file 0600 with its own group. Widening the mode to
    // 0640 regardless would open the password to a group that was not chosen.
    bool group_may_be_given;
    std::optional<mode_t> former;
    mode_t want_mode;
    gid_t want_gid;
  } cases[] = {
      {"no group", false, true, std::nullopt, 0600, ours},
      {"group", true, true, std::nullopt, 0640, readers},
      {"group not ours to give", true, false, std::nullopt, 0600, ours},
      {"private master", true, true, 0600, 0600, ours},
      {"open master", true, true, 0644, 0644, ours},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestEnv env;
    if (c.group_exists) env.groups["zantproxy"] = readers;
    if (c.former) env.WriteFile(kMaster, "a=1\n", *c.former);
    if (!c.group_may_be_given) {
      env.fault = [](Op op, const std::string& path) {
        return op == Op::kFchown && path == kMasterTemp ? EPERM : 0;
      };
    }
    // Past the master's tick, so that the copy the save makes is final.
    env.clock = [] {
      // The file's own times come from the kernel's real clock. With this clock 3 seconds ahead, a
      // master written at 10:00:00 is looked at as if it were 10:00:03.
      timespec now{};
      ::clock_gettime(CLOCK_REALTIME, &now);
      now.tv_sec += 3;
      return now;
    };
    ASSERT_EQ(DefaultSetting()(env), 0);
    for (const char* path : {kMaster, kCache}) {
      SCOPED_TRACE(path);
      struct stat st {};
      ASSERT_EQ(::stat(env.Real(path).c_str(), &st), 0);
      // The same mode and group are expected of both files, since a copy more open than its master
      // would give away the password the master protects.
      EXPECT_EQ(st.st_mode & 07777, c.want_mode);
      EXPECT_EQ(st.st_gid, c.want_gid);
      EXPECT_EQ(st.st_uid, ::geteuid());
    }
    // The copy the save left is one its readers believe, and current.
    auto copy = OpenTrustedCache(env);
    ASSERT_TRUE(copy.ok());
    EXPECT_FALSE(CopyIsStale(copy->st, env.Stat(kMaster)));
    // A substring is enough here because rows with a former master also keep their a=1 line.
    EXPECT_THAT(ReadWhole(env).text, ::testing::HasSubstr("proxy_pwd=pw\n"));
  }
}

// The order of the steps is what makes a save atomic, durable and
// serialised: everything under the lock, the data synced before the rename,
// the directory synced after it, the cache copy refreshed last.
TEST(Save, StepsUnderTheLockInDurableOrder) {
  TestEnv env;
  env.WriteFile(kMaster, "a=1\n");
  std::vector<std::pair<Op, std::string>> ops;
  // Returning 0 throughout lets the save run undisturbed; the hook only notes what it is asked.
  env.fault = [&](Op op, const std::string& path) {
    ops.emplace_back(op, path);
    return 0;
  };
  ASSERT_EQ(DefaultSetting()(env), 0);
  // Gives the index of the first matching operation. One that never happened fails the expectation
  // and yields the length of the list, so the comparisons below still have a number to work with.
  auto at = [&](Op op, const std::string& path) {
    auto it = std::find(ops.begin(), ops.end(), std::pair(op, path));
    EXPECT_NE(it, ops.end()) << static_cast<int>(op) << " " << path;
    return it - ops.begin();
  };
  auto flock = at(Op::kFlock, kMasterLock);
  // The first open of the master is the read that the new text is built from. The cache refresh
  // opens it again later, which is why the first match matters.
  auto read_master = at(Op::kOpen, kMaster);
  auto chown = at(Op::kFchown, kMasterTemp);
  auto chmod = at(Op::kFchmod, kMasterTemp);
  const std::pair<Op, std::string> write_temp(Op::kWrite, kMasterTemp);
  // Turns a reverse position into a forward index: with 10 operations and the last write at index
  // 6, the reverse search stops 3 steps in, and 10 - 3 - 1 = 6. With no write at all this is -1,
  // and the comparison with chmod fails.
  auto last_write = ops.rend() - std::find(ops.rbegin(), ops.rend(), write_temp) - 1;
  auto sync = at(Op::kFsync, kMasterTemp);
  auto close = at(Op::kClose, kMasterTemp);
  auto rename = at(Op::kRename, kMaster);
  auto sync_dir = at(Op::kFsync, paths::kEtcDir);
  auto refresh = at(Op::kMakeTemp, paths::kCacheTemplate);
  auto cache_in_place = at(Op::kRename, kCache);
  const std::pair<Op, std::string> flock_lock(Op::kFlock, kMasterLock);
  // The lock file sees flock twice, first to take the lock and last to release it, so the release
  // has to be searched for from the end.
  auto release = ops.rend() - std::find(ops.rbegin(), ops.rend(), flock_lock) - 1;
  auto unlock = at(Op::kClose, kMasterLock);
  EXPECT_LT(flock, read_master);
  EXPECT_LT(read_master, chown);
  // The owner is settled before the mode, so that permission for a group is not granted while the
  // file still has another group. A chown can also clear special mode bits, which a later chmod
  // sets as wanted.
  EXPECT_LT(chown, chmod);
  EXPECT_LT(chmod, last_write);
  EXPECT_LT(last_write, sync);
  EXPECT_LT(sync, close);
  EXPECT_LT(close, rename);
  EXPECT_LT(rename, sync_dir);
  EXPECT_LT(sync_dir, refresh);
  EXPECT_LT(refresh, cache_in_place);
  EXPECT_LT(cache_in_place, release);
  EXPECT_LT(release, unlock) << "released before it is closed";
  // With a single write, the check that chmod precedes the last write also proves that no content
  // was written before owner and mode were in place.
  EXPECT_EQ(std::count(ops.begin(), ops.end(), write_temp), 1)
      << "a small configuration is written in one call";
}

// The lock belongs to the open file, which a child forked during a save
// shares. If only closing released it, a child that does not exec would hold
// it for as long as it lives and every later save would wait for it.
TEST(Save, ChildForkedDuringASaveDoesNotKeepTheLock) {
  // The hook forks while the lock is held, and the child then sleeps on a pipe until the test lets
  // it go. In between, the parent finishes the save and checks that the lock is free although the
  // child still has the descriptor.
  TestEnv env;
  env.WriteFile(kMaster, "a=1\n");
  int release[2];
  ASSERT_EQ(::pipe2(release, O_CLOEXEC), 0);
  pid_t child = -1;
  env.fault = [&](Op op, const std::string& path) {
    // The rename of the master lies between taking and releasing the lock. The test on child keeps
    // the fork to one, and a failed fork leaves -1 for the assertion after the save to catch.
    if (op == Op::kRename && path == kMaster && child < 0) {
      child = ::fork();
      // The child must not return into the save or the test framework, or both processes would go
      // on with the same work; it leaves through _exit. It closes its copy of the write end first,
      // as otherwise its read would never see the end of the pipe.
      if (child == 0) {
        ::close(release[1]);
        char c;
        (void)!::read(release[0], &c, 1);
        ::_exit(0);
      }
    }
    return 0;
  };
  EXPECT_EQ(DefaultSetting()(env), 0);
  env.fault = nullptr;
  ASSERT_GT(child, 0) << "the save made no rename";

  // Probed without waiting, so that a held lock fails the test, not hangs it.
  int probe = ::open(env.Real(kMasterLock).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(probe, 0);
  // A separate open has a lock of its own, so this conflicts with a lock the child holds even
  // though the parent took that one. Closing the probe gives the lock back before the next save
  // asks for it.
  bool free = ::flock(probe, LOCK_EX | LOCK_NB) == 0;
  ::close(probe);
  EXPECT_TRUE(free) << "the child still holds the lock";
  // With the lock still held, a second save would wait for the child while the child waits for the
  // pipe to be closed further down, and neither would end.
  if (free) {
    EXPECT_EQ(Info(0, "h", "1")(env), 0) << "a later save";
  }

  ::close(release[1]);
  ::close(release[0]);
  int status = 0;
  // Closing the write end above ends the child's read, so this wait returns and leaves no zombie
  // process.
  EXPECT_EQ(::waitpid(child, &status, 0), child);
}

// /etc is the administrator's, but a stale or planted entry at the
// temporary name or the lock must neither hang a save nor be written
// through: a hard link at the temporary name would receive the password.
TEST(Save, WhateverStandsAtTheTemporaryNameOrTheLock) {
  const std::string former = "proxy_enabled=yes\nfoo=1\n";
  // Stands for a file that a planted link points to. Its text and mode must come through
  // unchanged.
  const std::string victim = "/etc/victim";
  auto plant_victim = [&](TestEnv& env) { env.WriteFile(victim, "precious\n", 0644); };
  struct Case {
    const char* name;
    // Sets the entry up; may hand back a descriptor for the test to close.
    std::function<int(TestEnv&)> plant;
    // The save's result. A stray entry at the temporary name is got out of the way, except a
    // directory, which fails the save. At the lock, a plain file is taken over, while a link, FIFO
    // or directory fails it.
    int want;
    // clang-format off
  } cases[] = {
      {"FIFO at the temporary name, with a reader",
       [](TestEnv& env) {
         EXPECT_EQ(::mkfifo(env.Real(kMasterTemp).c_str(), 0600), 0);
         // A reader, so that a write-through would not block but be seen.
         return ::open(env.Real(kMasterTemp).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
       },
       0},
      {"hard link at the temporary name",
       [&](TestEnv& env) {
         plant_victim(env);
         // Both names are one inode, so opening and truncating the temporary name would destroy
         // the victim's text even without a symlink to follow.
         EXPECT_EQ(::link(env.Real(victim).c_str(), env.Real(kMasterTemp).c_str()), 0);
         return -1;
       },
       0},
      {"symlink at the temporary name",
       [&](TestEnv& env) {
         plant_victim(env);
         EXPECT_EQ(::symlink(env.Real(victim).c_str(), env.Real(kMasterTemp).c_str()), 0);
         return -1;
       },
       0},
      {"directory at the temporary name",
       [](TestEnv& env) {
         EXPECT_EQ(::mkdir(env.Real(kMasterTemp).c_str(), 0700), 0);
         return -1;
       },
       -1},
      {"symlink at the lock",
       [&](TestEnv& env) {
         plant_victim(env);
         EXPECT_EQ(::symlink(env.Real(victim).c_str(), env.Real(kMasterLock).c_str()), 0);
         return -1;
       },
       -1},
      {"FIFO at the lock, with a writer",
       [](TestEnv& env) {
         EXPECT_EQ(::mkfifo(env.Real(kMasterLock).c_str(), 0600), 0);
         // Both ends, so that a blocking open would not hang the test.
         return ::open(env.Real(kMasterLock).c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
       },
       -1},
      {"directory at the lock",
       [](TestEnv& env) {
         EXPECT_EQ(::mkdir(env.Real(kMasterLock).c_str(), 0700), 0);
         return -1;
       },
       -1},
      {"hard link at the lock",
       [&](TestEnv& env) {
         plant_victim(env);
         EXPECT_EQ(::link(env.Real(victim).c_str(), env.Real(kMasterLock).c_str()), 0);
         return -1;
       },
       -1},
      {"lock file others can read",
       [](TestEnv& env) {
         env.WriteFile(kMasterLock, "", 0644);
         return -1;
       },
       0},
      {"lock file of another user",
       [](TestEnv& env) {
         env.WriteFile(kMasterLock, "", 0666);
         // Only root can hand the file to another user. Otherwise the row still checks that a lock
         // file with mode 0666 is brought back to 0600.
         if (::geteuid() == 0) {
           EXPECT_EQ(::chown(env.Real(kMasterLock).c_str(), 4242, 4242), 0);
         }
         return -1;
       },
       0},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string want;
    {
      // A save with nothing planted supplies the expected text: the settings lines followed by
      // foo=1, as the former proxy_enabled line is replaced.
      TestEnv clean;
      clean.WriteFile(kMaster, former);
      ASSERT_EQ(DefaultSetting()(clean), 0);
      want = *clean.ReadFile(kMaster);
    }
    TestEnv env;
    env.WriteFile(kMaster, former, 0640);
    int fd = c.plant(env);
    struct stat lock_before {};
    // Uses lstat, so that a link planted at the lock is described itself and not its target.
    bool lock_planted = ::lstat(env.Real(kMasterLock).c_str(), &lock_before) == 0;

    EXPECT_EQ(DefaultSetting()(env), c.want);
    struct stat st {};
    // Had a planted symlink been renamed over the master, stat would follow it and see a regular
    // file; lstat shows the link.
    ASSERT_EQ(::lstat(env.Real(kMaster).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(env.ReadFile(kMaster), c.want == 0 ? want : former);
    EXPECT_THAT(env.logs, ::testing::IsEmpty());
    if (env.Exists(victim)) {
      EXPECT_EQ(env.ReadFile(victim), "precious\n");
      EXPECT_EQ(env.Permissions(victim), 0644u);
    }
    if (fd >= 0) {
      char buf[64];
      // An empty FIFO reads as 0 when it has no writer, as with the read-only descriptor, and as
      // -1 when one is open, as with the descriptor that holds both ends. Either way no bytes
      // arrived.
      EXPECT_LE(::read(fd, buf, sizeof buf), 0) << "nothing written into the FIFO";
      ::close(fd);
    }
    if (c.want == 0) {
      EXPECT_FALSE(env.Exists(kMasterTemp));
      struct stat lock {};
      ASSERT_EQ(::lstat(env.Real(kMasterLock).c_str(), &lock), 0);
      EXPECT_TRUE(S_ISREG(lock.st_mode));
      EXPECT_EQ(lock.st_mode & 07777, 0600u);
      EXPECT_EQ(lock.st_uid, ::geteuid());
      if (lock_planted) {
        // A lock guards an inode, not a name. If a save put a new file in its place, one process
        // could hold the old inode and another the new one, and both would save at once.
        EXPECT_EQ(lock.st_ino, lock_before.st_ino) << "the lock file is never replaced";
      }
    }
  }
}

// A save that its arguments already rule out does not even take the lock.
TEST(Save, BadArgumentsTouchNothing) {
  struct Case {
    const char* name;
    // A line feed in a value would become a line of its own: the user name "x\nproxy_enabled=yes"
    // would be written as proxy_user=x followed by a switch nobody set. Such values are refused,
    // not escaped.
    Save save;
    // clang-format off
  } cases[] = {
      {"type 2", Info(2, "h", "1")},
      {"type -1", Info(-1, "h", "1")},
      {"null host", Info(0, nullptr, "1")},
      {"null port", Info(1, "h", nullptr)},
      {"null password", Setting(Switches(1, 1, 1, 1), "u", std::nullopt)},
      {"line feed in a user name", Setting(Switches(0, 0, 0, 0), "x\nproxy_enabled=yes", "p")},
      {"line feed in a password", Setting(Switches(0, 0, 0, 0), "u", "\n")},
      {"line feed in a host", Info(0, "h\nproxy_enabled=no", "1")},
      {"line feed in a port", Info(1, "h", "80\n")},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestEnv env;
    env.WriteFile(kMaster, "http_host=old\n");
    env.WriteFile(kCache, "http_host=cached\n");
    std::vector<Op> ops;
    // Recording is enough to prove the point: an empty list means the arguments were judged before
    // the lock, the master or the cache was touched.
    env.fault = [&](Op op, const std::string&) {
      ops.push_back(op);
      return 0;
    };
    EXPECT_EQ(c.save(env), -1);
    EXPECT_THAT(ops, ::testing::IsEmpty()) << "no file operation at all";
    EXPECT_EQ(env.ReadFile(kMaster), "http_host=old\n");
    EXPECT_EQ(env.ReadFile(kCache), "http_host=cached\n");
    // The lock file is made by the first save that needs it, so its absence confirms that this one
    // stopped earlier.
    EXPECT_FALSE(env.Exists(kMasterLock));
    EXPECT_THAT(env.logs, ::testing::IsEmpty());
  }
}

// What stands at the cache path when a save's refresh of it fails: readers
// pass over what they do not believe and read the master, so only a copy
// they believe is removed, and makes the save a failure when it cannot be.
TEST(Save, RefreshFailureFailsTheSaveOnlyForABelievedStaleCopy) {
  struct Case {
    const char* name;
    std::function<void(TestEnv&)> plant;
    int result;
    // True only where the planted entry is a copy that readers would believe. The others are left
    // standing, since readers pass them by.
    bool removed;
    // clang-format off
  } cases[] = {
      {"a directory planted by a user",
       [](TestEnv& env) { ASSERT_EQ(::mkdir(env.Real(kCache).c_str(), 0755), 0); }, 0, false},
      {"a group-writable file", [](TestEnv& env) { env.WriteFile(kCache, "a=old\n", 0664); }, 0,
       false},
      {"a symlink",
       [](TestEnv& env) {
         env.WriteFile("/etc/victim", "v=1\n");
         ASSERT_EQ(::symlink(env.Real("/etc/victim").c_str(), env.Real(kCache).c_str()), 0);
       },
       0, false},
      {"nothing", [](TestEnv&) {}, 0, false},
      {"a stale copy", [](TestEnv& env) { env.WriteFile(kCache, "a=old\n", 0644); }, 0, true},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestEnv env;
    env.WriteFile(kMaster, "a=old\n");
    c.plant(env);
    // Noted before the save, because the row that plants nothing must also end with nothing there.
    bool planted = env.Exists(kCache);
    // Every refresh fails: the private file in /tmp cannot be made.
    env.fault = [](Op op, const std::string&) { return op == Op::kMakeTemp ? ENOSPC : 0; };
    EXPECT_EQ(DefaultSetting()(env), c.result);
    // The failed refresh is logged once in each row, even though the save itself returns 0.
    EXPECT_EQ(env.logs, (std::vector<LogLine>{
                            {LOG_ERR, "proxy_setting_apply:74 Write data to the device failed"}}));
    // A planted directory stays (true and not removed), the stale copy goes (true but removed),
    // and with nothing planted nothing appears.
    EXPECT_EQ(env.Exists(kCache), planted && !c.removed);
    if (env.Exists("/etc/victim")) {
      EXPECT_EQ(env.ReadFile("/etc/victim"), "v=1\n");
    }
    // Readers see the new master all the same.
    env.logs.clear();
    EXPECT_THAT(ReadWhole(env).text, ::testing::StartsWith(kSettingLines));
  }
}

enum class Master { kOld, kNew };
// A failed save may leave its temporary file behind; a later save has to cope with it. Partial
// means a strict prefix of the new master, which may be empty, as when fchown fails before the
// first write. Complete means the full text was written but not renamed.
enum class Temp { kAbsent, kPartial, kComplete };
enum class Cache { kOld, kNew, kGone };

// Each row saves over the same former configuration with one fault injected
// and checks what the save leaves behind. A save that replaced the master
// fails only when readers could go on believing a stale cache copy.
TEST(Save, FailuresLeaveFilesAsPromised) {
  // The value alone fills the buffer, so with its key it cannot fit, and a write happens while
  // this entry is being added. That places the fault on a preserved entry, not on the final flush.
  const std::string big(kSaveBufferSize, 'b');
  const std::string former = "http_host=old\nproxy_pwd=secret\nfoo=1\n";
  const std::string with_big = former + "big=" + big + "\nafter=1\n";
  const std::string with_big_pwd = "http_host=old\nproxy_pwd=" + big + "\n";
  // Builds a hook that fails one operation on one path, at its nth occurrence. For instance, the
  // second open of the master is the one made by the cache refresh, after the save's own read.
  auto fail = [](Op op, std::string path, int err, int nth = 1) {
    return [=, seen = 0](Op o, const std::string& p) mutable {
      // The counter moves only when operation and path both match, and the error is returned once:
      // with nth 2, the first match gives 0, the second the error, the third 0 again.
      return o == op && p == path && ++seen == nth ? err : 0;
    };
  };
  auto log = [](std::string text) { return LogLine{LOG_ERR, std::move(text)}; };
  struct Case {
    const char* name;
    std::string former;
    Save save;
    std::function<int(Op, const std::string&)> fault;
    Master master;
    Temp temp;
    Cache cache;
    // The exact lines expected, in order. A failed write is logged with key and value only when it
    // hits a preserved entry; for proxy_pwd the value is left blank. Failures in an owned entry or
    // in the last flush log nothing.
    std::vector<LogLine> logs;
    // Rows that give no result expect -1. This does not always mean the old master is still there:
    // when the directory fsync fails, the save returns -1 with the new master and a new cache copy
    // in place.
    int result = -1;
    // clang-format off
  } cases[] = {
      {"lock file cannot be made", former, DefaultSetting(), fail(Op::kOpen, kMasterLock, EROFS),
       Master::kOld, Temp::kAbsent, Cache::kOld, {}},
      {"lock cannot be taken", former, DefaultSetting(), fail(Op::kFlock, kMasterLock, ENOLCK),
       Master::kOld, Temp::kAbsent, Cache::kOld, {}},
      {"master cannot be opened", former, DefaultSetting(), fail(Op::kOpen, kMaster, EACCES),
       Master::kOld, Temp::kAbsent, Cache::kOld, {}},
      {"master read fails part way", former, DefaultSetting(), fail(Op::kRead, kMaster, EIO, 2),
       Master::kOld, Temp::kAbsent, Cache::kOld, {}},
      {"temporary file cannot be opened", former, DefaultSetting(),
       fail(Op::kOpen, kMasterTemp, EACCES),
       Master::kOld, Temp::kAbsent, Cache::kOld, {}},
      {"former owner cannot be kept", former, DefaultSetting(),
       fail(Op::kFchown, kMasterTemp, EPERM),
       Master::kOld, Temp::kPartial, Cache::kOld, {}},
      {"write of an owned entry fails", former,
       Setting(Switches(1, 0, 0, 0), std::string(kSaveBufferSize + 1, 'u'), "p"),
       fail(Op::kWrite, kMasterTemp, ENOSPC), Master::kOld, Temp::kPartial, Cache::kOld, {}},
      {"write of a preserved entry fails (settings)", with_big, DefaultSetting(),
       fail(Op::kWrite, kMasterTemp, ENOSPC), Master::kOld, Temp::kPartial, Cache::kOld,
       {log("proxy_setting_apply:59 Write data to the device failed, ppKVCurr->szKey=[big], "
            "ppKVCurr->szValue=[" + big + "]")}},
      {"write of a preserved entry fails (server)", with_big, Info(1, "s", "1"),
       fail(Op::kWrite, kMasterTemp, EIO), Master::kOld, Temp::kPartial, Cache::kOld,
       {log("proxy_info_apply:56 Write data to the device failed, ppKVCurr->szKey=[big], "
            "ppKVCurr->szValue=[" + big + "]")}},
      {"write of a preserved password fails: the password is not logged", with_big_pwd,
       Info(0, "h", "1"), fail(Op::kWrite, kMasterTemp, ENOSPC), Master::kOld, Temp::kPartial,
       Cache::kOld,
       {log("proxy_info_apply:56 Write data to the device failed, ppKVCurr->szKey=[proxy_pwd], "
            "ppKVCurr->szValue=[]")}},
      {"last flush fails: a failed close", former, DefaultSetting(),
       fail(Op::kWrite, kMasterTemp, ENOSPC), Master::kOld, Temp::kPartial, Cache::kOld, {}},
      {"fsync fails", former, DefaultSetting(), fail(Op::kFsync, kMasterTemp, EIO), Master::kOld,
       Temp::kComplete, Cache::kOld, {}},
      {"close fails", former, DefaultSetting(), fail(Op::kClose, kMasterTemp, EIO), Master::kOld,
       Temp::kComplete, Cache::kOld, {}},
      {"rename fails (settings)", former, DefaultSetting(), fail(Op::kRename, kMaster, EACCES),
       Master::kOld, Temp::kComplete, Cache::kOld,
       {log("proxy_setting_apply:70 Write data to the device failed")}},
      {"rename fails (server)", former, Info(0, "h", "1"), fail(Op::kRename, kMaster, EBUSY),
       Master::kOld, Temp::kComplete, Cache::kOld,
       {log("proxy_info_apply:67 Write data to the device failed")}},
      {"directory fsync fails", former, DefaultSetting(), fail(Op::kFsync, paths::kEtcDir, EIO),
       Master::kNew, Temp::kAbsent, Cache::kNew, {}},
      {"cache refresh fails: the stale copy is removed (settings)", former, DefaultSetting(),
       fail(Op::kMakeTemp, paths::kCacheTemplate, ENOSPC), Master::kNew, Temp::kAbsent,
       Cache::kGone, {log("proxy_setting_apply:74 Write data to the device failed")}, 0},
      {"cache refresh fails: the stale copy is removed (server)", former, Info(1, "s", "1"),
       fail(Op::kOpen, kMaster, EMFILE, 2), Master::kNew, Temp::kAbsent, Cache::kGone,
       {log("proxy_info_apply:71 Write data to the device failed")}, 0},
      {"cache refresh fails and the stale copy stays", former, DefaultSetting(),
       [](Op op, const std::string& p) {
         // Both the refresh and the removal of the old copy fail, so readers could go on believing
         // outdated text. That turns the result into -1 although the master is new.
         return (op == Op::kMakeTemp && p == paths::kCacheTemplate) ||
                        (op == Op::kUnlink && p == kCache)
                    ? EPERM
                    : 0;
       },
       Master::kNew, Temp::kAbsent, Cache::kOld,
       {log("proxy_setting_apply:74 Write data to the device failed")}},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // What the save writes when nothing fails.
    std::string want;
    {
      TestEnv clean;
      clean.WriteFile(kMaster, c.former);
      // Should this reference save fail, want stays empty and the checks against it fail below.
      if (c.save(clean) == 0) want = *clean.ReadFile(kMaster);
    }
    TestEnv env;
    env.WriteFile(kMaster, c.former, 0640);
    // Starts out equal to the master, so an untouched copy can be told from a refreshed one by its
    // text.
    env.WriteFile(kCache, c.former);
    // Copies the hook along with its counter, still at zero, so occurrences are counted from the
    // start of this save.
    env.fault = c.fault;
    EXPECT_EQ(c.save(env), c.result);
    env.fault = nullptr;
    EXPECT_EQ(env.ReadFile(kMaster), c.master == Master::kOld ? c.former : want);
    // Holds in each row, whether the old file stayed or a new one took its place.
    EXPECT_EQ(env.Permissions(kMaster), 0640u);
    switch (c.cache) {
      case Cache::kOld:
        EXPECT_EQ(env.ReadFile(kCache), c.former);
        break;
      case Cache::kNew:
        EXPECT_EQ(env.ReadFile(kCache), want);
        break;
      case Cache::kGone:
        EXPECT_FALSE(env.Exists(kCache));
        break;
    }
    auto temp = env.ReadFile(kMasterTemp);
    switch (c.temp) {
      case Temp::kAbsent:
        EXPECT_FALSE(temp.has_value());
        break;
      case Temp::kPartial:
        ASSERT_TRUE(temp.has_value());
        EXPECT_LT(temp->size(), want.size());
        // Whatever reached the temporary file must be the beginning of the right text, with
        // nothing out of order or skipped.
        EXPECT_EQ(want.compare(0, temp->size(), *temp), 0) << "a prefix of the new master";
        break;
      case Temp::kComplete:
        // Compares an optional with a string, so a missing temporary file fails here as well.
        EXPECT_EQ(temp, want);
        break;
    }
    EXPECT_EQ(env.logs, c.logs);
  }
}

}  // namespace
}  // namespace zantproxy::core
