// set: changes settings and saves them.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

#include "audit.h"
#include "command.h"
#include "conf/paths.h"
#include "master.h"
#include "names.h"
#include "output.h"
#include "password.h"
#include "settings_change.h"
#include "zantproxy.h"
#include "zantproxy.hpp"

namespace zantproxy::tool {
namespace {

struct Change {
  const SettingName* setting;
  std::string value;
};

bool IsPasswordWord(const std::string& word) { return word == "password" || word == "proxy_pwd"; }

// The command line as a list of changes, each checked; nullopt after a
// usage error has been reported. The word "password" among NAME=VALUE
// assignments (or alone) stands for the password read from standard input.
std::optional<std::vector<Change>> ParseChanges(const std::vector<std::string>& args, int& status) {
  std::vector<std::pair<std::string, std::string>> pairs;
  bool password = false;
  const bool two_words =
      args.size() == 2 && args[0].find('=') == std::string::npos && !IsPasswordWord(args[0]);
  if (two_words) {
    pairs.emplace_back(args[0], args[1]);
  } else {
    for (const std::string& a : args) {
      if (IsPasswordWord(a)) {
        if (password) {
          status = UsageError("'password' is given twice");
          return std::nullopt;
        }
        password = true;
        continue;
      }
      size_t eq = a.find('=');
      if (eq == std::string::npos) {
        status = UsageError(args.size() == 1 || args[0].find('=') == std::string::npos
                                ? "'set' takes NAME VALUE, NAME=VALUE..., or password (" +
                                      std::to_string(args.size()) +
                                      (args.size() == 1 ? " word" : " words") + " given)"
                                : "expected NAME=VALUE, not " + Quoted(a));
        return std::nullopt;
      }
      pairs.emplace_back(a.substr(0, eq), a.substr(eq + 1));
    }
  }

  std::vector<Change> changes;
  for (auto& [name, value] : pairs) {
    const SettingName* s = FindSetting(name);
    if (s == nullptr) {
      status = UsageError("unknown setting " + Quoted(name) + " (" + SettingNameList() + ")");
      return std::nullopt;
    }
    if (s->kind == Kind::kPassword) {
      // The value is not repeated: it may well be the password.
      status = UsageError(
          "the password is never taken from the command line; "
          "'zantproxy set password' reads it from standard input");
      return std::nullopt;
    }
    if (std::optional<std::string> why = ValueProblem(*s, value)) {
      status = UsageError("bad value " + Quoted(value) + " for " + std::string(s->name) + " (" +
                          *why + ")");
      return std::nullopt;
    }
    for (const Change& c : changes) {
      if (c.setting == s) {
        status = UsageError(Quoted(name) + " is given twice");
        return std::nullopt;
      }
    }
    changes.push_back({s, std::move(value)});
  }
  if (password) changes.push_back({FindSetting("password"), {}});
  return changes;
}

struct SetOptions {
  std::vector<std::string> args;
  bool check = false;
  bool diff = false;
  JsonOption json;
};

// Gives setting the value in the records; false when the library refuses
// it. A switch takes any word ParseSwitch knows, "on" and "off" among them.
bool SetValue(const SettingName& s, const char* value, Loaded& l) {
  if (s.kind == Kind::kPassword) return l.settings->set_password(value);
  if (s.record == Record::kFile) {
    l.exceptions = value;
    return true;
  }
  if (s.record == Record::kSettings) {
    if (s.kind != Kind::kSwitch) return l.settings->set_user(value);
    std::optional<bool> on = ParseSwitch(value);
    return on && l.settings->set(static_cast<Settings::Switch>(s.selector), *on);
  }
  Server& srv = *(s.record == Record::kHttpServer ? l.http : l.https);
  return s.selector == ZANT_PROXY_INFO_HOST ? srv.set_host(value) : srv.set_port(value);
}

// Applies the changes to the records in memory, for showing them; false
// when the library refuses one.
bool Apply(const std::vector<Change>& changes, const char* password, Loaded& l) {
  for (const Change& c : changes) {
    const char* value = c.setting->kind == Kind::kPassword ? password : c.value.c_str();
    if (!SetValue(*c.setting, value, l)) return false;
  }
  return true;
}

// Records to change that hold what from holds: loaded a second time
// instead, they could hold another program's save, shown as a change of
// this command's own. The password goes from record to record, never into
// a text of the tool's.
bool CopyValues(const Loaded& from, Loaded& to) {
  if (!from.ok() || !to.ok()) return false;
  for (const SettingName& s : kSettingNames) {
    const char* value = ValueOf(from, s);
    if (value == nullptr || !SetValue(s, value, to)) return false;
  }
  return true;
}

// Reads and checks the password line: nullopt when it can be stored, else
// the exit status of the failure, which has been reported.
std::optional<int> ReadCheckedPassword(WipedText& password) {
  switch (ReadPassword(password)) {
    case ReadResult::kNoLine:
      return Failure("no password on standard input; nothing was changed");
    case ReadResult::kTooLong:
      return Failure("the password line is longer than " + std::to_string(kMaxPasswordBytes) +
                     " bytes; nothing was changed");
    case ReadResult::kError:
      return Failure(std::string("cannot read the password from standard input: ") +
                     std::strerror(errno));
    case ReadResult::kLine:
      break;
  }
  if (std::optional<std::string> why = ValueProblem(
          *FindSetting("password"), std::string_view(password.c_str(), password.size())))
    return Failure("the password cannot be stored (" + *why + "); nothing was changed");
  return std::nullopt;
}

// The library reads the cache copy, which a hand edit of the master leaves
// behind: loaded from it, the values shown as before would be old ones.
bool RefreshCache() {
  if (ConfCacheUpdate() == ZANT_PROXY_ERR_NONE) return true;
  int err = errno;
  if (CacheStaysUnbelieved()) return true;
  Failure(std::string("cannot bring ") + core::paths::kCache + " up to date with " +
          core::paths::kMaster + ": " + std::strerror(err) + "; nothing was changed");
  return false;
}

// What the library takes for a setting's value: a switch as yes or no.
const char* LibraryValue(const Change& c, const char* password) {
  if (c.setting->kind == Kind::kPassword) return password;
  if (c.setting->kind == Kind::kSwitch) return *ParseSwitch(c.value) ? "yes" : "no";
  return c.value.c_str();
}

// Why a save failed, as its errno tells it to the person at the terminal.
std::string SaveProblem(int err, bool writing) {
  if (writing && (err == EACCES || err == EPERM) && ::geteuid() != 0) {
    return std::string(std::strerror(EACCES)) + ": changing the settings needs root";
  }
  struct stat st {};
  if (err == EPERM && ::lstat(core::paths::kMaster, &st) == 0 && S_ISLNK(st.st_mode)) {
    return std::string(core::paths::kMaster) +
           " is a symbolic link, and the directory of its target must be owned by root and "
           "writable by nobody else";
  }
  // The values were checked here as the library checks them: what it
  // refuses then is a file, the lock above all, which the master's reading
  // before the save does not look at.
  if (err == EINVAL) {
    return std::string(std::strerror(err)) + ": " + core::paths::kMaster + " and its lock file " +
           core::paths::kMasterLock + " must be regular files of one name";
  }
  return std::strerror(err);
}

// The changes as the library's edits; each borrows its texts from changes.
std::vector<ZANT_PROXY_EDIT> EditsOf(const std::vector<Change>& changes, const char* password) {
  std::vector<ZANT_PROXY_EDIT> edits;
  for (const Change& c : changes)
    edits.push_back({c.setting->key.data(), LibraryValue(c, password), 0});
  return edits;
}

// The settings the library found changed, in table order.
std::vector<const SettingName*> ChangedOf(const std::vector<Change>& changes,
                                          const std::vector<ZANT_PROXY_EDIT>& edits) {
  std::vector<const SettingName*> changed;
  for (const SettingName& s : kSettingNames) {
    for (size_t i = 0; i < changes.size(); ++i)
      if (changes[i].setting == &s && edits[i].bChanged) changed.push_back(&s);
  }
  return changed;
}

int Edit(std::vector<ZANT_PROXY_EDIT>& edits, unsigned flags) {
  return ZANTProxyEditApply(edits.data(), static_cast<int>(edits.size()), flags);
}

// The dry run first, so that a set that changes nothing takes no lock and
// writes nothing (a read-only /etc does not fail it), then one save. A
// failure is reported, saying whether the new settings reached the master
// all the same (a failure after the rename). The number changed, or -1.
int Save(std::vector<ZANT_PROXY_EDIT>& edits, bool dry_run) {
  const std::string what =
      std::string(dry_run ? "cannot check the settings against " : "cannot save the settings to ") +
      core::paths::kMaster + ": ";
  int n = Edit(edits, ZANT_PROXY_EDIT_DRY_RUN);
  if (n < 0) {
    int err = errno;
    Failure(what + SaveProblem(err, false) + "; nothing was changed");
    return -1;
  }
  if (dry_run || n == 0) return n;
  n = Edit(edits, 0);
  if (n >= 0) return n;
  int err = errno;
  std::string message = what + SaveProblem(err, true);
  std::vector<ZANT_PROXY_EDIT> again = edits;
  if (Edit(again, ZANT_PROXY_EDIT_DRY_RUN) == 0)
    message += "; the new settings are in the file, but readers may not see them yet";
  else
    message += "; nothing was changed";
  Failure(message);
  return -1;
}

int Set(const SetOptions& o) {
  int status = kOk;
  std::optional<std::vector<Change>> parsed = ParseChanges(o.args, status);
  if (!parsed) return status;
  const std::vector<Change>& changes = *parsed;
  const bool needs_password = !changes.empty() && changes.back().setting->kind == Kind::kPassword;
  if (ProbeMaster() == Master::kUnreadable) return kFailed;
  WipedText password;
  if (needs_password) {
    if (std::optional<int> failed = ReadCheckedPassword(password)) return *failed;
  }

  // The copy is refreshed only when it may differ, so that a set that
  // changes nothing writes nothing.
  std::optional<bool> differs = CacheDiffers();
  if ((differs == true || (!o.check && !differs)) && !RefreshCache()) return kFailed;

  Loaded before, after;
  if (!CopyValues(before, after)) return Failure("cannot load the configuration");
  if (!Apply(changes, password.c_str(), after)) return Failure("cannot change the settings");

  // One save under the library's lock, which compares with the master as
  // it finds it there: what changed is the library's answer.
  std::vector<ZANT_PROXY_EDIT> edits = EditsOf(changes, password.c_str());
  if (Save(edits, o.check) < 0) return kFailed;
  std::vector<const SettingName*> changed = ChangedOf(changes, edits);
  if (!o.check) {
    if (!changed.empty()) MarkSaved();
    AuditSave("set", before, after, changed);
  }
  if (needs_password && !o.check) WarnWhenOthersMayRead();

  if (o.json.on()) {
    PrintChangeJson(before, after, changed, o.json.form());
  } else if (o.diff) {
    PrintDiff(before, after, changed);
  } else if (o.check) {
    for (const SettingName* s : changed) std::printf("%s\n", std::string(s->name).c_str());
  }
  if (changed.empty() && !o.json.on())
    Note(o.check ? "no setting would change" : "no setting changed; nothing was written");
  return kOk;
}

}  // namespace

void RegisterSetCommand(Registry& registry) {
  auto o = std::make_shared<SetOptions>();
  registry.Add(
      "set", "Change settings and save them", [o] { return Set(*o); },
      [o](CLI::App& sub) {
        sub.add_option("assignment", o->args, "NAME VALUE, NAME=VALUE... [password], or password")
            ->required();
        sub.add_flag("--check", o->check, "Say what would change, and change nothing");
        sub.add_flag("--diff", o->diff,
                     "Print -NAME=BEFORE and +NAME=AFTER for each setting that changes");
        o->json.AddTo(&sub, "Print a JSON object {changed, changes, before, after}");
        sub.footer(
            "Forms:\n"
            "  zantproxy set NAME VALUE\n"
            "  zantproxy set NAME=VALUE... [password]   one save of them all\n"
            "  zantproxy set password        one line from standard input\n"
            "NAME: proxy, per-type, bypass, auth (on, off, yes, no, true, false, 1, 0),\n"
            "      user, http-host, http-port, https-host, https-port,\n"
            "      bypass-hosts (host.example, .corp.example, 10.20.0.0/16, ...), or the\n"
            "      configuration key (http_host)\n"
            "A set that changes no value writes nothing; the exit status is 0 either way.");
      });
}

}  // namespace zantproxy::tool
