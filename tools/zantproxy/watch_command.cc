// watch: a line for each change of what readers see, until stopped.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "command.h"
#include "conf/paths.h"
#include "config_file.h"
#include "master.h"
#include "names.h"
#include "output.h"
#include "platform/wiped_registers.h"
#include "settings_change.h"
#include "wiped_text.h"

namespace zantproxy::tool {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A change is read once no event has come for kQuiet, so that a save's two
// files, or an editor's truncate and write, are read as one; at the latest
// kLongest after its first event, so that a file written without pause
// still shows. An event after the read makes another one: the last state
// is always read.
constexpr milliseconds kQuiet{100};
constexpr milliseconds kLongest{1000};

// SipHash-2-4 under a key of this process: the password is compared by it,
// so that no copy of it is kept between events. The key lives in a page
// that a core dump leaves out, so a core gives no digest to guess against.
class PasswordDigest {
 public:
  // false when no key can be had; errno tells why.
  bool Init() {
    void* page =
        ::mmap(nullptr, kPageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) return false;
    // A kernel without the advice still gives the key; it only loses what
    // the advice keeps out of a core.
    (void)::madvise(page, kPageSize, MADV_DONTDUMP);
    (void)::madvise(page, kPageSize, MADV_WIPEONFORK);
    key_ = static_cast<uint64_t*>(page);
    size_t got = 0;
    while (got < kKeyBytes) {
      ssize_t n = ::getrandom(reinterpret_cast<char*>(key_) + got, kKeyBytes - got, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return false;
      got += static_cast<size_t>(n);
    }
    return true;
  }
  ~PasswordDigest() {
    if (key_ == nullptr) return;
    ::explicit_bzero(key_, kKeyBytes);
    ::munmap(key_, kPageSize);
  }

  uint64_t Of(std::string_view text) const {
    uint64_t v0 = 0x736f6d6570736575ULL ^ key_[0], v1 = 0x646f72616e646f6dULL ^ key_[1];
    uint64_t v2 = 0x6c7967656e657261ULL ^ key_[0], v3 = 0x7465646279746573ULL ^ key_[1];
    auto round = [&] {
      v0 += v1, v1 = std::rotl(v1, 13), v1 ^= v0, v0 = std::rotl(v0, 32);
      v2 += v3, v3 = std::rotl(v3, 16), v3 ^= v2;
      v0 += v3, v3 = std::rotl(v3, 21), v3 ^= v0;
      v2 += v1, v1 = std::rotl(v1, 17), v1 ^= v2, v2 = std::rotl(v2, 32);
    };
    auto take = [&](uint64_t m) {
      v3 ^= m;
      round(), round();
      v0 ^= m;
    };
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    size_t n = text.size();
    uint64_t m = 0;
    for (size_t i = 0; i < n; ++i) {
      m |= static_cast<uint64_t>(p[i]) << (8 * (i % 8));
      if (i % 8 == 7) take(m), m = 0;
    }
    take(m | static_cast<uint64_t>(n) << 56);
    m = 0;
    v2 ^= 0xff;
    round(), round(), round(), round();
    return v0 ^ v1 ^ v2 ^ v3;
  }

 private:
  static constexpr size_t kKeyBytes = 2 * sizeof(uint64_t);
  static inline const size_t kPageSize = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  uint64_t* key_ = nullptr;
};

// What a reader sees, as the library gives it: every value as a text, the
// password's as "set" or empty, and the password itself only as its digest.
struct Seen {
  std::array<std::string, std::size(kSettingNames)> values;
  uint64_t password = 0;
};

size_t IndexOf(const SettingName& s) { return static_cast<size_t>(&s - kSettingNames); }

// nullopt when the configuration cannot be read now (said on stderr).
std::optional<Seen> Look(const PasswordDigest& digest) {
  if (ProbeMaster() == Master::kUnreadable) return std::nullopt;
  Loaded l;
  if (!l.ok()) {
    Failure("cannot load the configuration");
    return std::nullopt;
  }
  Seen seen;
  for (const SettingName& s : kSettingNames) {
    const char* value = ValueOf(l, s);
    if (value == nullptr) {
      Failure("cannot load the configuration");
      return std::nullopt;
    }
    if (s.kind == Kind::kPassword) {
      seen.values[IndexOf(s)] = value[0] != '\0' ? "set" : "";
      seen.password = digest.Of(value);
    } else {
      seen.values[IndexOf(s)] = value;
    }
  }
  // The digest's loads of the password may linger in vector registers.
  core::WipeRegisters();
  return seen;
}

std::vector<const SettingName*> Changed(const Seen& before, const Seen& after) {
  std::vector<const SettingName*> out;
  for (const SettingName& s : kSettingNames) {
    size_t i = IndexOf(s);
    bool differs = before.values[i] != after.values[i] ||
                   (s.kind == Kind::kPassword && before.password != after.password);
    if (differs) out.push_back(&s);
  }
  return out;
}

// -http-port=3128 +http-port=8080 -user=a +user=b (password changed)
void PrintLine(const Seen& before, const Seen& after,
               const std::vector<const SettingName*>& changed) {
  const char* sep = "";
  for (const SettingName* s : changed) {
    std::fputs(sep, stdout);
    sep = " ";
    if (s->kind == Kind::kPassword) {
      std::fputs("(password changed)", stdout);
      continue;
    }
    for (auto [sign, seen] : {std::pair{"-", &before}, std::pair{" +", &after}}) {
      std::fputs(sign, stdout);
      PrintEscaped(s->name);
      std::fputc('=', stdout);
      PrintEscaped(seen->values[IndexOf(*s)]);
    }
  }
  std::fputc('\n', stdout);
}

void PrintJsonLine(const Seen& before, const Seen& after,
                   const std::vector<const SettingName*>& changed, JsonForm form) {
  Json names = Json::array();
  bool password = false;
  for (const SettingName* s : changed) {
    names.push_back(JsonName(*s));
    password = password || s->kind == Kind::kPassword;
  }
  auto settings = [](const Seen& seen) {
    return SettingsJson([&](const SettingName& s) { return seen.values[IndexOf(s)].c_str(); });
  };
  Json out = {{"changed", true},
              {"changes", std::move(names)},
              {"before", settings(before)},
              {"after", settings(after)},
              {"password", password ? "changed" : "unchanged"}};
  PrintJson(out, form);
}

// The write end of the pipe that a stopping signal writes to, so that a
// signal between two polls is not lost.
int stop_pipe = -1;

class StopSignals {
 public:
  // false when they cannot be caught; errno tells why.
  bool Catch() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    read_ = fds[0];
    stop_pipe = fds[1];
    struct sigaction sa {};
    sa.sa_handler = [](int) {
      int saved = errno;
      (void)!::write(stop_pipe, "", 1);
      errno = saved;
    };
    ::sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
      if (::sigaction(sig, &sa, nullptr) != 0) return false;
    return true;
  }
  int fd() const { return read_; }

