#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "conf/file_state.h"
#include "conf/paths.h"
#include "record/master_edit.h"
#include "test_env.h"

namespace zantproxy::core {
namespace {

using paths::kCache;
using paths::kMaster;
using paths::kMasterLock;
using paths::kMasterTemp;
using testing::Op;
using testing::TestEnv;

struct Given {
  const char* key;
  const char* value;
};

std::vector<KeyEdit> EditsOf(const std::vector<Given>& given) {
  std::vector<KeyEdit> edits;
  for (const Given& g : given) edits.push_back({g.key, g.value, false});
  return edits;
}

std::vector<bool> ChangedOf(const std::vector<KeyEdit>& edits) {
  std::vector<bool> out;
  for (const KeyEdit& e : edits) out.push_back(e.changed);
  return out;
}

TEST(Edit, ComparesWithWhatReadersGetAndWritesOnlyAChange) {
  struct Case {
    const char* name;
    std::optional<std::string> former;  // nullopt: no master
    std::vector<Given> edits;
    std::vector<bool> changed;
    std::string want;  // the master afterwards
    // clang-format off
  } cases[] = {
      {"several keys, the password among them, in the order given",
       "http_host=old\nfoo=bar\nproxy_pwd=pw\n",
       {{"http_host", "h"}, {"http_port", "3128"}, {"proxy_pwd", "new pw"}, {"auth_enabled", "yes"}},
       {true, true, true, true},
       "http_host=h\nhttp_port=3128\nproxy_pwd=new pw\nauth_enabled=yes\nfoo=bar\n"},
      {"an unchanged edit is written beside a changed one",
       "proxy_enabled=yes\nhttp_host=h\n", {{"proxy_enabled", "yes"}, {"http_host", "i"}},
       {false, true}, "proxy_enabled=yes\nhttp_host=i\n"},
      {"nothing changes: the master stays as it is, duplicates too",
       "http_host=a\nx\nhttp_host=b\n", {{"http_host", "b"}}, {false},
       "http_host=a\nx\nhttp_host=b\n"},
      {"an absent key holding what its absence means changes nothing",
       "foo=1\n", {{"http_port", "80"}, {"bypass_enabled", "yes"}, {"proxy_user", ""},
                   {"bypass_hosts", ""}},
       {false, false, false, false}, "foo=1\n"},
      {"no master: only a change makes one", std::nullopt,
       {{"proxy_enabled", "no"}, {"bypass_hosts", "a.example,10.0.0.0/8"}}, {false, true},
       "proxy_enabled=no\nbypass_hosts=a.example,10.0.0.0/8\n"},
      {"a switch spelt otherwise is a change of text", "proxy_enabled=YES\n",
       {{"proxy_enabled", "yes"}}, {true}, "proxy_enabled=yes\n"},
      {"an empty port is a value of its own", "http_port=80\n", {{"http_port", ""}}, {true},
       "http_port=\n"},
      // clang-format on
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestEnv env;
    if (c.former) env.WriteFile(kMaster, *c.former, 0600);
    std::vector<KeyEdit> edits = EditsOf(c.edits);
    int renames = 0;
    env.fault = [&](Op op, const std::string&) {
      renames += op == Op::kRename;
      return 0;
    };
    auto n = EditMaster(env, edits, SaveMode::kWrite);
    ASSERT_TRUE(n.ok()) << n.error();
    int want_n = 0;
    for (bool b : c.changed) want_n += b;
    EXPECT_EQ(*n, want_n);
    EXPECT_EQ(ChangedOf(edits), c.changed);
    if (c.former || want_n > 0) {
      EXPECT_EQ(env.ReadFile(kMaster), c.want);
    } else {
      EXPECT_FALSE(env.Exists(kMaster));
    }
    // One master rename for any number of keys; the copy's is the other.
    EXPECT_EQ(renames, want_n > 0 ? 2 : 0);
    EXPECT_EQ(want_n > 0, env.Exists(kCache));
  }
}

TEST(Edit, DryRunReportsAndWritesNoFile) {
  TestEnv env;
  env.WriteFile(kMaster, "http_host=h\nproxy_pwd=pw\n", 0600);
  std::vector<KeyEdit> edits = EditsOf({{"http_host", "h"}, {"proxy_pwd", "other"}});
  std::vector<std::string> made;
  env.fault = [&](Op op, const std::string& path) {
    if (op == Op::kMakeTemp || op == Op::kRename || op == Op::kWrite || op == Op::kFlock ||
        op == Op::kFchmod || op == Op::kFchown || op == Op::kUnlink)
      made.push_back(path);
    return 0;
  };
  auto n = EditMaster(env, edits, SaveMode::kDryRun);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, 1);
  EXPECT_EQ(ChangedOf(edits), (std::vector<bool>{false, true}));
  EXPECT_EQ(made, std::vector<std::string>{});
  EXPECT_EQ(env.ReadFile(kMaster), "http_host=h\nproxy_pwd=pw\n");
  for (const char* p : {kMasterLock, kMasterTemp, kCache}) EXPECT_FALSE(env.Exists(p)) << p;
}

TEST(Edit, RefusesBadEditsBeforeTouchingAnything) {
  struct Case {
    const char* name;
    std::vector<Given> edits;
  } cases[] = {
      {"unknown key", {{"http_hots", "h"}}},
      {"a key given twice", {{"http_host", "a"}, {"http_port", "1"}, {"http_host", "a"}}},
      {"a null value", {{"proxy_user", nullptr}}},
      {"a line feed in a value", {{"proxy_pwd", "pw\nproxy_enabled=yes"}}},
      {"a switch other than yes or no", {{"proxy_enabled", "on"}}},
      {"a switch in capitals", {{"auth_enabled", "YES"}}},
      {"port 0", {{"http_port", "0"}}},
      {"port 65536", {{"https_port", "65536"}}},
      {"a port with a blank", {{"http_port", " 80"}}},
      {"a port with a sign", {{"http_port", "+80"}}},
      {"a bad edit after good ones", {{"http_host", "h"}, {"http_port", "80x"}}},
      {"an exception of no form", {{"bypass_hosts", "a.example, host:8080"}}},
      {"a host with its port", {{"https_host", "proxy.example:3128"}}},
      {"a host with a path", {{"http_host", "evil.example/x"}}},
      {"a host with a carriage return", {{"http_host", "proxy.example\r"}}},
  };
  for (const Case& c : cases) {
    for (SaveMode mode : {SaveMode::kWrite, SaveMode::kDryRun}) {
      SCOPED_TRACE(c.name);
      TestEnv env;
      env.WriteFile(kMaster, "http_host=old\n", 0600);
      std::vector<KeyEdit> edits = EditsOf(c.edits);
      auto n = EditMaster(env, edits, mode);
      ASSERT_FALSE(n.ok());
      EXPECT_EQ(n.error(), EINVAL);
      EXPECT_EQ(env.ReadFile(kMaster), "http_host=old\n");
      EXPECT_FALSE(env.Exists(kMasterLock));
    }
  }
  for (const char* port : {"1", "65535", "08080", ""})
    EXPECT_EQ(EditProblem("http_port", port), nullptr) << port;
  for (const char* list : {"", " , ", " a.example, .b.example,*.c.example,10.0.0.0/8,[fd00::1]"})
    EXPECT_EQ(EditProblem("bypass_hosts", list), nullptr) << list;
}

TEST(Edit, AFailedSaveCarriesItsErrnoAndLeavesTheMaster) {
  struct Case {
    Op op;
    std::string path;
    int err;
  } cases[] = {
      {Op::kOpen, kMasterLock, EROFS},   {Op::kOpen, kMaster, EACCES},
      {Op::kWrite, kMasterTemp, ENOSPC}, {Op::kFsync, kMasterTemp, EIO},
      {Op::kRename, kMaster, EROFS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + std::to_string(c.err));
    TestEnv env;
    env.WriteFile(kMaster, "http_host=old\n", 0600);
    env.fault = [&](Op op, const std::string& path) {
      return op == c.op && path == c.path ? c.err : 0;
    };
    std::vector<KeyEdit> edits = EditsOf({{"http_host", "new"}});
    auto n = EditMaster(env, edits, SaveMode::kWrite);
    ASSERT_FALSE(n.ok());
    EXPECT_EQ(n.error(), c.err);
    env.fault = nullptr;
    EXPECT_EQ(env.ReadFile(kMaster), "http_host=old\n");
  }
}

TEST(Edit, ALinkedMasterIsWrittenThroughAndTheLinkStays) {
  struct Case {
    const char* name;
    const char* link;  // the text of the link at the master's name
    mode_t dir_mode;   // of /persist
    int want_err;      // 0: written
  } cases[] = {
      {"absolute link", "/persist/proxy.conf", 0755, 0},
      {"relative link", "../persist/proxy.conf", 0700, 0},
      {"link to a link", "/persist/again", 0755, 0},
      {"a directory others may write", "/persist/proxy.conf", 0777, EPERM},
      {"a directory the group may write", "/persist/proxy.conf", 0775, EPERM},
      {"a dangling link: the target is made", "/persist/none", 0755, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestEnv env;
    const std::string persist = env.Real("/persist");
    ASSERT_EQ(::mkdir(persist.c_str(), 0700), 0);
    env.WriteFile("/persist/proxy.conf", "http_host=old\nkeep=1\n", 0640);
    ASSERT_EQ(::symlink("proxy.conf", (persist + "/again").c_str()), 0);
    ASSERT_EQ(::chmod(persist.c_str(), c.dir_mode), 0);
    const std::string link = c.link[0] == '/' ? env.Real(c.link) : c.link;
    ASSERT_EQ(::symlink(link.c_str(), env.Real(kMaster).c_str()), 0);
    const bool dangling = std::string(c.link) == "/persist/none";
    const std::string target = dangling ? "/persist/none" : "/persist/proxy.conf";
    std::vector<KeyEdit> edits = EditsOf({{"http_host", "new"}, {"proxy_pwd", "pw"}});
    for (SaveMode mode : {SaveMode::kDryRun, SaveMode::kWrite}) {
      auto n = EditMaster(env, edits, mode);
      if (c.want_err != 0) {
        ASSERT_FALSE(n.ok());
        EXPECT_EQ(n.error(), c.want_err);
      } else {
        ASSERT_TRUE(n.ok()) << n.error();
        EXPECT_EQ(*n, 2);
      }
    }
    if (dangling) {
      EXPECT_EQ(env.ReadFile(target), "http_host=new\nproxy_pwd=pw\n");
      EXPECT_EQ(env.ReadFile("/persist/proxy.conf"), "http_host=old\nkeep=1\n");
    }
    struct stat st {};
    ASSERT_EQ(::lstat(env.Real(kMaster).c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    if (!dangling) {
      EXPECT_EQ(env.ReadFile(target), c.want_err != 0 ? "http_host=old\nkeep=1\n"
                                                      : "http_host=new\nproxy_pwd=pw\nkeep=1\n");
      EXPECT_EQ(env.Permissions(target), 0640u);
    }
    EXPECT_FALSE(env.Exists(target + "_NEW"));
    EXPECT_FALSE(env.Exists(kMasterTemp));
    if (c.want_err == 0) {
      FileState s = ReadFileState(env);
      EXPECT_TRUE(s.master_link);
      EXPECT_EQ(s.copy, CopyState::kCurrent);
    }
    ::chmod(persist.c_str(), 0700);
  }
}

TEST(FileState, TellsTheMasterAndTheCopyApart) {
  struct Case {
    const char* name;
    std::optional<std::string> master;  // nullopt: none
    mode_t master_mode;
    // How the copy comes to be, relative to the master's last change.
    enum { kNone, kSame, kBefore, kAfter, kAfterWithOldTimes, kLink, kWritable } copy;
    MasterState want_master;
    bool want_others;
    CopyState want_copy;
  } cases[] = {
      {"nothing at all", std::nullopt, 0, Case::kNone, MasterState::kAbsent, false,
       CopyState::kAbsent},
      {"a copy of the master", "a=1\n", 0640, Case::kSame, MasterState::kReadable, false,
       CopyState::kCurrent},
      {"a master changed after its copy", "a=1\n", 0600, Case::kBefore, MasterState::kReadable,
       false, CopyState::kStale},
      {"a copy written after the master", "a=1\n", 0644, Case::kAfter, MasterState::kReadable, true,
       CopyState::kWrittenAfter},
      // What a refresh overtaken by a save leaves: readers refresh it.
      {"a copy written after the master with an older time", "a=1\n", 0600,
       Case::kAfterWithOldTimes, MasterState::kReadable, false, CopyState::kStale},
      {"a link at the copy's place", "a=1\n", 0600, Case::kLink, MasterState::kReadable, false,
       CopyState::kUntrusted},
      {"a copy others may change", "a=1\n", 0600, Case::kWritable, MasterState::kReadable, false,
       CopyState::kUntrusted},
      // Readers read it as it is, and refresh nothing.
      {"no master but a copy with entries", std::nullopt, 0, Case::kBefore, MasterState::kAbsent,
       false, CopyState::kWrittenAfter},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestEnv env;
    auto copy = [&](const std::string& text, mode_t mode) { env.WriteFile(kCache, text, mode); };
    if (c.copy == Case::kBefore) copy("a=0\n", 0600);
    if (c.copy == Case::kBefore || c.copy == Case::kAfter) {
      // ctime moves on at the clock's tick, which may be coarse.
      ::usleep(20000);
    }
    if (c.master) env.WriteFile(kMaster, *c.master, c.master_mode);
    if (c.copy == Case::kAfter || c.copy == Case::kAfterWithOldTimes) {
      ::usleep(20000);
      copy("a=2\n", 0600);
    }
    if (c.copy == Case::kAfterWithOldTimes) {
      const timespec old_times[2] = {{1, 0}, {1, 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, env.Real(kCache).c_str(), old_times, 0), 0);
    }
    if (c.copy == Case::kSame) copy(*c.master, 0600);
    if (c.copy == Case::kWritable) copy(*c.master, 0666);
    if (c.copy == Case::kLink) {
      ASSERT_EQ(::symlink(env.Real(kMaster).c_str(), env.Real(kCache).c_str()), 0);
    }
    FileState s = ReadFileState(env);
    EXPECT_EQ(s.master, c.want_master);
    EXPECT_EQ(s.others_read, c.want_others);
    EXPECT_EQ(s.copy, c.want_copy);
    EXPECT_FALSE(s.master_link);
  }
}

// Whether the caller's next read can put a new copy in place of a stale or
// untrusted one: not in the sticky /tmp when the copy is another user's and
// the caller holds no CAP_FOWNER, never over a directory.
TEST(FileState, TellsWhyACopyStays) {
  constexpr uid_t kCaller = 4242;
  constexpr uint64_t kFowner = uint64_t{1} << 3;
  struct Case {
    const char* name;
    bool stale;  // else untrusted: writable by others
    bool sticky;
    uint64_t caps;
    CopyState want_copy;
    int want_errno;
  } cases[] = {
      {"stale, another's, sticky /tmp", true, true, 0, CopyState::kStale, EPERM},
      {"stale, another's, sticky /tmp, CAP_FOWNER", true, true, kFowner, CopyState::kStale, 0},
      {"stale, another's, /tmp not sticky", true, false, 0, CopyState::kStale, 0},
      {"untrusted, another's, sticky /tmp", false, true, 0, CopyState::kUntrusted, EPERM},
      {"untrusted, another's, /tmp not sticky", false, false, 0, CopyState::kUntrusted, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestEnv env;
    ASSERT_EQ(::chmod(env.Real(paths::kCacheDir).c_str(), c.sticky ? 01777 : 0777), 0);
    env.WriteFile(kCache, "a=0\n", c.stale ? 0644 : 0666);
    ::usleep(20000);
    env.WriteFile(kMaster, "a=1\n", 0644);
    // The files stay the test's own; the core sees another caller, to whom
    // the master's owner's copy is believed.
    env.euid = kCaller;
    env.capabilities = c.caps;
    FileState s = ReadFileState(env);
    EXPECT_EQ(s.copy, c.want_copy);
    EXPECT_EQ(s.copy_errno, c.want_errno);
  }

  TestEnv env;
  env.WriteFile(kMaster, "a=1\n", 0644);
  ASSERT_EQ(::mkdir(env.Real(kCache).c_str(), 0755), 0);
  FileState s = ReadFileState(env);
  EXPECT_EQ(s.copy, CopyState::kUntrusted);
  EXPECT_EQ(s.copy_errno, EISDIR);
  ASSERT_EQ(::rmdir(env.Real(kCache).c_str()), 0);
  env.WriteFile(kCache, "a=0\n", 0644);
  ::usleep(20000);
  env.WriteFile(kMaster, "a=2\n", 0644);
  s = ReadFileState(env);
  EXPECT_EQ(s.copy, CopyState::kStale);
  EXPECT_EQ(s.copy_errno, 0);
}

TEST(FileState, AMasterThisCallerCannotRead) {
  TestEnv env;
  env.WriteFile(kMaster, "proxy_pwd=pw\n", 0600);
  env.WriteFile(kCache, "proxy_pwd=pw\n", 0600);
  env.fault = [](Op op, const std::string& path) {
    return op == Op::kOpen && path == kMaster ? EACCES : 0;
  };
  FileState s = ReadFileState(env);
  EXPECT_EQ(s.master, MasterState::kUnreadable);
  EXPECT_EQ(s.master_errno, EACCES);
  EXPECT_EQ(s.copy, CopyState::kUnknown);

  env.fault = nullptr;
  env.Remove(kMaster);
  ASSERT_EQ(::mkdir(env.Real(kMaster).c_str(), 0700), 0);
  s = ReadFileState(env);
  EXPECT_EQ(s.master, MasterState::kUnreadable);
  EXPECT_EQ(s.master_errno, EISDIR);
}

}  // namespace
}  // namespace zantproxy::core
