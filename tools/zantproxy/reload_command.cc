// reload: brings the cache copy, which the library reads, up to date with
// the master. Readers do that themselves at their next call now; scripts
// still call it, and it tells what readers had been told until then.
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "audit.h"
#include "command.h"
#include "conf/paths.h"
#include "config_file.h"
#include "master.h"
#include "output.h"
#include "settings_change.h"
#include "wiped_text.h"
#include "zantproxy.h"

namespace zantproxy::tool {
namespace {

// What verify would say of the master that just went live, on stderr.
void WarnOfProblems() {
  WipedText text;
  if (ReadAsMaster(core::paths::kMaster, text) == 0)
    NoteConfigProblems(core::paths::kMaster, text.view());
}

int Reload(const JsonOption& json) {
  const Master master = ProbeMaster();
  if (master == Master::kUnreadable) return kFailed;
  // What readers were told until now: the copy as it stood, or the master
  // where the library would not believe the copy. Taken before the load,
  // which brings a stale copy up to date.
  std::optional<WipedText> copy = CacheTextReadersRead();
  Loaded before;
  if (!before.ok() || (copy && !TakeValuesFrom(before, copy->view())))
    return Failure("cannot load the configuration");
  if (ConfCacheUpdate() != ZANT_PROXY_ERR_NONE) {
    int err = errno;
    if (!CacheStaysUnbelieved())
      return Failure(std::string("cannot bring ") + core::paths::kCache + " up to date with " +
                     core::paths::kMaster + ": " + std::strerror(err));
  }
  Loaded after;
  if (!after.ok()) return Failure("cannot load the configuration");
  std::optional<std::vector<const SettingName*>> changed = ChangedSettings(before, after);
  if (!changed) return Failure("cannot load the configuration");
  AuditSave("reload", before, after, *changed);
  if (master == Master::kReadable) WarnOfProblems();
  if (json.on()) {
    PrintChangeJson(before, after, *changed, json.form());
  } else {
    PrintDiff(before, after, *changed);
    if (changed->empty()) Note("no setting changed");
  }
  return kOk;
}

}  // namespace

void RegisterReloadCommand(Registry& registry) {
  auto json = std::make_shared<JsonOption>();
  registry.Add(
      "reload", "Bring the library's copy up to date with the master now",
      [json] { return Reload(*json); },
      [json](CLI::App& sub) {
        json->AddTo(&sub, "Print a JSON object {changed, changes, before, after}");
        sub.footer(
            "Prints -NAME=BEFORE and +NAME=AFTER for each setting that readers now see changed\n"
            "(the password masked), and on stderr what 'zantproxy verify' finds in the master.");
      });
}

}  // namespace zantproxy::tool