 private:
  int read_ = -1;
};

// Watches the directories of the master and of the copy for their names:
// a save, a sed -i or a cp replaces the file, and a watch on the file
// itself would end with the first rename. The copy is watched besides the
// master because a copy written after the master is what readers read.
// The master itself is watched too, for a file mounted over its name,
// whose writes its directory never hears of; and the mount table, for a
// directory or file mounted over the watched ones, after which every
// watch is set again on what the paths now name.
class DirectoryWatch {
 public:
  // false when the watch cannot be set up, said on stderr.
  bool Start() {
    fd_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (fd_ < 0) return Refused("cannot watch for changes", errno);
    mounts_ = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    for (const char* path : {core::paths::kMaster, core::paths::kCache}) {
      std::string_view p = path;
      size_t slash = p.rfind('/');
      dirs_.push_back(
          {std::string(p.substr(0, slash == 0 ? 1 : slash)), std::string(p.substr(slash + 1))});
    }
    return Rewatch(true);
  }
  ~DirectoryWatch() {
    if (fd_ >= 0) ::close(fd_);
    if (mounts_ >= 0) ::close(mounts_);
  }
  int fd() const { return fd_; }
  // -1 where the mount table cannot be watched.
  int mounts() const { return mounts_; }

  // Sets each watch on what its path names now; false when the master's
  // directory cannot be watched, said on stderr when tell.
  bool Rewatch(bool tell = false) {
    constexpr uint32_t kEvents = IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB | IN_CREATE | IN_DELETE |
                                 IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR;
    for (Dir& d : dirs_) {
      int wd = ::inotify_add_watch(fd_, d.path.c_str(), kEvents);
      // Without the copy's, a change still shows through the master's.
      if (wd < 0 && &d != &dirs_.front()) continue;
      if (wd < 0) return tell && Refused("cannot watch " + d.path, errno);
      if (d.wd >= 0 && d.wd != wd) ::inotify_rm_watch(fd_, d.wd);
      d.wd = wd;
    }
    // Absent for now, or not to be watched: its directory still tells.
    int wd = ::inotify_add_watch(fd_, core::paths::kMaster,
                                 IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB | IN_DONT_FOLLOW);
    if (file_wd_ >= 0 && file_wd_ != wd && !IsDirectory(file_wd_))
      ::inotify_rm_watch(fd_, file_wd_);
    file_wd_ = wd;
    return true;
  }

