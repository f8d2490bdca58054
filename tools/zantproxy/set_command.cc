// set: changes settings and saves them.
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

#include "command.h"
#include "master.h"
#include "names.h"
#include "output.h"
#include "password.h"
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

bool Touches(const std::vector<Change>& changes, Record r) {
  for (const Change& c : changes)
    if (c.setting->record == r) return true;
  return false;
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

int SetPassword() {
  if (ProbeMaster() == Master::kUnreadable) return kFailed;
  WipedText password;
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
  // Only now: a user typing at the prompt must not hold others up.
  std::optional<EditLock> lock = EditLock::Take();
  if (!lock) return kFailed;
  std::optional<Settings> s = Settings::Load();
  if (!s) return Failure("cannot load the settings");
  if (!s->set_password(password.c_str())) return Failure("cannot set the password");
  if (!s->Save()) return SaveFailure(Record::kSettings, {});
  return kOk;
}

int Set(const std::vector<std::string>& args) {
  if (args.size() == 1 && args[0] == "password") return SetPassword();
  int status = kOk;
  std::optional<std::vector<Change>> changes = ParseChanges(args, status);
  if (!changes) return status;
  if (ProbeMaster() == Master::kUnreadable) return kFailed;
  std::optional<EditLock> lock = EditLock::Take();
  if (!lock) return kFailed;

  // Servers first, so that a proxy switched on in the same command finds its
  // server already written.
  std::vector<std::string> saved;
  for (Record r : {Record::kHttpServer, Record::kHttpsServer}) {
    if (!Touches(*changes, r)) continue;
    std::optional<Server> srv =
        Server::Load(r == Record::kHttpServer ? ProxyType::kHttp : ProxyType::kHttps);
    if (!srv) return Failure(std::string("cannot load ") + RecordName(r));
    for (const Change& c : *changes) {
      if (c.setting->record != r) continue;
      bool ok = c.setting->selector == ZANT_PROXY_INFO_HOST ? srv->set_host(c.value)
                                                            : srv->set_port(c.value);
      if (!ok) return Failure(std::string("cannot change ") + RecordName(r));
    }
    if (!srv->Save()) return SaveFailure(r, saved);
    saved.push_back(RecordName(r));
  }
  if (Touches(*changes, Record::kSettings)) {
    std::optional<Settings> s = Settings::Load();
    if (!s) return Failure("cannot load the settings");
    for (const Change& c : *changes) {
      if (c.setting->record != Record::kSettings) continue;
      bool ok =
          c.setting->kind == Kind::kSwitch
              ? s->set(static_cast<Settings::Switch>(c.setting->selector), *ParseSwitch(c.value))
              : s->set_user(c.value);
      if (!ok) return Failure("cannot change the settings");
    }
    if (!s->Save()) return SaveFailure(Record::kSettings, saved);
  }
  return kOk;
}

}  // namespace

void RegisterSetCommand(Registry& registry) {
  auto args = std::make_shared<std::vector<std::string>>();
  registry.Add(
      "set", "Change settings and save them", [args] { return Set(*args); },
      [args](CLI::App& sub) {
        sub.add_option("assignment", *args, "NAME VALUE, NAME=VALUE..., or password")->required();
        sub.footer(
            "Forms:\n"
            "  zantproxy set NAME VALUE\n"
            "  zantproxy set NAME=VALUE...   all are checked before any is saved\n"
            "  zantproxy set password        one line from standard input\n"
            "NAME: proxy, per-type, bypass, auth (on, off, yes, no, true, false, 1, 0),\n"
            "      user, http-host, http-port, https-host, https-port");
      });
}

}  // namespace zantproxy::tool
