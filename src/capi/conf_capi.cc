#include "capi/shim.h"
#include "conf/cache_copy.h"
#include "conf/conf_list.h"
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

ZP_EXPORT CONF_KV* ConfFile2List(const char* /*path: the cache copy is always read*/) {
  const RegistersWipedOnReturn wiped;
  return Guard<CONF_KV*>(nullptr, [] { return zantproxy::core::ReadConfList(Env::Default()); });
}

ZP_EXPORT void ConfListFree(CONF_KV* head) {
  const RegistersWipedOnReturn wiped;
  zantproxy::core::FreeConfList(head);
}

ZP_EXPORT int FileExist(const char* path) {
  return Guard(0, [&] { return zantproxy::core::FileExists(Env::Default(), path); });
}

ZP_EXPORT int ConfFileCopy(void) {
  return Guard(
      -1, [] { return zantproxy::core::CopyMasterToCache(Env::Default()).ok() ? 0 : kCopyFailed; });
}

// Out of memory the refresh failed at the step it was to take.
ZP_EXPORT int ConfCacheUpdate(void) {
  Env& env = Env::Default();
  return GuardWith([&] { return CodeOf(FailureOf(zantproxy::core::RefreshStepNow(env))); },
                   [&] {
                     RefreshStatus refreshed = zantproxy::core::UpdateCache(env);
                     return CodeOf(refreshed.ok() ? Failure::kNone : FailureOf(refreshed.step));
                   });
}