  // Reads the events that are there; whether one of them concerns a
  // watched name (or some were lost).
  bool Drain() {
    bool relevant = false;
    alignas(inotify_event) char buf[4096];
    for (;;) {
      ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        if ((e->mask & IN_Q_OVERFLOW) != 0) relevant = true;
        if (e->wd == file_wd_ && file_wd_ >= 0) relevant = true;
        for (const Dir& d : dirs_)
          if (e->wd == d.wd && e->len > 0 && d.name == e->name) relevant = true;
      }
    }
    // The master may be another file now.
    if (relevant) (void)Rewatch();
    return relevant;
  }

 private:
  struct Dir {
    std::string path, name;
    int wd = -1;
  };
  bool IsDirectory(int wd) const {
    return std::any_of(dirs_.begin(), dirs_.end(), [wd](const Dir& d) { return d.wd == wd; });
  }
  static bool Refused(const std::string& what, int err) {
    const char* limit = err == EMFILE   ? " (fs.inotify.max_user_instances reached)"
                        : err == ENOSPC ? " (fs.inotify.max_user_watches reached)"
                                        : "";
    Failure(what + ": " + std::strerror(err) + limit);
    return false;
  }
  int fd_ = -1;
  int mounts_ = -1;
  int file_wd_ = -1;
  std::vector<Dir> dirs_;
};

enum class Wait { kEvent, kTimeout, kStop };

// Waits up to timeout (forever when negative) for an event that concerns
// a watched name, or a stopping signal.
Wait Next(DirectoryWatch& watch, const StopSignals& stop, int timeout_ms) {
  Clock::time_point end = Clock::now() + milliseconds(timeout_ms);
  for (;;) {
    int left = timeout_ms;
    if (timeout_ms >= 0) {
      auto ms = std::chrono::ceil<milliseconds>(end - Clock::now()).count();
      left = ms > 0 ? static_cast<int>(ms) : 0;
    }
    pollfd fds[] = {{watch.fd(), POLLIN, 0}, {stop.fd(), POLLIN, 0}, {watch.mounts(), POLLPRI, 0}};
    int n = ::poll(fds, watch.mounts() >= 0 ? 3 : 2, left);
    if (n < 0 && errno == EINTR) continue;
    if (fds[1].revents != 0) return Wait::kStop;
    if (n == 0) return Wait::kTimeout;
    if (n < 0) return Wait::kStop;  // cannot happen with these arguments
    // A mount came or went: the paths may name other files now, and what
    // readers see may differ even where they cannot be watched anew.
    if (fds[2].revents != 0) {
      (void)watch.Rewatch();
      return Wait::kEvent;
    }
    if (watch.Drain()) return Wait::kEvent;
  }
}

