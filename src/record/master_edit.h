// Several keys of the master changed in one save.
#pragma once

#include <span>
#include <string_view>

#include "platform/env.h"
#include "record/master_save.h"

namespace zantproxy::core {

struct KeyEdit {
  std::string_view key;
  const char* value;     // null fails the edit
  bool changed = false;  // out: whether the master's value differs from it
};

// Why an edit's value is refused, or nullptr when the key takes it: a known
// key (the records' keys and bypass_hosts); no line feed; a switch "yes" or
// "no"; a port empty or 1 to 65535 in decimal digits; a host empty or one
// that clients can use (IsExportableHost); every entry of the exceptions
// one the decision takes (net/bypass_hosts.h).
const char* EditProblem(std::string_view key, const char* value) noexcept;

// Checks every edit (EINVAL for a refused one or a key given twice), then
// compares each with the value readers get from the master now (its last
// entry, or the key's value when absent) and, in SaveMode::kWrite when one
// differs, saves them all with SaveToMasterIf, the comparison made under its
// lock. Sets every edit's changed; the number of those changed. Throws
// std::bad_alloc only.
Result<int> EditMaster(Env& env, std::span<KeyEdit> edits, SaveMode mode);

}  // namespace zantproxy::core
