// export: the settings written where programs that do not link the library
// read them: /etc/zantproxy/proxy.env, an EnvironmentFile= for services that
// login shells read too, and apt's file naming the helper. The packages' path
// unit runs it after every change of the master, by whatever writer, and it
// logs what changed since it last ran.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

#include "apt_helper.h"
#include "audit.h"
#include "command.h"
#include "conf/paths.h"
#include "env_render.h"
#include "export_state.h"
#include "file_replace.h"
#include "master.h"
#include "output.h"
#include "settings_change.h"
#include "snapshot.h"
#include "wiped_text.h"

namespace zantproxy::tool {
namespace {

constexpr char kEnvDir[] = "/etc/zantproxy";
constexpr char kEnvName[] = "proxy.env";
constexpr char kAptDir[] = "/etc/apt/apt.conf.d";
constexpr char kAptName[] = "80zantproxy";
// What the last export saw, to log what changed since. Lost with /run at a
// reboot, which only means that the first export after it has nothing to
// compare with and logs nothing.
constexpr char kStateDir[] = "/run/zantproxy";
constexpr char kStateName[] = "exported";
// APT::Sandbox::User as apt ships it.
constexpr char kAptUser[] = "_apt";

constexpr char kEnvHeader[] =
    "# The appliance's proxy settings for services (EnvironmentFile=) and login\n"
    "# shells, written by 'zantproxy export' after every change of\n"
    "# /etc/proxy.conf: edits here are overwritten. No variable is set while\n"
    "# no proxy applies.\n";

// The file's group and mode: readable by the readers' group, whose members
// may read the master too, or by root alone.
std::pair<gid_t, mode_t> EnvOwnership() {
  const group* readers = ::getgrnam("zantproxy");
  if (readers == nullptr) return {0, 0600};
  return {readers->gr_gid, 0640};
}

int WriteEnvFile(const EnvSettings& settings) {
  std::optional<WipedText> variables = RenderEnv(settings, EnvFormat::kSystemd);
  if (!variables) return Failure("a value cannot be written to an EnvironmentFile");
  WipedText text;
  text.append(kEnvHeader).append(variables->view());
  std::string error;
  std::optional<TrustedDir> dir = TrustedDir::Open(kEnvDir, true, &error);
  if (!dir) return Failure(error + "; " + kEnvDir + "/" + kEnvName + " is not written");
  auto [gid, mode] = EnvOwnership();
  if (ReplaceFile(*dir, {kEnvName, text.view(), mode, gid}, &error) == Replace::kNotWritten)
    return Failure(error);
  return kOk;
}

// Whether the helper can read the configuration as apt runs it: as apt's
// sandbox user with its own group alone and no new privileges, which no
// supplementary group of it survives. Tried, rather than worked out from
// the mode, so that an ACL counts as the kernel counts it.
bool AptSandboxMayRead() {
  const passwd* pw = ::getpwnam(kAptUser);
  // Without that user apt runs the helper as root.
  if (pw == nullptr) return true;
  const uid_t uid = pw->pw_uid;
  const gid_t gid = pw->pw_gid;
  pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    if (::setgroups(1, &gid) != 0 || ::setresgid(gid, gid, gid) != 0 ||
        ::setresuid(uid, uid, uid) != 0)
      ::_exit(2);
    int fd = ::open(core::paths::kMaster, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    ::_exit(fd >= 0 || errno == ENOENT ? 0 : 1);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0)
    if (errno != EINTR) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Only where apt keeps its configuration: apt may not be installed.
int WriteAptFile(const EnvSettings& settings) {
  std::string error;
  std::optional<TrustedDir> dir = TrustedDir::Open(kAptDir, false, &error);
  if (!dir) return error.empty() ? kOk : Failure(error + "; the apt file is not written");
  FileWanted wanted{kAptName, {}, 0644, 0};
  std::optional<WipedText> text;
  if (AptSandboxMayRead()) {
    std::optional<std::string> helper = InstalledAptHelper();
    if (!helper) return kFailed;
    text = RenderAptDetect(*helper, settings);
    if (!text)
      return Failure("the apt helper's path " + Quoted(*helper) + " cannot be written for apt");
  } else {
    // A helper that cannot read would fail every fetch: apt gets the
    // servers themselves, and the credentials with them for root alone.
    if (settings.http || settings.https)
      Note(std::string("apt's sandbox user ") + kAptUser + " may not read " + core::paths::kMaster +
           ", so apt cannot ask per host: " + kAptDir + "/" + kAptName +
           " sends all of apt's requests through the proxy (see zantproxy(1))");
    text = RenderAptProxies(settings);
    if (!text) return Failure("a value cannot be written for apt");
    // Without them it stays readable by all: apt run by any user reads it,
    // and warns of a file it may not read.
    if (settings.credentials) wanted.mode = 0600;
  }
  wanted.text = text->view();
  if (ReplaceFile(*dir, wanted, &error) == Replace::kNotWritten) return Failure(error);
  return kOk;
}

std::optional<ExportState> ReadState(int dir_fd) {
  int fd = ::openat(dir_fd, kStateName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buf[4096];
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0;
  for (ssize_t n; ok && (n = ::read(fd, buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n > 0) text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  if (!ok) return std::nullopt;
  return ExportState::Parse(text);
}

// Logs the settings that differ from those the last export saw and keeps
// the new ones. A state that cannot be kept costs the next line only, so
// it is said and does not fail the export.
void AuditSinceLastExport(const Loaded& now) {
  std::string error;
  ::mkdir(kStateDir, 0700);
  std::optional<TrustedDir> dir = TrustedDir::Open(kStateDir, false, &error);
  if (!dir) {
    Note(error.empty() ? std::string("cannot make ") + kStateDir : error);
    return;
  }
  std::optional<ExportState> before = ReadState(dir->fd());
  ExportState after;
  if (before) {
    after.key = before->key;
  } else if (::getrandom(after.key.data(), after.key.size(), 0) !=
             static_cast<ssize_t>(after.key.size())) {
    Note(std::string("cannot make a key for ") + kStateDir + "/" + kStateName);
    return;
  }
  std::vector<AuditChange> changes;
  for (const SettingName& s : kSettingNames) {
    const char* value = ValueOf(now, s);
    if (value == nullptr) return;
    if (s.kind == Kind::kPassword) {
      after.password_digest = KeyedDigest(after.key, value);
      if (before && before->password_digest != after.password_digest)
        changes.push_back({&s, "", ""});
      continue;
    }
    after.values.emplace_back(std::string(s.name), value);
    if (!before) continue;
    for (const auto& [name, old] : before->values)
      if (name == s.name && old != value) changes.push_back({&s, old.c_str(), value});
  }
  if (!changes.empty())
    WriteAudit(AuditText(std::string(core::paths::kMaster) + " changed", std::nullopt, changes));
  if (!before || !changes.empty())
    if (ReplaceFile(*dir, {kStateName, after.Text(), 0600, 0}, &error) == Replace::kNotWritten)
      Note(error);
}

int Export() {
  if (::geteuid() != 0) return Failure("export writes files of root's and needs root");
  if (ProbeMaster() == Master::kUnreadable) return kFailed;
  std::optional<Snapshot> snap = ReadSnapshot(true);
  if (!snap) return kFailed;
  std::optional<EnvSettings> settings = EnvSettingsOf(*snap);
  if (!settings) return kFailed;
  int status = WriteEnvFile(*settings);
  if (WriteAptFile(*settings) != kOk) status = kFailed;
  Loaded now;
  if (now.ok()) AuditSinceLastExport(now);
  return status;
}

}  // namespace

void RegisterExportCommand(Registry& registry) {
  registry.Add(
      "export",
      "Write the settings to /etc/zantproxy/proxy.env and apt's configuration (root only)",
      [] { return Export(); },
      [](CLI::App& sub) {
        sub.footer(
            "Files whose text is already the one to write are left untouched. The package's\n"
            "path unit runs it after every change of /etc/proxy.conf (see zantproxy(1)).");
      });
}

}  // namespace zantproxy::tool
