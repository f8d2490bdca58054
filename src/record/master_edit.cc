#include "record/master_edit.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "conf/config_text.h"
#include "record/config_keys.h"

namespace zantproxy::core {
namespace {

constexpr SaveLogLines kLogLines = {
    .unit = "proxy_edit_apply", .entry_line = 62, .rename_line = 73, .cache_line = 77};

enum class ValueKind : unsigned char { kText, kSwitch, kPort };

struct EditableKey {
  keys::Key key;
  ValueKind kind;
};

constexpr EditableKey kEditable[] = {
    {keys::kSwitches[0], ValueKind::kSwitch},
    {keys::kSwitches[1], ValueKind::kSwitch},
    {keys::kSwitches[2], ValueKind::kSwitch},
    {keys::kSwitches[3], ValueKind::kSwitch},
    {keys::kHttpServer.host, ValueKind::kText},
    {keys::kHttpServer.port, ValueKind::kPort},
    {keys::kHttpsServer.host, ValueKind::kText},
    {keys::kHttpsServer.port, ValueKind::kPort},
    {keys::kUser, ValueKind::kText},
    {keys::kPassword, ValueKind::kText},
    {keys::kBypassHosts, ValueKind::kText},
};

const EditableKey* FindEditable(std::string_view key) {
  for (const EditableKey& e : kEditable)
    if (e.key.name == key) return &e;
  return nullptr;
}

// Empty leaves the port to the library (80, or 443 for HTTPS).
bool IsPortOrEmpty(std::string_view v) {
  if (v.empty()) return true;
  if (v.size() > 5) return false;
  unsigned n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  return n >= 1 && n <= 65535;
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
  const EditableKey* e = FindEditable(key);
  if (e == nullptr) return "unknown key";
  if (value == nullptr) return "no value";
  std::string_view v(value);
  if (v.find('\n') != std::string_view::npos) return "a line feed in the value";
  switch (e->kind) {
    case ValueKind::kSwitch:
      if (v != keys::kOn && v != keys::kOff) return "a switch takes yes or no";
      break;
    case ValueKind::kPort:
      if (!IsPortOrEmpty(v)) return "a port is a number from 1 to 65535, or empty";
      break;
    case ValueKind::kText:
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
