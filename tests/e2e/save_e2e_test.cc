/*
 * Runs the library's save calls against the sandbox's /etc from several processes and threads,
 * under SIGKILL, on a full or read-only /etc and over planted files, and checks that the master
 * and its cache copy stay whole. A save numbered n writes n into both the user and the password,
 * or both the host and the port, so user7 beside pw8 gives away a mixed record and a falling
 * number a lost save. SaveSettings and SaveServer produce these numbers; CheckRecords and
 * CheckView read them back and carry the last ones seen in Versions. The fixture starts every test
 * from a master numbered 0.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "conf_entries.h"
#include "forked.h"
#include "sandbox.h"
#include "zantproxy.h"

#if defined(__SANITIZE_ADDRESS__)
// GCC defines a macro for AddressSanitizer, while Clang answers through __has_feature. That query
// needs an #if of its own below, because a preprocessor without it cannot parse the call.
#define ZP_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZP_UNDER_ASAN 1
#endif
#endif

namespace zantproxy::e2e {
namespace {

using testkit::Entries;
using testkit::EntriesText;
using testkit::Forked;
using testkit::TextEntries;

#ifdef ZP_UNDER_ASAN
// Each kill costs a fork and a run of saves, both slower under AddressSanitizer.
constexpr int kKills = 50;
#else
constexpr int kKills = 200;
#endif
// Saves made by each writer in the concurrent tests; ExpectFinal wants every record to end at
// exactly this number.
constexpr int kSaves = 100;

Entries CacheEntries() {
  CONF_KV* head = ConfFile2List(kMaster);
  Entries out = testkit::ListEntries(head);
  // Freed only once the entries stand in out, which outlives the list.
  ConfListFree(head);
  return out;
}

// Twenty lines no save owns, odd ones among them; every save keeps them in
// this order.
const Entries& Foreign() {
  static const Entries foreign = [] {
    // The key "http_host " ends in a blank and must stay foreign: CheckView compares keys exactly,
    // so a save that trimmed it or took it for its own would show up as changed foreign lines.
    Entries f = {{"dup", "1"},  {"dup", "1"},          {"http_host ", "blank in key"},
                 {"k", "a=b"},  {"", "empty key"},     {"empty", ""},
                 {"cr", "x\r"}, {"q", "\"quoted\" #c"}};
    // Eight odd entries stand above, so i runs from 8 to 19 and brings the total to twenty.
    for (int i = static_cast<int>(f.size()); i < 20; ++i)
      f.emplace_back("foreign_" + std::to_string(i), "value " + std::to_string(i));
    return f;
  }();
  return foreign;
}

// The order of the entries matters, since tests compare the start of a saved master with this text
// byte for byte. The four switches have to agree with the 1, 0, 1, 0 that SaveSettings passes.
Entries SettingEntries(int n) {
  return {{"proxy_user", "user" + std::to_string(n)},
          {"proxy_pwd", "pw" + std::to_string(n)},
          {"proxy_enabled", "yes"},
          {"adv_enabled", "no"},
          {"bypass_enabled", "yes"},
          {"auth_enabled", "no"}};
}

// For the HTTP type and n = 7 this gives http_host=http7.example and http_port=7.
Entries ServerEntries(int type, int n) {
  std::string p = type == ZANT_PROXY_TYPE_HTTP ? "http" : "https";
  return {{p + "_host", p + std::to_string(n) + ".example"}, {p + "_port", std::to_string(n)}};
}

// The records at their n-th value, the foreign lines spread between them.
std::string InitialMaster() {
  const Entries& f = Foreign();
  Entries all = SettingEntries(0);
  // The foreign entries go in as 0 to 6, 7 to 14 and 15 to 19, so each record is followed by some
  // of them while their own order stays that of Foreign().
  all.insert(all.end(), f.begin(), f.begin() + 7);
  for (auto& e : ServerEntries(ZANT_PROXY_TYPE_HTTP, 0)) all.push_back(e);
  all.insert(all.end(), f.begin() + 7, f.begin() + 15);
  for (auto& e : ServerEntries(ZANT_PROXY_TYPE_HTTPS, 0)) all.push_back(e);
  all.insert(all.end(), f.begin() + 15, f.end());
  return "# proxy configuration\n" + EntriesText(all);
}

int SaveSettings(int n) {
  std::string user = "user" + std::to_string(n), pwd = "pw" + std::to_string(n);
  // The record only points at the characters, so user and pwd must stay alive until the call has
  // returned.
  ZANT_PROXY_SETTING s = {1, 0, 1, 0, user.data(), pwd.data()};
  return ZANTProxySettingApply(&s);
}

int SaveServer(int type, int n) {
  Entries e = ServerEntries(type, n);
  ZANT_PROXY_INFO info = {e[0].second.data(), e[1].second.data()};
  return ZANTProxyInfoApply(type, &info);
}

// Changes proxy_user alone, so a success would leave proxy_pwd at its old number and CheckView
// would call the record mixed. The tests here use it just where the save has to fail.
int EditUser(int n) {
  std::string user = "user" + std::to_string(n);
  ZANT_PROXY_EDIT edit = {"proxy_user", user.c_str(), 0};
  return ZANTProxyEditApply(&edit, 1, 0);
}

// A call's result with the errno it left, read right after it.
std::pair<int, int> WithErrno(int result) { return {result, errno}; }

// The save numbers last seen of the three records. They start at 0, the number that InitialMaster
// writes, so a first view always has something to be compared with.
struct Versions {
  int settings = 0, http = 0, https = 0;
};

// Checks one view of the configuration: every owned key exactly once with a
// consistent record behind it, the foreign lines complete and in order, and
// no record older than in the view before. Returns what is wrong, or "".
std::string CheckView(const Entries& entries, Versions& seen) {
  static const std::vector<std::string> owned_keys = {
      "proxy_user",   "proxy_pwd", "proxy_enabled", "adv_enabled", "bypass_enabled",
      "auth_enabled", "http_host", "http_port",     "https_host",  "https_port"};
  std::map<std::string, std::vector<std::string>> owned;
  Entries foreign;
  for (const auto& [k, v] : entries) {
    if (std::find(owned_keys.begin(), owned_keys.end(), k) != owned_keys.end())
      owned[k].push_back(v);
    else
      foreign.emplace_back(k, v);
  }
  // Compared as one sequence, so a dropped second dup=1 or two swapped lines fail as surely as a
  // changed value.
  if (foreign != Foreign()) return "foreign lines changed:\n" + EntriesText(foreign);
  // Indexing the map makes an empty list for a key that never came up, so a missing key is
  // reported as appearing 0 times. Past this loop each list has exactly one element, which the
  // lookups below depend on.
  for (const auto& k : owned_keys)
    if (owned[k].size() != 1) return k + " appears " + std::to_string(owned[k].size()) + " times";
  auto one = [&](const char* k) { return owned[k][0]; };
  Versions now;
  now.settings = NumberBetween(one("proxy_user"), "user");
  now.http = NumberBetween(one("http_host"), "http", ".example");
  now.https = NumberBetween(one("https_host"), "https", ".example");
  if (now.settings < 0 || NumberBetween(one("proxy_pwd"), "pw") != now.settings ||
      one("proxy_enabled") != "yes" || one("adv_enabled") != "no" ||
      one("bypass_enabled") != "yes" || one("auth_enabled") != "no")
    return "settings mixed: " + EntriesText(entries);
  if (now.http < 0 || one("http_port") != std::to_string(now.http))
    return "HTTP server mixed: " + EntriesText(entries);
  if (now.https < 0 || one("https_port") != std::to_string(now.https))
    return "HTTPS server mixed: " + EntriesText(entries);
  // Equal numbers pass, as two reads may fall between the same saves. After 5, 3, 4 a view of 5,
  // 4, 4 is fine, while 5, 2, 4 means that a save was undone.
  if (now.settings < seen.settings || now.http < seen.http || now.https < seen.https) {
    return "went back: settings " + std::to_string(seen.settings) + "->" +
           std::to_string(now.settings) + ", http " + std::to_string(seen.http) + "->" +
           std::to_string(now.http) + ", https " + std::to_string(seen.https) + "->" +
           std::to_string(now.https);
  }
  // Moves on only after a view that passed, so a caller's numbers are never taken from a broken
  // one.
  seen = now;
  return "";
}

// A flag that the children of this process see.
class SharedFlag {
 public:
  // The mapping is shared, so after a fork parent and child look at the same page. An ordinary
  // member would be copied by the fork, and a Set() in the parent would never reach the readers.
  SharedFlag()
      : flag_(static_cast<std::atomic<int>*>(::mmap(nullptr, sizeof(std::atomic<int>),
                                                    PROT_READ | PROT_WRITE,
                                                    MAP_SHARED | MAP_ANONYMOUS, -1, 0))) {
    new (flag_) std::atomic<int>(0);
  }
  ~SharedFlag() { ::munmap(flag_, sizeof *flag_); }
  void Set() { flag_->store(1); }
  bool IsSet() const { return flag_->load() != 0; }

 private:
  std::atomic<int>* flag_;
};

// Loads the three records the way their users do; each must be whole and
// no older than at the load before.
std::string CheckRecords(Versions& seen) {
  Versions now;
  ZANT_PROXY_SETTING* s = ZANTProxySettingInit();
  if (s == nullptr) return "settings record not loaded";
  // Taken over as strings before the record is freed. A null member becomes empty text, for which
  // NumberBetween returns -1, so it is reported as a mixed record.
  std::string user = s->szUser ? s->szUser : "", pwd = s->szPassword ? s->szPassword : "";
  bool switches = s->bProxyEnabled && !s->bAdvEnabled && s->bBypassEnabled && !s->bAuthEnabled;
  ZANTProxySettingFree(s);
  now.settings = NumberBetween(user, "user");
  if (now.settings < 0 || NumberBetween(pwd, "pw") != now.settings || !switches)
    return "settings record mixed: " + user + " " + pwd;
  for (int type : {ZANT_PROXY_TYPE_HTTP, ZANT_PROXY_TYPE_HTTPS}) {
    ZANT_PROXY_INFO* info = ZANTProxyInfoInit(type);
    if (info == nullptr) return "server record not loaded";
    std::string host = info->szHost ? info->szHost : "", port = info->szPort ? info->szPort : "";
    ZANTProxyInfoFree(info);
    int n = NumberBetween(host, type == ZANT_PROXY_TYPE_HTTP ? "http" : "https", ".example");
    // The port is compared as text, so it must be written exactly as std::to_string writes n.
    if (n < 0 || port != std::to_string(n)) return "server record mixed: " + host + " " + port;
    (type == ZANT_PROXY_TYPE_HTTP ? now.http : now.https) = n;
  }
  if (now.settings < seen.settings || now.http < seen.http || now.https < seen.https)
    return "a record went back";
  seen = now;
  return "";
}

// Loads the records, reads the entry list and the master in turn, until
// stop is set (and once more after that).
std::string ReadUntil(const SharedFlag& stop) {
  // Each source is compared only with its own past. A save can land between two of the reads, so
  // the records, the entry list and the master may rightly show different numbers within one
  // round.
  Versions records_seen, cache_seen, master_seen;
  long reads = 0;
  for (;;) {
    // Read at the start of the round, not at its end: a flag set halfway leads to one more full
    // round, which begins after the writers are done and so has to accept their final state.
    bool last = stop.IsSet();
    if (std::string why = CheckRecords(records_seen); !why.empty()) return why;
    if (std::string why = CheckView(CacheEntries(), cache_seen); !why.empty())
      return "entry list: " + why;
    if (std::string why = CheckView(TextEntries(ReadFile(kMaster)), master_seen); !why.empty())
      return "master: " + why;
    ++reads;
    if (last) return "ok " + std::to_string(reads) + " reads";
  }
}

std::string SaveAll(const std::function<int(int)>& save) {
  // Number 0 is already in the initial master, so the first save that changes anything is 1.
  for (int n = 1; n <= kSaves; ++n)
    if (save(n) != 0) return "save " + std::to_string(n) + " failed: " + std::strerror(errno);
  return "ok";
}

// One writer for each record, so the numbers of a record can only rise. Two writers on the same
// record would mix their numbers and break the rule in CheckView that no record goes back.
const std::function<int(int)> kWriters[] = {
    SaveSettings,
    [](int n) { return SaveServer(ZANT_PROXY_TYPE_HTTP, n); },
    [](int n) { return SaveServer(ZANT_PROXY_TYPE_HTTPS, n); },
};

class Save : public SandboxTest {
 protected:
  void SetUp() override {
    SandboxTest::SetUp();
    // GTEST_SKIP leaves only the base class's SetUp. Without this check the lines below would
    // still run and write the master with no sandbox around it.
    if (IsSkipped()) return;
    WriteFile(kMaster, InitialMaster(), 0644);
    ASSERT_EQ(ConfCacheUpdate(), ZANT_PROXY_ERR_NONE);
  }

  // Every owner at its last value, the foreign lines intact, and the cache
  // copy the same as the master.
  void ExpectFinal() {
    // Stays at zeros when CheckView finds a fault, so the three number checks then fail as well.
    Versions seen;
    std::string master = ReadFile(kMaster);
    EXPECT_EQ(CheckView(TextEntries(master), seen), "");
    EXPECT_EQ(seen.settings, kSaves);
    EXPECT_EQ(seen.http, kSaves);
    EXPECT_EQ(seen.https, kSaves);
    EXPECT_EQ(ReadFile(kCache), master);
    EXPECT_TRUE(TakeSyslog().empty());
  }

  // The children work through a reference to stop, so the flag has to outlive them: call
  // StopReaders before it goes out of scope.
  std::vector<Forked> StartReaders(const SharedFlag& stop) {
    std::vector<Forked> readers;
    for (int i = 0; i < 4; ++i) readers.emplace_back([&] { return ReadUntil(stop); });
    return readers;
  }

  void StopReaders(SharedFlag& stop, std::vector<Forked>& readers) {
    // Set before the waits, since a reader loops until it sees the flag. Its answer ends in a read
    // count, as in "ok 42 reads", hence the match on the start only.
    stop.Set();
    for (auto& r : readers) EXPECT_THAT(r.Wait(), ::testing::StartsWith("ok"));
  }
};

TEST_F(Save, ConcurrentWriterProcessesLoseNothing) {
  SharedFlag stop;
  auto readers = StartReaders(stop);
  std::vector<Forked> writers;
  // Each process saves one record 100 times and must keep the two others as it finds them. A save
  // built on an outdated read would put back another writer's older record, which a reader sees as
  // going back or ExpectFinal as a number below 100.
  for (const auto& save : kWriters) writers.emplace_back([&] { return SaveAll(save); });
  for (auto& w : writers) EXPECT_EQ(w.Wait(), "ok");
  StopReaders(stop, readers);
  ExpectFinal();
}

TEST_F(Save, ConcurrentWriterThreadsLoseNothing) {
  SharedFlag stop;
  // Readers first: no fork while the writer threads run.
  auto readers = StartReaders(stop);
  std::string results[3];
  {
    // The threads are joined at the end of this block, so the results are complete when they are
    // read and the readers are stopped only after the last save.
    std::vector<std::jthread> writers;
    // i is captured by value because the loop goes on changing it while the threads start.
    for (int i = 0; i < 3; ++i) writers.emplace_back([&, i] { results[i] = SaveAll(kWriters[i]); });
  }
  for (const auto& r : results) EXPECT_EQ(r, "ok");
  StopReaders(stop, readers);
  ExpectFinal();
}

// A saver killed at any moment leaves the old or the new master, complete,
// and a cache copy that is complete as well.
TEST_F(Save, KilledSaverLeavesACompleteMaster) {
  // Everything but the settings: the foreign lines and both servers.
  const Entries settings = SettingEntries(0);
  Entries rest;
  for (const auto& e : TextEntries(InitialMaster()))
    if (std::none_of(settings.begin(), settings.end(),
                     [&](const auto& s) { return s.first == e.first; }))
      rest.push_back(e);
  // Twenty foreign lines plus a host and a port for each of two servers make 24; the "#" line
  // yields no entry.
  ASSERT_EQ(rest.size(), Foreign().size() + 4);
  // A save puts its own entries in front and keeps the others in order, so the whole file is
  // predictable for any n. The starting master is written in the same shape, so that n = 0 matches
  // too.
  auto expected = [&](int n) { return EntriesText(SettingEntries(n)) + EntriesText(rest); };
  WriteFile(kMaster, expected(0), 0640);
  ASSERT_EQ(ConfCacheUpdate(), ZANT_PROXY_ERR_NONE);

  // ZANTPROXY_KILL_SEED replays a run.
  unsigned seed = std::random_device{}();
  if (const char* env = std::getenv("ZANTPROXY_KILL_SEED"))
    seed = static_cast<unsigned>(std::stoul(env));
  std::printf("kill seed %u (ZANTPROXY_KILL_SEED=%u replays it)\n", seed, seed);
  std::fflush(stdout);
  SCOPED_TRACE("ZANTPROXY_KILL_SEED=" + std::to_string(seed));
  std::mt19937 rng(seed);
  // With a delay of 0 to 2 ms the kill is tied to no particular step of a save; it may even come
  // before the first one begins.
  std::uniform_int_distribution<int> delay_us(0, 2000);
  int last = 0, cache_last = 0, mid_save = 0;
  for (int kill = 0; kill < kKills; ++kill) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Going on from the last number found in the master keeps the numbers rising from child to
      // child. If a kill left user7, the next child starts at 8, and finding user6 afterwards
      // would mean a lost save. The child leaves by _exit so that it never runs the parent's test
      // code.
      for (int n = last + 1;; ++n)
        if (SaveSettings(n) != 0) ::_exit(3);
    }
    ::usleep(static_cast<useconds_t>(delay_us(rng)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the saver failed on its own, status " << status;
    // A file still at the temporary name shows that a kill came after its creation and before it
    // was moved into place.
    if (IsRegular(kMasterTemp)) ++mid_save;

    std::string master = ReadFile(kMaster);
    Entries parsed = TextEntries(master);
    ASSERT_FALSE(parsed.empty()) << "kill " << kill << ": empty master";
    // The parent cannot know how far the child got, so n is read from the first entry, and the
    // comparison of the whole text then catches a cut or mixed file.
    int n = NumberBetween(parsed[0].second, "user");
    ASSERT_EQ(master, expected(n)) << "kill " << kill;
    ASSERT_GE(n, last);
    struct stat st {};
    ASSERT_EQ(::stat(kMaster, &st), 0);
    // A master that got its mode only after being moved into place could be caught here with the
    // wrong one.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    last = n;

    std::string cache = ReadFile(kCache);
    int m = NumberBetween(TextEntries(cache).at(0).second, "user");
    ASSERT_EQ(cache, expected(m)) << "kill " << kill << ": cache copy";
    ASSERT_GE(m, cache_last);
    // The copy may lag behind the master but not lead it. With the master at 9, a copy at 8 fits a
    // kill between the two updates, while a copy at 10 would hold a save that the master never
    // got.
    ASSERT_LE(m, n);
    cache_last = m;
  }
  std::printf("%d kills: %d saves reached the master, %d kills hit a save in progress\n", kKills,
              last, mid_save);
  // These two keep the test from passing emptily, with kills that all came too early or all fell
  // between saves.
  EXPECT_GT(last, 0) << "no save ever finished";
  EXPECT_GT(mid_save, 0) << "no kill hit a save in progress";
  // The lock died with its holder: the next save goes through.
  EXPECT_EQ(SaveSettings(last + 1), 0);
  EXPECT_EQ(ReadFile(kMaster), expected(last + 1));
}

// Children that sleep without exec, as a daemon's workers do, until the
// test ends.
class SleepingChildren {
 public:
  SleepingChildren() { ok_ = ::pipe2(release_, O_CLOEXEC) == 0; }
  // The write end is closed before the waits: that ends each child's read with end of file and
  // lets it exit. Waiting first would block forever.
  ~SleepingChildren() {
    ::close(release_[1]);
    ::close(release_[0]);
    for (pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
  }
  bool Fork() {
    if (!ok_) return false;
    pid_t pid = ::fork();
    // The child gives up its copy of the write end, as a pipe reports end of file only when no
    // writer is left. It ends in _exit and so never runs this object's destructor, which would
    // wait for processes that are not its own children.
    if (pid == 0) {
      ::close(release_[1]);
      char c;
      (void)!::read(release_[0], &c, 1);
      ::_exit(0);
    }
    if (pid < 0) return false;
    pids_.push_back(pid);
    return true;
  }
  size_t size() const { return pids_.size(); }

 private:
  int release_[2] = {-1, -1};
  bool ok_ = false;
  std::vector<pid_t> pids_;
};

// Children forked while a thread saves share the saves' lock files; none may
// keep a lock.
TEST_F(Save, ChildrenForkedDuringSavesKeepNoLock) {
  SleepingChildren children;
  // Whether the lock is free, probed from a file of our own without waiting:
  // between saves nobody may hold it.
  auto lock_is_free = [] {
    int fd = ::open(kMasterLock, O_RDONLY | O_CLOEXEC);
    // No lock file counts as free, since none need exist before the first save.
    if (fd < 0) return errno == ENOENT;
    // A flock belongs to the open file, which a forked child shares with its parent. If the saver
    // merely closed its descriptor, a child forked in the meantime would keep the lock held; this
    // separate open would then be refused.
    bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
  };
  for (int round = 1; round <= 20; ++round) {
    ASSERT_TRUE(lock_is_free()) << "before save " << round << ", with " << children.size()
                                << " children forked during the saves before it";
    std::atomic<bool> done{false};
    // Neither the 0 of a success nor the -1 of a failed save, so a result that was never set
    // stands out.
    int result = -2;
    bool forked = true;
    {
      // Joined at the end of the block, which is why result can be a plain int: it is read only
      // after the thread has ended.
      std::jthread saver([&] {
        result = SaveSettings(round);
        done = true;
      });
      // Forked until the save is over, so that some fork lands under its lock.
      while (!done && forked) forked = children.Fork();
    }
    ASSERT_TRUE(forked) << std::strerror(errno);
    ASSERT_EQ(result, 0) << "save " << round;
  }
  ASSERT_TRUE(lock_is_free());
  // With the children still alive, a save from another process goes through.
  Forked saver([] { return SaveServer(ZANT_PROXY_TYPE_HTTP, 7) == 0 ? "ok" : "failed"; });
  EXPECT_EQ(saver.Wait(), "ok");
  // The record saved last stands first in the file, so this also shows which save wrote it.
  EXPECT_THAT(ReadFile(kMaster), ::testing::StartsWith("http_host=http7.example\n"));
}

// Entries planted at the temporary name are replaced, never written
// through; the lock is never anything but a private regular file.
TEST_F(Save, PlantedTemporaryAndLockFiles) {
  WriteFile("/etc/victim", "root:x:0:0\n", 0644);
  // A hard link is the same file under a second name. A save that opened the temporary name and
  // truncated it would overwrite the victim, so the old name has to go before a new file is made.
  ASSERT_EQ(::link("/etc/victim", kMasterTemp), 0);
  EXPECT_EQ(SaveSettings(1), 0);
  EXPECT_EQ(ReadFile("/etc/victim"), "root:x:0:0\n") << "the password went into another file";
  EXPECT_THAT(ReadFile(kMaster), ::testing::StartsWith(EntriesText(SettingEntries(1))));

  ASSERT_EQ(::mkfifo(kMasterTemp, 0600), 0);
  // Opened without blocking, this end needs no writer yet. While it is held, a save that did write
  // to the FIFO would not hang, and its bytes could be read below.
  int reader = ::open(kMasterTemp, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(SaveSettings(2), 0);
  char buf[16];
  // 0 is end of file and -1 means nothing to read; only a positive count would be leaked text.
  EXPECT_LE(::read(reader, buf, sizeof buf), 0) << "the configuration went into the FIFO";
  ::close(reader);
  EXPECT_TRUE(IsRegular(kMaster));
  EXPECT_THAT(ReadFile(kMaster), ::testing::StartsWith(EntriesText(SettingEntries(2))));

  ASSERT_EQ(::chmod(kMasterLock, 0666), 0);
  ASSERT_EQ(::chown(kMasterLock, 4242, 4242), 0);
  struct stat before {
  }, after{};
  ASSERT_EQ(::stat(kMasterLock, &before), 0);
  EXPECT_EQ(SaveSettings(3), 0);
  ASSERT_EQ(::stat(kMasterLock, &after), 0);
  // Mode and owner must be put right on the same inode. If the file were replaced, one saver could
  // lock the old one and another the new one, and both would go ahead.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode & 07777, 0600u);
  EXPECT_EQ(after.st_uid, 0u);

  const std::string master = ReadFile(kMaster);
  ASSERT_EQ(::unlink(kMasterLock), 0);
  ASSERT_EQ(::mkfifo(kMasterLock, 0600), 0);
  // Both ends held, so that a blocking open would return, not hang.
  int fifo = ::open(kMasterLock, O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fifo, 0);
  // Without a usable lock the save has to give up before it touches the master.
  EXPECT_EQ(SaveSettings(4), -1);
  ::close(fifo);
  EXPECT_EQ(ReadFile(kMaster), master);
  EXPECT_TRUE(TakeSyslog().empty());
}

// Any user can put a directory where the cache copy goes. Readers pass over
// it and read the master, so a save that replaced the master succeeded,
// though it could not refresh the copy and says so in the log.
TEST_F(Save, DirectoryAtTheCachePathDoesNotFailASave) {
  ::unlink(kCache);
  ASSERT_EQ(::mkdir(kCache, 0755), 0);
  ASSERT_EQ(::chown(kCache, 4242, 4242), 0);
  EXPECT_EQ(SaveSettings(5), 0);
  EXPECT_EQ(SaveServer(ZANT_PROXY_TYPE_HTTPS, 6), 0);
  auto logs = TakeSyslog();
  // One line for each save, in the order they ran: the master was replaced both times and only the
  // copy failed.
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[0].text, "proxy_setting_apply:74 Write data to the device failed");
  EXPECT_EQ(logs[1].text, "proxy_info_apply:71 Write data to the device failed");
  Versions seen;
  EXPECT_EQ(CheckRecords(seen), "");
  EXPECT_EQ(seen.settings, 5);
  EXPECT_EQ(seen.https, 6);
}

TEST_F(Save, FullEtcFailsAndKeepsMasterAndCache) {
  // Big enough that the buffer is flushed in the middle of an entry.
  const std::string big(100 * 1024, 'b');
  WriteFile(kMaster, "http_host=old\nbig=" + big + "\nfoo=1\n", 0644);
  // A real save while there is still room refreshes the copy, which writing the master directly
  // does not, so the two texts kept below belong together.
  ASSERT_EQ(SaveServer(ZANT_PROXY_TYPE_HTTP, 1), 0);
  const std::string master = ReadFile(kMaster), cache = ReadFile(kCache);
  {
    FullEtc full;
    ASSERT_TRUE(full.full());
    EXPECT_EQ(WithErrno(SaveSettings(1)), std::make_pair(-1, ENOSPC));
    EXPECT_EQ(WithErrno(SaveServer(ZANT_PROXY_TYPE_HTTP, 2)), std::make_pair(-1, ENOSPC));
    EXPECT_EQ(ReadFile(kMaster), master);
    EXPECT_EQ(ReadFile(kCache), cache);
    auto logs = TakeSyslog();
    ASSERT_EQ(logs.size(), 2u);
    EXPECT_EQ(logs[0].priority, LOG_ERR);
    // The lines ahead of big are short enough to wait in the buffer, so the first write to the
    // full disk, and with it the error, comes during this entry.
    EXPECT_THAT(logs[0].text,
                ::testing::StartsWith("proxy_setting_apply:59 Write data to the device failed, "
                                      "ppKVCurr->szKey=[big], ppKVCurr->szValue=[bbbb"));
    EXPECT_THAT(logs[1].text,
                ::testing::StartsWith("proxy_info_apply:56 Write data to the device failed, "
                                      "ppKVCurr->szKey=[big], ppKVCurr->szValue=[bbbb"));
  }
  // A small master fails at the end instead, unlogged.
  WriteFile(kMaster, "foo=1\n", 0644);
  ASSERT_EQ(ConfCacheUpdate(), ZANT_PROXY_ERR_NONE);
  {
    FullEtc full;
    ASSERT_TRUE(full.full());
    EXPECT_EQ(WithErrno(SaveSettings(2)), std::make_pair(-1, ENOSPC));
    EXPECT_EQ(WithErrno(EditUser(2)), std::make_pair(-1, ENOSPC));
    EXPECT_EQ(ReadFile(kMaster), "foo=1\n");
    EXPECT_EQ(ReadFile(kCache), "foo=1\n");
    EXPECT_TRUE(TakeSyslog().empty());
  }
  // Shows that the failed saves left nothing behind that blocks the next one.
  EXPECT_EQ(SaveSettings(3), 0);
  EXPECT_EQ(ReadFile(kMaster), EntriesText(SettingEntries(3)) + "foo=1\n");
}

TEST_F(Save, ReadOnlyEtcFailsAndKeepsMasterAndCache) {
  struct Writable {
    // Also runs when an ASSERT leaves the test early. Otherwise /etc would stay read-only for the
    // tests that follow, whose SetUp has to write there.
    ~Writable() { EXPECT_TRUE(RemountEtc(false)); }
  };
  const std::string master = ReadFile(kMaster), cache = ReadFile(kCache);
  // Without a lock file a save already needs to create one; with the file in place it can get
  // further before the mount stops it. Both ways have to end in EROFS.
  for (bool lock_exists : {false, true}) {
    SCOPED_TRACE(lock_exists ? "lock file made before" : "no lock file yet");
    if (lock_exists) {
      // close returns 0 only for a valid descriptor, so this checks the open as well.
      ASSERT_EQ(::close(::open(kMasterLock, O_RDONLY | O_CREAT | O_CLOEXEC, 0600)), 0);
    }
    ASSERT_TRUE(RemountEtc(true)) << std::strerror(errno);
    // Made only after the remount worked, and gone at the end of each turn, so the second turn can
    // create its lock file.
    Writable restore;
    EXPECT_EQ(WithErrno(SaveSettings(1)), std::make_pair(-1, EROFS));
    EXPECT_EQ(WithErrno(SaveServer(ZANT_PROXY_TYPE_HTTPS, 1)), std::make_pair(-1, EROFS));
    EXPECT_EQ(WithErrno(EditUser(1)), std::make_pair(-1, EROFS));
    EXPECT_EQ(ReadFile(kMaster), master);
    EXPECT_EQ(ReadFile(kCache), cache);
    EXPECT_FALSE(IsRegular(kMasterTemp));
    EXPECT_TRUE(TakeSyslog().empty());
  }
  EXPECT_EQ(SaveSettings(1), 0);
}

TEST_F(Save, RecordsLoadedRightAfterASaveShowIt) {
  ZANT_PROXY_SETTING* s = ZANTProxySettingInit();
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(ZANTProxySettingAttrStrSet(s, ZANT_PROXY_SETTING_USER, "carol"), 0);
  // A blank and a second "=" in the value: only the first "=" of the line may split it, or the
  // password comes back cut.
  ASSERT_EQ(ZANTProxySettingAttrStrSet(s, ZANT_PROXY_SETTING_PWD, "pa ss=word"), 0);
  // Any nonzero value counts as on, so the 5 is expected back as 1.
  ASSERT_EQ(ZANTProxySettingAttrBoolSet(s, ZANT_PROXY_SETTING_ADV, 5), 0);
  ASSERT_EQ(ZANTProxySettingAttrBoolSet(s, ZANT_PROXY_SETTING_ENABLED, 0), 0);
  EXPECT_EQ(ZANTProxySettingApply(s), 0);
  ZANTProxySettingFree(s);
  ZANT_PROXY_INFO* info = ZANTProxyInfoInit(ZANT_PROXY_TYPE_HTTPS);
  ASSERT_NE(info, nullptr);
  // Only the host is set. The port keeps the 0 loaded from the initial master, and the save must
  // write it back unchanged.
  ASSERT_EQ(ZANTProxyInfoAttrSet(info, ZANT_PROXY_INFO_HOST, "[2001:db8::1]"), 0);
  EXPECT_EQ(ZANTProxyInfoApply(ZANT_PROXY_TYPE_HTTPS, info), 0);
  ZANTProxyInfoFree(info);

  s = ZANTProxySettingInit();
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(ZANTProxySettingAttrStrGet(s, ZANT_PROXY_SETTING_USER), "carol");
  EXPECT_STREQ(ZANTProxySettingAttrStrGet(s, ZANT_PROXY_SETTING_PWD), "pa ss=word");
  // Started at the opposite of what is expected, so a getter that reports success without storing
  // a value is caught.
  int adv = 0, enabled = 1;
  EXPECT_EQ(ZANTProxySettingAttrBoolGet(s, ZANT_PROXY_SETTING_ADV, &adv), 0);
  EXPECT_EQ(ZANTProxySettingAttrBoolGet(s, ZANT_PROXY_SETTING_ENABLED, &enabled), 0);
  EXPECT_EQ(adv, 1);
  EXPECT_EQ(enabled, 0);
  ZANTProxySettingFree(s);
  info = ZANTProxyInfoInit(ZANT_PROXY_TYPE_HTTPS);
  ASSERT_NE(info, nullptr);
  EXPECT_STREQ(ZANTProxyInfoAttrGet(info, ZANT_PROXY_INFO_HOST), "[2001:db8::1]");
  EXPECT_STREQ(ZANTProxyInfoAttrGet(info, ZANT_PROXY_INFO_PORT), "0");
  ZANTProxyInfoFree(info);
  EXPECT_TRUE(TakeSyslog().empty());
}

TEST_F(Save, MasterWrittenDirectlyBetweenSavesSurvives) {
  ASSERT_EQ(SaveSettings(1), 0);
  // Another tool edits the master; the cache copy is stale now.
  std::string edited = ReadFile(kMaster) + "added_by_hand=1\n";
  size_t at = edited.find("http_host=http0.example");
  ASSERT_NE(at, std::string::npos);
  // 23 is the length of "http_host=http0.example": 10 characters up to the "=" and 13 after it.
  edited.replace(at, 23, "http_host=edited.example");
  WriteFile(kMaster, edited, 0644);
  // The save must take the lines it does not own from the master as it is now. Taken from the
  // outdated copy, both edits would disappear.
  ASSERT_EQ(SaveSettings(2), 0);
  std::string after = ReadFile(kMaster);
  EXPECT_THAT(after, ::testing::HasSubstr("\nadded_by_hand=1\n"));
  EXPECT_THAT(after, ::testing::HasSubstr("\nhttp_host=edited.example\n"));
  EXPECT_THAT(after, ::testing::StartsWith("proxy_user=user2\n"));
  EXPECT_EQ(ReadFile(kCache), after);
}

TEST_F(Save, KeepsModeAndOwnerAndMakesAFirstMasterPrivate) {
  struct Case {
    const char* name;
    // Whether a master exists before the first save; if not, mode, uid and gid are not used.
    bool master;
    mode_t mode;
    uid_t uid;
    gid_t gid;
    mode_t want_mode;
    uid_t want_uid;
    gid_t want_gid;
    // clang-format off
  } cases[] = {
      {"first master", false, 0, 0, 0, 0600, 0, 0},
      {"root's 0644", true, 0644, 0, 0, 0644, 0, 0},
      {"another user's 0640", true, 0640, 4242, 4343, 0640, 4242, 4343},
      {"group-readable for the proxy daemon", true, 0640, 0, 4343, 0640, 0, 4343},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(kMaster);
    ::unlink(kMasterLock);
    if (c.master) {
      WriteFile(kMaster, "foo=1\n", c.mode);
      ASSERT_EQ(::chown(kMaster, c.uid, c.gid), 0);
    }
    // The second round saves over the result of the first and through the other call, so mode and
    // owner have to survive twice. A new file made by root would belong to 0:0 unless the save
    // passes on, say, 4242:4343.
    for (int round = 1; round <= 2; ++round) {
      ASSERT_EQ(round == 1 ? SaveSettings(1) : SaveServer(ZANT_PROXY_TYPE_HTTP, 1), 0);
      struct stat st {};
      ASSERT_EQ(::stat(kMaster, &st), 0);
      EXPECT_EQ(st.st_mode & 07777, c.want_mode);
      EXPECT_EQ(st.st_uid, c.want_uid);
      EXPECT_EQ(st.st_gid, c.want_gid);
    }
    struct stat lock {};
    ASSERT_EQ(::stat(kMasterLock, &lock), 0);
    EXPECT_EQ(lock.st_mode & 07777, 0600u);
  }
}

TEST_F(Save, NullRecordsAreRejected) {
  ::unlink(kMaster);
  EXPECT_EQ(ZANTProxyInfoApply(ZANT_PROXY_TYPE_HTTP, nullptr), -1);
  EXPECT_EQ(ZANTProxySettingApply(nullptr), -1);
  std::string host = "h", port = "1";
  ZANT_PROXY_INFO info = {host.data(), port.data()};
  // The record itself is complete here, so the -1 comes from the type alone.
  EXPECT_EQ(ZANTProxyInfoApply(2, &info), -1);
  // The master was removed at the start, so a file found at one of these names would have been
  // made by a rejected call. Arguments have to be refused before the lock is taken.
  EXPECT_FALSE(IsRegular(kMaster));
  EXPECT_FALSE(IsRegular(kMasterLock));
  EXPECT_FALSE(IsRegular(kMasterTemp));
}

}  // namespace
}  // namespace zantproxy::e2e
