// set: changes settings and saves them.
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

// The command line as a list of changes, each checked; nullopt after a
// usage error has been reported.
std::optional<std::vector<Change>> ParseChanges(const std::vector<std::string>& args, int& status) {
  std::vector<std::pair<std::string, std::string>> pairs;
  if (args[0].find('=') == std::string::npos) {
    if (args.size() != 2) {
      status = UsageError("'set' takes NAME VALUE, NAME=VALUE..., or password (" +
                          std::to_string(args.size()) + (args.size() == 1 ? " word" : " words") +
                          " given)");
      return std::nullopt;
    }
    pairs.emplace_back(args[0], args[1]);
  } else {
    for (const std::string& a : args) {
      size_t eq = a.find('=');
      if (eq == std::string::npos) {
        status = UsageError("expected NAME=VALUE, not " + Quoted(a));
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
  return changes;
}

const char* RecordName(Record r) {
  switch (r) {
    case Record::kSettings:
      return "the settings";
    case Record::kHttpServer:
      return "the HTTP proxy server";
    case Record::kHttpsServer:
      return "the HTTPS proxy server";
  }
  return "";
}

int SaveFailure(Record failed, const std::vector<std::string>& saved) {
  std::string message =
      std::string("cannot save ") + RecordName(failed) + " to " + core::paths::kMaster;
  message += saved.empty() ? "; nothing was changed" : "; saved before it: " + JoinWords(saved);
  return Failure(message);
}

struct SetOptions {
  std::vector<std::string> args;
  bool check = false;
  bool diff = false;
  JsonOption json;
};

// Applies the changes to the records; false when the library refuses one.
bool Apply(const std::vector<Change>& changes, const char* password, Loaded& l) {
  for (const Change& c : changes) {
    const SettingName& s = *c.setting;
    bool ok = true;
    if (s.kind == Kind::kPassword) {
      ok = l.settings->set_password(password);
    } else if (s.record == Record::kSettings) {
      ok = s.kind == Kind::kSwitch
               ? l.settings->set(static_cast<Settings::Switch>(s.selector), *ParseSwitch(c.value))
               : l.settings->set_user(c.value);
    } else {
      Server& srv = *(s.record == Record::kHttpServer ? l.http : l.https);
      ok = s.selector == ZANT_PROXY_INFO_HOST ? srv.set_host(c.value) : srv.set_port(c.value);
    }
    if (!ok) return false;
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
// behind: loaded from it, a set would save its old values over the edit.
bool RefreshCache() {
  if (ConfCacheUpdate() == ZANT_PROXY_ERR_NONE || CacheIsNoFile()) return true;
  Failure(std::string("cannot bring ") + core::paths::kCache + " up to date with " +
          core::paths::kMaster + "; nothing was changed");
  return false;
}

// The records twice, once to keep and once to change, holding the same
// values: a save that came between the loads (another program's, which no
// lock of ours holds off) would otherwise pass for a change of this
// command's own. nullptr when they are alike, else what failed.
const char* LoadAlike(Loaded& before, Loaded& after) {
  constexpr int kAttempts = 4;
  for (int attempt = 1;; ++attempt) {
    if (!before.ok() || !after.ok()) return "cannot load the configuration";
    std::optional<std::vector<const SettingName*>> differ = ChangedSettings(before, after);
    if (!differ) return "cannot load the configuration";
    if (differ->empty()) return nullptr;
    if (attempt == kAttempts)
      return "the configuration kept changing while it was loaded; nothing was changed";
    before = Loaded();
    after = Loaded();
  }
}

int Set(const SetOptions& o) {
  const std::vector<std::string>& args = o.args;
  bool password_only = args.size() == 1 && (args[0] == "password" || args[0] == "proxy_pwd");
  int status = kOk;
  std::vector<Change> changes;
  if (password_only) {
    changes.push_back({FindSetting("password"), {}});
  } else {
    std::optional<std::vector<Change>> parsed = ParseChanges(args, status);
    if (!parsed) return status;
    changes = std::move(*parsed);
  }
  if (ProbeMaster() == Master::kUnreadable) return kFailed;
  WipedText password;
  if (password_only) {
    if (std::optional<int> failed = ReadCheckedPassword(password)) return *failed;
  }

  // Taken only now: a user typing at the prompt must not hold others up.
  // --check writes nothing, so it needs no lock. The copy is refreshed only
  // when it may differ, so that a set that changes nothing writes nothing.
  std::optional<EditLock> lock = o.check ? std::optional<EditLock>() : EditLock::Take();
  if (!o.check && !lock) return kFailed;
  std::optional<bool> differs = CacheDiffers();
  if ((differs == true || (!o.check && !differs)) && !RefreshCache()) return kFailed;

  Loaded before, after;
  if (const char* failed = LoadAlike(before, after)) return Failure(failed);
  if (!Apply(changes, password.c_str(), after)) return Failure("cannot change the settings");
  std::optional<std::vector<const SettingName*>> changed = ChangedSettings(before, after);
  if (!changed) return Failure("cannot load the configuration");

  if (!o.check) {
    // Only the records that change, servers first, so that a proxy switched
    // on in the same command finds its server already written.
    std::vector<std::string> saved;
    for (Record r : {Record::kHttpServer, Record::kHttpsServer, Record::kSettings}) {
      if (!AnyIn(*changed, r)) continue;
      bool ok = r == Record::kSettings     ? after.settings->Save()
                : r == Record::kHttpServer ? after.http->Save()
                                           : after.https->Save();
      if (!ok) return SaveFailure(r, saved);
      saved.push_back(RecordName(r));
    }
    AuditSave("set", before, after, *changed);
  }

  if (o.json.on()) {
    PrintChangeJson(before, after, *changed, o.json.form());
  } else if (o.diff) {
    PrintDiff(before, after, *changed);
  } else if (o.check) {
    for (const SettingName* s : *changed) std::printf("%s\n", std::string(s->name).c_str());
  }
  if (changed->empty() && !o.json.on())
    Note(o.check ? "no setting would change" : "no setting changed; nothing was written");
  return kOk;
}

}  // namespace

void RegisterSetCommand(Registry& registry) {
  auto o = std::make_shared<SetOptions>();
  registry.Add(
      "set", "Change settings and save them", [o] { return Set(*o); },
      [o](CLI::App& sub) {
        sub.add_option("assignment", o->args, "NAME VALUE, NAME=VALUE..., or password")->required();
        sub.add_flag("--check", o->check, "Say what would change, and change nothing");
        sub.add_flag("--diff", o->diff,
                     "Print -NAME=BEFORE and +NAME=AFTER for each setting that changes");
        o->json.AddTo(&sub, "Print a JSON object {changed, changes, before, after}");
        sub.footer(
            "Forms:\n"
            "  zantproxy set NAME VALUE\n"
            "  zantproxy set NAME=VALUE...   all are checked before any is saved\n"
            "  zantproxy set password        one line from standard input\n"
            "NAME: proxy, per-type, bypass, auth (on, off, yes, no, true, false, 1, 0),\n"
            "      user, http-host, http-port, https-host, https-port, or the configuration\n"
            "      key (http_host)\n"
            "A set that changes no value writes nothing; the exit status is 0 either way.");
      });
}

}  // namespace zantproxy::tool
