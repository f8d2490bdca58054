#include "record/master_edit.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "conf/config_text.h"
#include "net/bypass_hosts.h"
#include "record/config_check.h"
#include "record/config_keys.h"

namespace zantproxy::core {
namespace {

constexpr SaveLogLines kLogLines = {
    .unit = "proxy_edit_apply", .entry_line = 62, .rename_line = 73, .cache_line = 77};

const keys::OwnedKey* FindEditable(std::string_view key) {
  for (const keys::OwnedKey& e : keys::kOwned)
    if (e.key.name == key) return &e;
  return nullptr;
}

// What readers get for key from text: its last entry, else its absent value.
std::string_view ValueIn(std::string_view text, const keys::Key& key) {
  std::optional<std::string_view> last;
  ForEachEntry(text, [&](std::string_view k, std::string_view v) {
    if (k == key.name) last = v;
  });
  return last.value_or(key.absent);
}

}  // namespace

const char* EditProblem(std::string_view key, const char* value) noexcept {
  const keys::OwnedKey* e = FindEditable(key);
  if (e == nullptr) return "unknown key";
  if (value == nullptr) return "no value";
  std::string_view v(value);
  if (v.find('\n') != std::string_view::npos) return "a line feed in the value";
  switch (e->form) {
    case keys::Form::kSwitch:
      if (v != keys::kOn && v != keys::kOff) return "a switch takes yes or no";
      break;
    case keys::Form::kPort:
      // Empty leaves the port to the library (80, or 443 for HTTPS).
      if (!v.empty() && !IsPortNumber(v)) return "a port is a number from 1 to 65535, or empty";
      break;
    case keys::Form::kHostList: {
      // Stored, an entry the decision ignores would look like an exception
      // that holds.
      bool ignored = false;
      ForEachBypassEntry(v, [&](const BypassEntry&, const BypassRule* rule) {
        ignored = ignored || rule == nullptr;
      });
      if (ignored) return "an entry of the exceptions is no host name, domain, address or range";
      break;
    }
    case keys::Form::kHost:
      // Stored, a host no client can use would be refused only later, by
      // every export and client that reads it.
      if (!v.empty() && !IsExportableHost(v))
        return "a host is a name of letters, digits, '-', '.', '_' and '~', an IPv6 address, or "
               "empty";
      break;
    case keys::Form::kText:
    case keys::Form::kSecret:
      break;
  }
  return nullptr;
}

Result<int> EditMaster(Env& env, std::span<KeyEdit> edits, SaveMode mode) {
  for (size_t i = 0; i < edits.size(); ++i) {
    if (EditProblem(edits[i].key, edits[i].value) != nullptr) return Status::Error(EINVAL);
    for (size_t j = 0; j < i; ++j)
      if (edits[j].key == edits[i].key) return Status::Error(EINVAL);
  }
  std::vector<OwnedEntry> owned;
  owned.reserve(edits.size());
  for (const KeyEdit& e : edits) owned.push_back({e.key, e.value});

  int changed = 0;
  auto compare = [&](std::string_view former) {
    changed = 0;
    for (KeyEdit& e : edits) {
      e.changed = ValueIn(former, FindEditable(e.key)->key) != e.value;
      changed += e.changed ? 1 : 0;
    }
    return changed > 0;
  };
  if (edits.empty()) return 0;
  if (Status saved = SaveToMasterIf(env, kLogLines, owned, mode, compare); !saved.ok())
    return saved;
  return changed;
}

}  // namespace zantproxy::core
