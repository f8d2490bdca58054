// show, status, get: the configuration as the library reads it.
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "command.h"
#include "master.h"
#include "names.h"
#include "output.h"
#include "record/config_keys.h"
#include "settings_change.h"
#include "zantproxy.h"
#include "zantproxy.hpp"

namespace zantproxy::tool {
namespace {

// Of fixed length, so that it does not give away how long the password is.
constexpr char kMask[] = "********";

// Lets a unique_ptr free the whole list from its head on every return; a null head never reaches
// it.
struct ListFree {
  void operator()(CONF_KV* head) const { ConfListFree(head); }
};

struct ShowOptions {
  bool show_password = false;
  JsonOption json;
};

// Walks the entries as a list instead of loading settings, so it prints what is there, key by key,
// and fills in no default values. In JSON form the entries are collected and printed at the end as
// one object; otherwise each is printed as it is met.
int Show(const ShowOptions& o) {
  // Before the library's read, which brings a stale copy up to date.
  std::optional<bool> differs = CacheDiffers();
  Master master = ProbeMaster();
  if (master == Master::kUnreadable) return kFailed;
  // Without a master readers read a copy that holds entries as it is (said
  // below), and the defaults apply only without one.
  const bool defaults = master == Master::kAbsent && differs != true;
  if (defaults)
    Note(std::string("there is no ") + core::paths::kMaster +
         "; the defaults apply ('zantproxy status' shows them)");
  // With the defaults in force nothing is read and head stays null, so the loop below prints no
  // entries and the JSON array is empty.
  std::unique_ptr<CONF_KV, ListFree> head(defaults ? nullptr : ConfFile2List(core::paths::kMaster));
  if (master == Master::kReadable && head == nullptr)
    Note(std::string(core::paths::kMaster) + " holds no entries; the defaults apply");

  Json entries = Json::array();
  for (const CONF_KV* kv = head.get(); kv != nullptr; kv = kv->pNext) {
    // An entry without a key or a value has nothing to print and is passed over.
    if (kv->szKey == nullptr || kv->szValue == nullptr) continue;
    // An empty password is shown as empty, not masked, so that a reader can tell that none is set.
    bool mask =
        !o.show_password && kv->szKey == core::keys::kPassword.name && kv->szValue[0] != '\0';
    const char* value = mask ? kMask : kv->szValue;
    if (o.json.on()) {
      // The JSON value takes its own copy of both strings, which is why the list may be freed
      // before the object is printed.
      entries.push_back({{"key", kv->szKey}, {"value", value}});
    } else {
      PrintEscaped(kv->szKey);
      std::fputc('=', stdout);
      PrintEscaped(value);
      std::fputc('\n', stdout);
    }
  }
  head.reset();
  // Has to follow the read, because only then is it known whether the copy was brought up to date.
  NoteWhenCacheStillDiffers();
  if (o.json.on()) {
    // cache_differs is null, not false, when the comparison gave no answer.
    Json out = {{"entries", std::move(entries)},
                {"cache_differs", differs ? Json(*differs) : Json()}};
    PrintJson(out, o.json.form());
  }
  return kOk;
}

const char* OnOff(bool on) { return on ? "on" : "off"; }

// Loads the typed settings and both servers and prints them in a fixed order. All values are
// fetched and checked before the first line goes out, so a failed load leaves no partial output.
int Status(const JsonOption& json) {
  if (ProbeMaster() == Master::kUnreadable) return kFailed;
  // Before the library's read, which brings a stale copy up to date.
  std::optional<bool> differs = CacheDiffers();
  Loaded l;
  if (!l.ok()) return Failure("cannot load the configuration");
  using Sw = Settings::Switch;
  const Settings& s = *l.settings;
  // Borrowed from the record, so that no copy of the password is made.
  const char* password = ZANTProxySettingAttrStrGet(s.get(), ZANT_PROXY_SETTING_PWD);
  std::optional<std::string> user = s.user();
  std::optional<std::string> hh = l.http->host(), hp = l.http->port();
  std::optional<std::string> sh = l.https->host(), sp = l.https->port();
  if (password == nullptr || !user || !hh || !hp || !sh || !sp)
    return Failure("cannot load the configuration");

  NoteWhenCacheStillDiffers();
  // The warning matters only when there is a password to be read.
  if (password[0] != '\0') WarnWhenOthersMayRead();
  if (json.on()) {
    // Only whether a password is set goes out, as a boolean; status has no way to print the
    // password itself.
    Json out = {
        {"proxy", s.get(Sw::kProxy)},
        {"per_type", s.get(Sw::kPerType)},
        {"bypass", s.get(Sw::kBypass)},
        {"auth", s.get(Sw::kAuth)},
        {"user", *user},
        {"password_set", password[0] != '\0'},
        {"http", {{"host", *hh}, {"port", *hp}}},
        {"https", {{"host", *sh}, {"port", *sp}}},
        {"bypass_hosts", ListEntries(*l.exceptions)},
        {"cache_differs", differs ? Json(*differs) : Json()},
    };
    PrintJson(out, json.form());
    return kOk;
  }
  std::printf("proxy: %s\nper-type: %s\nbypass: %s\nauth: %s\n", OnOff(s.get(Sw::kProxy)),
              OnOff(s.get(Sw::kPerType)), OnOff(s.get(Sw::kBypass)), OnOff(s.get(Sw::kAuth)));
  std::fputs("user: ", stdout);
  PrintEscaped(*user);
  // The password's text is never passed to printf, only one of two fixed words.
  std::printf("\npassword: %s\nhttp: ", password[0] != '\0' ? "(set)" : "(none)");
  PrintEscaped(*hh + ":" + *hp);
  std::fputs("\nhttps: ", stdout);
  PrintEscaped(*sh + ":" + *sp);
  std::fputc('\n', stdout);
  // Only where there is a list, so that the lines of a file without one
  // stay as they were.
  if (std::vector<std::string> hosts = ListEntries(*l.exceptions); !hosts.empty()) {
    std::fputs("bypass-hosts: ", stdout);
    PrintEscaped(JoinWords(hosts));
    std::fputc('\n', stdout);
  }
  return kOk;
}

struct GetOptions {
  std::string name;
  bool show_password = false;
  JsonOption json;
};

// Checks the name and the password flag before touching the configuration, so a usage error is
// reported even where the master cannot be read.
int Get(const GetOptions& o) {
  const SettingName* setting = FindSetting(o.name);
  if (setting == nullptr)
    return UsageError("unknown setting " + Quoted(o.name) + " (" + SettingNameList() + ")");
  // The refusal comes ahead of the JSON branch too, so --json alone does not print the password
  // either.
  if (setting->kind == Kind::kPassword && !o.show_password)
    return UsageError("'get password' prints the password only with --show-password");
  if (ProbeMaster() == Master::kUnreadable) return kFailed;
  Loaded l;
  if (!l.ok()) return Failure("cannot load the configuration");
  const char* text = ValueOf(l, *setting);
  if (text == nullptr) return Failure("cannot load the configuration");
  if (o.json.on()) {
    // The JSON type follows the kind of setting: a switch whose text is "on" becomes true and any
    // other text false, a host list becomes an array, and the rest stay strings.
    Json out = {{"name", setting->name},
                {"value", setting->kind == Kind::kSwitch     ? Json(std::strcmp(text, "on") == 0)
                          : setting->kind == Kind::kHostList ? Json(ListEntries(text))
                                                             : Json(text)}};
    PrintJson(out, o.json.form());
    return kOk;
  }
  // Raw, for scripts: the one place where configuration text is not escaped.
  std::fputs(text, stdout);
  std::fputc('\n', stdout);
  return kOk;
}

}  // namespace

// Each command's options live in a shared_ptr held by both lambdas. CLI11 keeps references to the
// fields while it parses and writes into them, and the run function reads them afterwards, so the
// struct has to outlive this function. Capturing a copy of the struct instead would leave the run
// function with the values from before parsing.
void RegisterReadCommands(Registry& registry) {
  auto show = std::make_shared<ShowOptions>();
  registry.Add(
      "show", "Print the configuration entries as the library reads them",
      [show] { return Show(*show); },
      [show](CLI::App& sub) {
        sub.add_flag("--show-password", show->show_password,
                     "Print the password instead of asterisks");
        show->json.AddTo(&sub, "Print a JSON object {entries: [{key, value}...], cache_differs}");
      });

  auto json = std::make_shared<JsonOption>();
  registry.Add(
      "status", "Print the four switches, the user, and both proxy servers",
      [json] { return Status(*json); },
      [json](CLI::App& sub) { json->AddTo(&sub, "Print one JSON object"); });

  auto get = std::make_shared<GetOptions>();
  registry.Add(
      "get", "Print one setting's value, unescaped, for scripts", [get] { return Get(*get); },
      [get](CLI::App& sub) {
        sub.add_option("name", get->name,
                       "One of: " + SettingNameList() + ", or the configuration key (http_host)")
            ->required();
        sub.add_flag("--show-password", get->show_password, "Allow 'get password'");
        get->json.AddTo(&sub, "Print a JSON object {name, value}");
      });
}

}  // namespace zantproxy::tool