// What verify would say of the master, on stderr, for each problem that
// was not there at the last look: a hand edit's slip is told once, not at
// every save that keeps it (and moves its line).
void WarnOfNewProblems(std::vector<core::ConfigProblem>& told) {
  WipedText text;
  // Absent or unreadable: Look has said so where it matters.
  if (ReadAsMaster(core::paths::kMaster, text) != 0) return;
  std::vector<core::ConfigProblem> now = core::CheckConfig(text.view());
  for (const core::ConfigProblem& p : now) {
    bool known = std::any_of(told.begin(), told.end(), [&](const core::ConfigProblem& t) {
      return t.key == p.key && t.problem == p.problem;
    });
    if (!known) Note(ProblemNote(core::paths::kMaster, p));
  }
  told = std::move(now);
}

int Watch(const JsonOption& json) {
  if (ProbeMaster() == Master::kUnreadable) return kFailed;
  PasswordDigest digest;
  if (!digest.Init()) return Failure(std::string("cannot set up: ") + std::strerror(errno));
  StopSignals stop;
  if (!stop.Catch()) return Failure(std::string("cannot catch signals: ") + std::strerror(errno));
  DirectoryWatch watch;
  // Set up before the first look, so that no change falls between the two.
  if (!watch.Start()) return kFailed;
  std::optional<Seen> last = Look(digest);
  std::vector<core::ConfigProblem> problems;
  WarnOfNewProblems(problems);
  for (;;) {
    if (Next(watch, stop, -1) == Wait::kStop) return kOk;
    Clock::time_point latest = Clock::now() + kLongest;
    for (Wait w = Wait::kEvent; w == Wait::kEvent;) {
      auto left = std::chrono::ceil<milliseconds>(latest - Clock::now());
      int ms = static_cast<int>(std::clamp(left, milliseconds(0), kQuiet).count());
      w = Next(watch, stop, ms);
      if (w == Wait::kStop) return kOk;
      if (Clock::now() >= latest) break;
    }
    std::optional<Seen> now = Look(digest);
    // A configuration that cannot be read now is no change: the next one
    // that can is compared with the last one seen.
    if (!now) continue;
    WarnOfNewProblems(problems);
    if (last) {
      std::vector<const SettingName*> changed = Changed(*last, *now);
      if (!changed.empty()) {
        if (json.on())
          PrintJsonLine(*last, *now, changed, json.form());
        else
          PrintLine(*last, *now, changed);
        // At once, line by line, for a pipe; and a reader that has gone ends the watch.
        if (std::fflush(stdout) != 0) return kFailed;
      }
    }
    last = std::move(now);
  }
}

}  // namespace

void RegisterWatchCommand(Registry& registry) {
  auto json = std::make_shared<JsonOption>();
  registry.Add(
      "watch", "Print a line for each change of the settings that readers see, until stopped",
      [json] { return Watch(*json); },
      [json](CLI::App& sub) {
        json->AddTo(&sub, "Print a JSON object {changed, changes, before, after, password} a line");
        sub.footer(
            "Prints -NAME=BEFORE +NAME=AFTER for each setting that changed, on one line a\n"
            "change, whoever made it (a save, a hand edit, another mount namespace); the\n"
            "password only as \"(password changed)\". Ends with status 0 on SIGINT, SIGTERM\n"
            "or SIGHUP.");
      });
}

}  // namespace zantproxy::tool
