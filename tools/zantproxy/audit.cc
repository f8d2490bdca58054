/*
 * Turns the settings that a save changed into one line of text and sends it to syslog. AuditSave
 * runs the whole path: it pairs old and new values, gathers who runs the process, has AuditText
 * build the line and hands that to WriteAudit. The pairs point into the two Loaded objects, so
 * both must outlive the building of the text.
 */
#include "audit.h"

#include <fcntl.h>
#include <pwd.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "output.h"

namespace zantproxy::tool {
namespace {

// What /proc/self/loginuid holds when no login set it (a boot service).
constexpr uid_t kNoLoginUid = static_cast<uid_t>(-1);

std::optional<uid_t> LoginUid() {
  int fd = ::open("/proc/self/loginuid", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  // The last byte stays zero, so strtoul finds an end. The 15 bytes before it have room for the
  // largest 32-bit uid, which takes 10 digits.
  char buf[16] = {};
  ssize_t n;
  do n = ::read(fd, buf, sizeof buf - 1);
  while (n < 0 && errno == EINTR);
  ::close(fd);
  if (n <= 0) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  unsigned long v = std::strtoul(buf, &end, 10);
  if (errno != 0 || end == buf || v > kNoLoginUid) return std::nullopt;
  // 4294967295 passes the range test above but means that no login set it, so it gives nullopt;
  // 1000 is returned as it is.
  if (static_cast<uid_t>(v) == kNoLoginUid) return std::nullopt;
  return static_cast<uid_t>(v);
}

std::string UserName(uid_t uid) {
  // getpwuid may overwrite its result on the next call, so the name is copied out before
  // CurrentActor looks up a second uid.
  const passwd* pw = ::getpwuid(uid);
  return pw != nullptr && pw->pw_name != nullptr ? std::string(pw->pw_name) : std::string();
}

// uid=0(root), the name escaped.
std::string Who(std::string_view label, uid_t uid, const std::string& name) {
  std::string out = std::string(label) + "=" + std::to_string(uid);
  if (!name.empty()) out += "(" + Escaped(name) + ")";
  return out;
}

// "text", escaped, a double quote as \".
std::string QuotedValue(const char* value) {
  if (value == nullptr) return "(unreadable)";
  std::string out = "\"";
  for (char c : Escaped(value)) {
    if (c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

Actor CurrentActor() {
  Actor a;
  a.uid = ::getuid();
  a.user = UserName(a.uid);
  a.login_uid = LoginUid();
  if (a.login_uid) a.login_user = UserName(*a.login_uid);
  // Empty: no claim, as sudo never leaves it so.
  if (const char* sudo = std::getenv("SUDO_USER"); sudo != nullptr && sudo[0] != '\0')
    a.sudo = sudo;
  return a;
}

std::string AuditText(std::string_view action, const std::optional<Actor>& actor,
                      std::span<const AuditChange> changes) {
  std::string out(action);
  if (actor) {
    out += " by " + Who("uid", actor->uid, actor->user);
    if (actor->login_uid) out += " " + Who("login", *actor->login_uid, actor->login_user);
    if (actor->sudo) out += " sudo_user=" + QuotedValue(actor->sudo->c_str());
  }
  out += ":";
  bool password_changed = false;
  // Becomes a comma only once a setting has been written, so a change of the password alone reads
  // "set by uid=0(root): password changed".
  const char* sep = " ";
  for (const AuditChange& c : changes) {
    if (c.setting->kind == Kind::kPassword) {
      password_changed = true;
      continue;
    }
    out += sep + std::string(c.setting->name) + " " + QuotedValue(c.before) + " -> " +
           QuotedValue(c.after);
    sep = ", ";
  }
  // Always said, so that a line without it is never read as "unchanged".
  out += sep + std::string(password_changed ? "password changed" : "password unchanged");
  return out;
}

std::vector<AuditChange> AuditChanges(const Loaded& before, const Loaded& after,
                                      const std::vector<const SettingName*>& changed) {
  std::vector<AuditChange> out;
  for (const SettingName* s : changed) {
    // The empty strings only fill the fields: AuditText takes the kind from the setting and skips
    // both values.
    if (s->kind == Kind::kPassword)
      out.push_back({s, "", ""});
    else
      out.push_back({s, ValueOf(before, *s), ValueOf(after, *s)});
  }
  return out;
}

// The text is passed as an argument to "%s", so a percent sign in a value is logged literally and
// not taken as a conversion.
void WriteAudit(const std::string& text) {
  // The library never opens the log; its lines keep LOG_USER and no pid.
  ::openlog("zantproxy", 0, LOG_USER);
  ::syslog(LOG_AUTHPRIV | LOG_NOTICE, "%s", text.c_str());
}

void AuditSave(std::string_view action, const Loaded& before, const Loaded& after,
               const std::vector<const SettingName*>& changed) {
  if (changed.empty()) return;
  std::vector<AuditChange> changes = AuditChanges(before, after, changed);
  WriteAudit(AuditText(action, CurrentActor(), changes));
}

}  // namespace zantproxy::tool
