// The system log's record of who changed which settings, written once per
// change that readers will see.
//
// One line, to syslog at LOG_AUTHPRIV | LOG_NOTICE under the ident
// "zantproxy", where sudo and su log what they let users do: the line names
// administrators and the proxy's user, which belong in the private
// authentication log (auth.log, 0640 root:adm on Debian), not in the one
// every user may read.
//
//   set by uid=0(root) login=1000(alice) sudo_user="alice": http-port "3128" -> "8080",
//   password unchanged
//
// (one line), the password's state always last: "password changed" or
// "password unchanged".
//
// Values are quoted and escaped as the tool prints text from the
// configuration (a double quote as \"), so no line feed or terminal escape
// of a hand edit reaches the log as such. The password's value is never
// read here: only whether it changed.
#pragma once

#include <sys/types.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "names.h"
#include "settings_change.h"

namespace zantproxy::tool {

// Who runs this process, as far as it can tell.
struct Actor {
  uid_t uid = 0;
  std::string user;                 // the uid's name, empty when it has none
  std::optional<uid_t> login_uid;   // the kernel's login uid, which su and sudo keep
  std::string login_user;           // its name, empty when it has none
  std::optional<std::string> sudo;  // SUDO_USER as sudo left it (the environment's claim)
};

// The real uid, its login uid from /proc/self/loginuid (none when unset)
// and SUDO_USER.
Actor CurrentActor();

// One changed setting; the values are borrowed, and never read for the
// password.
struct AuditChange {
  const SettingName* setting;
  const char* before;
  const char* after;
};

// The line for action ("set", "reload", ...), by actor when it is known
// (a hand edit has no known writer); changes in the order given.
std::string AuditText(std::string_view action, const std::optional<Actor>& actor,
                      std::span<const AuditChange> changes);

// The changes between two loads, as ChangedSettings found them.
std::vector<AuditChange> AuditChanges(const Loaded& before, const Loaded& after,
                                      const std::vector<const SettingName*>& changed);

// Writes the line to the system log. The library's own lines keep their
// facility and form: only the ident, which is this program's name anyway,
// is set for the process.
void WriteAudit(const std::string& text);

// The usual call after a save by this process: nothing when nothing changed.
void AuditSave(std::string_view action, const Loaded& before, const Loaded& after,
               const std::vector<const SettingName*>& changed);

}  // namespace zantproxy::tool
