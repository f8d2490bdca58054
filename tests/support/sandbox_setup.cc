#include "sandbox_setup.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace zantproxy::sandbox {
namespace {

namespace fs = std::filesystem;

std::string g_unavailable = "sandbox not entered";
int g_log_fd = -1;

std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

bool Mount(const char* src, const char* dst, const char* type, unsigned long flags,
           const char* data, std::string& err) {
  if (::mount(src, dst, type, flags, data) == 0) return true;
  err = Errno(std::string("mount ") + dst);
  return false;
}

// Binds the host's device node name onto an empty file at dst.
bool BindDevice(const std::string& src, const std::string& dst, std::string& err) {
  std::error_code ec;
  fs::create_directories(fs::path(dst).parent_path(), ec);
  int fd = ::open(dst.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    err = Errno("create " + dst);
    return false;
  }
  ::close(fd);
  return Mount(src.c_str(), dst.c_str(), nullptr, MS_BIND, nullptr, err);
}

std::string Setup(const std::vector<std::string>& carry) {
  if (::geteuid() != 0) return "needs root (private mount and network namespaces)";
  if (::unshare(CLONE_NEWNS | CLONE_NEWNET) != 0)
    return Errno("unshare(CLONE_NEWNS|CLONE_NEWNET) failed; namespaces unavailable");
  std::string err;
  if (!Mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr, err)) return err;

  // A private /run: no name service caches or resolver sockets of the host,
  // and a place for what the tests run, which may be built under /tmp: room
  // for a sanitizer build of the tool, some 60 MB.
  if (!Mount("zp-run", "/run", "tmpfs", 0, "mode=755,size=256m", err)) return err;
  std::error_code ec;
  fs::create_directories(kCarriedDir, ec);
  for (const std::string& file : carry) {
    fs::copy(file, fs::path(kCarriedDir) / fs::path(file).filename(),
             fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
    if (ec) return "carry " + file + ": " + ec.message();
  }

  // Staging area on a tmpfs at /tmp, hidden later by a fresh tmpfs.
  if (!Mount("zp-stage", "/tmp", "tmpfs", 0, "mode=1777,size=64m", err)) return err;
  const char* devices[] = {"null", "zero", "full", "random", "urandom", "tty", "net/tun"};
  for (const char* d : devices) {
    if (::access((std::string("/dev/") + d).c_str(), F_OK) != 0) continue;
    if (!BindDevice(std::string("/dev/") + d, std::string("/tmp/dev/") + d, err)) return err;
  }

  // A private /etc: a tmpfs of its own (so tests can fill it or make it
  // read-only) holding a copy of the machine's.
  fs::create_directories("/tmp/etc");
  if (!Mount("zp-etc", "/tmp/etc", "tmpfs", 0, "mode=755,size=32m", err)) return err;
  fs::copy("/etc", "/tmp/etc",
           fs::copy_options::recursive | fs::copy_options::copy_symlinks |
               fs::copy_options::overwrite_existing,
           ec);
  if (ec) return "copy /etc: " + ec.message();
  fs::remove("/tmp/etc/proxy.conf", ec);
  fs::remove("/tmp/etc/proxy.conf_NEW", ec);
  fs::remove("/tmp/etc/.proxy.conf.lock", ec);
  // The group that the package makes is the tests' to add: a machine that
  // has the package installed would change what a first save creates.
  for (const char* db : {"/tmp/etc/group", "/tmp/etc/gshadow"}) {
    std::ifstream in(db);
    if (!in) continue;
    std::string kept, line;
    while (std::getline(in, line))
      if (line.rfind("zantproxy:", 0) != 0) kept += line + "\n";
    in.close();
    std::ofstream(db, std::ios::trunc) << kept;
  }
  {
    std::ofstream("/tmp/etc/nsswitch.conf") << "passwd: files\ngroup: files\nshadow: files\n"
                                               "hosts: files\nnetworks: files\n";
    std::ofstream("/tmp/etc/resolv.conf") << "# no name servers inside the sandbox\n";
    std::ofstream("/tmp/etc/hosts") << "127.0.0.1 localhost\n::1 localhost ip6-localhost\n";
  }
  if (!Mount("/tmp/etc", "/etc", nullptr, MS_BIND | MS_REC, nullptr, err)) return err;

  // A private /dev with the few nodes tests need and our own /dev/log.
  if (!Mount("zp-dev", "/dev", "tmpfs", 0, "mode=755,size=1m", err)) return err;
  for (const char* d : devices) {
    std::string staged = std::string("/tmp/dev/") + d;
    if (::access(staged.c_str(), F_OK) != 0) continue;
    if (!BindDevice(staged, std::string("/dev/") + d, err)) return err;
  }
  fs::create_directories("/dev/shm");
  if (!Mount("zp-shm", "/dev/shm", "tmpfs", 0, "mode=1777,size=16m", err)) return err;
  // As systemd sets it for the journal: a new network namespace starts at
  // 10, and syslog(3) then blocks the eleventh line that no test has taken.
  std::ofstream("/proc/sys/net/unix/max_dgram_qlen") << 512;
  g_log_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (g_log_fd < 0) return Errno("socket(AF_UNIX)");
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, "/dev/log");
  if (::bind(g_log_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    return Errno("bind /dev/log");
  // Every user may log, as on a real system: tests drop root to read as one.
  if (::chmod("/dev/log", 0666) != 0) return Errno("chmod /dev/log");
  int big = 1 << 20;
  (void)::setsockopt(g_log_fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);

  // sysfs of this network namespace, so /sys/class/net shows our devices.
  if (!Mount("zp-sys", "/sys", "sysfs", 0, nullptr, err)) return err;

  // The /tmp that tests see: empty, world-writable, sticky.
  if (!Mount("zp-tmp", "/tmp", "tmpfs", 0, "mode=1777,size=64m", err)) return err;
  return "";
}

}  // namespace

std::string Enter(const std::vector<std::string>& carry) {
  g_unavailable = Setup(carry);
  return g_unavailable;
}

const std::string& Unavailable() { return g_unavailable; }

int SyslogSocket() { return g_log_fd; }

std::vector<SyslogLine> TakeSyslog() {
  std::vector<SyslogLine> out;
  if (g_log_fd < 0) return out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::recv(g_log_fd, buf, sizeof buf - 1, 0);
    if (n < 0) break;
    std::string msg(buf, static_cast<size_t>(n));
    // "<PRI>Mmm dd hh:mm:ss tag: text"
    SyslogLine line{-1, -1, msg};
    if (msg.size() > 2 && msg[0] == '<') {
      size_t close = msg.find('>');
      int pri = std::atoi(msg.c_str() + 1);
      line.priority = LOG_PRI(pri);
      line.facility = pri & LOG_FACMASK;
      size_t colon = msg.find(": ", close);
      if (colon != std::string::npos) line.text = msg.substr(colon + 2);
      // After the timestamp, "Mmm dd hh:mm:ss ", up to a "[pid]" or the colon.
      constexpr size_t kStampSize = 16;
      if (colon != std::string::npos && close + 1 + kStampSize < colon) {
        line.tag = msg.substr(close + 1 + kStampSize, colon - close - 1 - kStampSize);
        line.tag = line.tag.substr(0, line.tag.find('['));
      }
    }
    out.push_back(line);
  }
  return out;
}

}  // namespace zantproxy::sandbox
