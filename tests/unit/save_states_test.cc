// A save against every state the master's path can be in, and against an
// /etc it cannot open.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "conf/paths.h"
#include "record/proxy_info_apply.h"
#include "test_env.h"

namespace zantproxy::core {
namespace {

using testing::Op;
using testing::TestEnv;

using paths::kCache;
using paths::kMaster;
using paths::kMasterTemp;
constexpr char kOwned[] = "http_host=10.0.0.1\nhttp_port=3128\n";

int SaveServer(TestEnv& env) {
  return ApplyProxyInfo(env, ProxyType::kHttp, "10.0.0.1", "3128").ok() ? 0 : -1;
}

struct stat Lstat(const TestEnv& env, const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(env.Real(path).c_str(), &st), 0) << path;
  return st;
}

// What cannot be read as a master is not replaced by a master made without
// its lines; a link is written through to its target and stays.
TEST(SaveStates, MasterPathThatIsNotARegularFile) {
  struct Case {
    const char* name;
    std::function<void(TestEnv&)> plant;
    bool saved;
    std::string want;  // the master after the save, when saved
    // clang-format off
  } cases[] = {
      {"FIFO", [](TestEnv& env) { ASSERT_EQ(::mkfifo(env.Real(kMaster).c_str(), 0600), 0); },
       false, ""},
      {"directory",
       [](TestEnv& env) {
         ASSERT_EQ(::mkdir(env.Real(kMaster).c_str(), 0755), 0);
         env.WriteFile(std::string(kMaster) + "/inside", "x=1\n");
       },
       false, ""},
      {"symlink to a FIFO",
       [](TestEnv& env) {
         ASSERT_EQ(::mkfifo(env.Real("/data/fifo").c_str(), 0600), 0);
         ASSERT_EQ(::symlink(env.Real("/data/fifo").c_str(), env.Real(kMaster).c_str()), 0);
       },
       false, ""},
      {"symlink to a regular file",
       [](TestEnv& env) {
         env.WriteFile("/data/proxy.conf", "foo=1\nhttp_host=old\n", 0640);
         ASSERT_EQ(::symlink(env.Real("/data/proxy.conf").c_str(), env.Real(kMaster).c_str()), 0);
       },
       true, std::string(kOwned) + "foo=1\n"},
      {"dangling symlink",
       [](TestEnv& env) {
         ASSERT_EQ(::symlink(env.Real("/data/none").c_str(), env.Real(kMaster).c_str()), 0);
       },
       true, kOwned},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestEnv env;
    env.WriteFile("/data/.keep", "");
    env.WriteFile(kCache, "http_host=cached\n", 0600);
    c.plant(env);
    struct stat before = Lstat(env, kMaster);
    EXPECT_EQ(SaveServer(env), c.saved ? 0 : -1);  // a FIFO must not hang it
    EXPECT_FALSE(env.Exists(kMasterTemp));
    EXPECT_THAT(env.logs, ::testing::IsEmpty());
    struct stat after = Lstat(env, kMaster);
    if (!c.saved) {
      EXPECT_EQ(after.st_ino, before.st_ino) << "the master's path was replaced";
      EXPECT_EQ(after.st_mode, before.st_mode);
      EXPECT_EQ(env.ReadFile(kCache), "http_host=cached\n");
      continue;
    }
    // The link stays and its target is written, keeping its mode; a
    // dangling link's target is made.
    EXPECT_TRUE(S_ISLNK(after.st_mode));
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(env.ReadFile(kMaster), c.want);
    EXPECT_EQ(env.ReadFile(kCache), c.want);
    const std::string target = env.Exists("/data/none") ? "/data/none" : "/data/proxy.conf";
    EXPECT_EQ(env.ReadFile(target), c.want);
    EXPECT_EQ(env.Permissions(target), target == "/data/none" ? 0600u : 0640u);
    EXPECT_FALSE(env.Exists(target + "_NEW"));
  }
}

// Every step before the rename that fails leaves the master, the cache copy
// and the lock as they were, with no temporary file, and the next save goes
// through.
TEST(SaveStates, FailuresBeforeTheTemporaryFileTouchNothing) {
  const std::string former = "foo=1\nhttp_host=old\n";
  struct Case {
    const char* name;
    Op op;
    const char* path;
    int err;
    // clang-format off
  } cases[] = {
      {"/etc cannot be opened", Op::kOpen, paths::kEtcDir, EMFILE},
      {"/etc cannot be opened (no permission)", Op::kOpen, paths::kEtcDir, EACCES},
      {"the master cannot be examined", Op::kFstat, kMaster, EIO},
      {"the lock is interrupted", Op::kFlock, paths::kMasterLock, EINTR},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestEnv env;
    env.WriteFile(kMaster, former, 0640);
    env.WriteFile(kCache, former, 0640);
    std::vector<Op> after_fault;
    bool failed = false;
    env.fault = [&](Op op, const std::string& path) {
      if (failed) after_fault.push_back(op);
      if (!failed && op == c.op && path == c.path) {
        failed = true;
        return c.err;
      }
      return 0;
    };
    EXPECT_EQ(SaveServer(env), -1);
    EXPECT_TRUE(failed);
    // Only letting go of the lock and what was open: nothing written,
    // renamed or made.
    for (Op op : after_fault) EXPECT_THAT(op, ::testing::AnyOf(Op::kClose, Op::kFlock));
    EXPECT_EQ(env.ReadFile(kMaster), former);
    EXPECT_EQ(env.ReadFile(kCache), former);
    EXPECT_FALSE(env.Exists(kMasterTemp));
    EXPECT_THAT(env.logs, ::testing::IsEmpty());
    env.fault = nullptr;
    EXPECT_EQ(SaveServer(env), 0);
    EXPECT_EQ(env.ReadFile(kMaster), std::string(kOwned) + "foo=1\n");
  }
}

}  // namespace
}  // namespace zantproxy::core
