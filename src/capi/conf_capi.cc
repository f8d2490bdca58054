#include <cerrno>

#include "capi/conf_list.h"
#include "capi/shim.h"
#include "conf/cache_copy.h"
#include "conf/config_reader.h"
#include "conf/files.h"
#include "conf/status_text.h"
#include "zantproxy.h"

using zantproxy::capi::CodeOf;
using zantproxy::capi::Guard;
using zantproxy::capi::GuardWith;
using zantproxy::capi::RegistersWipedOnReturn;
using zantproxy::core::Env;
using zantproxy::core::Failure;
using zantproxy::core::FailureOf;
using zantproxy::core::RefreshStatus;

namespace {

// What ConfFileCopy has always given for a copy that ran and failed, apart
// from -1 for one that could not start; callers compare with it.
constexpr int kCopyFailed = 256;

}  // namespace

ZP_EXPORT const char* ZANTProxyStrError(int code) {
  return zantproxy::core::FailureMessage(zantproxy::capi::FailureOfCode(code));
}

// errno 0 with NULL: no entries, which is no failure.
ZP_EXPORT CONF_KV* ConfFile2List(const char* /*path: the cache copy is always read*/) {
  const RegistersWipedOnReturn wiped;
  return Guard<CONF_KV*>(nullptr, [] {
    zantproxy::core::Status error;
    CONF_KV* list = zantproxy::capi::ConfListOf(
        zantproxy::core::ReadConfigText(Env::Default(), zantproxy::core::kWholeText), &error);
    if (list == nullptr) errno = error.error();
    return list;
  });
}

ZP_EXPORT void ConfListFree(CONF_KV* head) {
  const RegistersWipedOnReturn wiped;
  zantproxy::capi::FreeConfList(head);
}

ZP_EXPORT int FileExist(const char* path) {
  return Guard(0, [&] { return zantproxy::core::FileExists(Env::Default(), path); });
}

ZP_EXPORT int ConfFileCopy(void) {
  return Guard(-1, [] {
    zantproxy::core::Status copied = zantproxy::core::CopyMasterToCache(Env::Default());
    if (copied.ok()) return 0;
    errno = copied.error();
    return kCopyFailed;
  });
}

// Out of memory the refresh failed at the step it was to take.
ZP_EXPORT int ConfCacheUpdate(void) {
  Env& env = Env::Default();
  return GuardWith([&] { return CodeOf(FailureOf(zantproxy::core::RefreshStepNow(env))); },
                   [&] {
                     RefreshStatus refreshed = zantproxy::core::UpdateCache(env);
                     if (refreshed.ok()) return CodeOf(Failure::kNone);
                     errno = refreshed.status.error();
                     return CodeOf(FailureOf(refreshed.step));
                   });
}
