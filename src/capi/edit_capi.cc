/*
 * Applies a batch of key edits to the master, and reports the state of the master and its copy,
 * for C callers. Both exported calls check their arguments first and then run the core inside
 * Guard, so that running out of memory becomes -1 with ENOMEM. The caller's structures are written
 * only once the core call has come back without failure.
 */
#include <string.h>

#include <new>
#include <vector>

#include "capi/shim.h"
#include "conf/file_state.h"
#include "record/master_edit.h"
#include "zantproxy.h"

using zantproxy::capi::Guard;
using zantproxy::capi::MinusOne;
using zantproxy::capi::RegistersWipedOnReturn;
using zantproxy::core::CopyState;
using zantproxy::core::Env;
using zantproxy::core::KeyEdit;
using zantproxy::core::MasterState;
using zantproxy::core::SaveMode;

namespace {

// kUnreadable leaves the switch for the last return, so a value outside the enumeration also reads
// as unreadable rather than as absent.
int CodeOf(MasterState m) {
  switch (m) {
    case MasterState::kAbsent:
      return ZANT_PROXY_MASTER_ABSENT;
    case MasterState::kReadable:
      return ZANT_PROXY_MASTER_READABLE;
    case MasterState::kUnreadable:
      break;
  }
  return ZANT_PROXY_MASTER_UNREADABLE;
}

int CodeOf(CopyState c) {
  switch (c) {
    case CopyState::kCurrent:
      return ZANT_PROXY_COPY_CURRENT;
    case CopyState::kStale:
      return ZANT_PROXY_COPY_STALE;
    case CopyState::kAbsent:
      return ZANT_PROXY_COPY_ABSENT;
    case CopyState::kUntrusted:
      return ZANT_PROXY_COPY_UNTRUSTED;
    case CopyState::kWrittenAfter:
      return ZANT_PROXY_COPY_WRITTEN_AFTER;
    case CopyState::kUnknown:
      break;
  }
  return ZANT_PROXY_COPY_UNKNOWN;
}

}  // namespace

ZP_EXPORT int ZANTProxyEditApply(ZANT_PROXY_EDIT* edits, int count, unsigned int flags) {
  const RegistersWipedOnReturn wiped;
  // A count of 0 with null edits passes and still reaches EditMaster, with an empty list; any flag
  // bit besides the dry run is refused.
  if (count < 0 || (count > 0 && edits == nullptr) || (flags & ~ZANT_PROXY_EDIT_DRY_RUN) != 0)
    return MinusOne(EINVAL);
  // The whole batch is checked before the core sees it, so one null pointer in the last entry
  // leaves the earlier ones unapplied too.
  for (int i = 0; i < count; ++i) {
    if (edits[i].szKey == nullptr || edits[i].szValue == nullptr) return MinusOne(EINVAL);
  }
  return Guard(-1, [&] {
    std::vector<KeyEdit> core(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) core[i] = {edits[i].szKey, edits[i].szValue, false};
    SaveMode mode = (flags & ZANT_PROXY_EDIT_DRY_RUN) != 0 ? SaveMode::kDryRun : SaveMode::kWrite;
    auto changed = zantproxy::core::EditMaster(Env::Default(), core, mode);
    if (!changed.ok()) return MinusOne(changed.error());
    // Reached only on success: after a failure bChanged keeps what the caller had there.
    for (int i = 0; i < count; ++i) edits[i].bChanged = core[i].changed ? 1 : 0;
    return *changed;
  });
}

ZP_EXPORT int ZANTProxyFileState(ZANT_PROXY_FILE_STATE* state) {
  const RegistersWipedOnReturn wiped;
  if (state == nullptr) return MinusOne(EINVAL);
  return Guard(-1, [&] {
    zantproxy::core::FileState s = zantproxy::core::ReadFileState(Env::Default());
    ZANT_PROXY_FILE_STATE out;
    ::memset(&out, 0, sizeof out);
    out.nMaster = CodeOf(s.master);
    // Only an unreadable master has a cause to report; absent and readable ones give 0.
    out.nMasterErrno = s.master == MasterState::kUnreadable ? s.master_errno : 0;
    out.bMasterOthersRead = s.others_read ? 1 : 0;
    out.bMasterLink = s.master_link ? 1 : 0;
    out.nCopy = CodeOf(s.copy);
    out.nCopyErrno = s.copy_errno;
    *state = out;
    return 0;
  });
}
