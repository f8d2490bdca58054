#include "capi/shim.h"
#include "conf/cache_copy.h"
#include "conf/conf_list.h"
#include "conf/files.h"
#include "conf/status_text.h"
#include "zantproxy.h"

using zantproxy::capi::Guard;
using zantproxy::core::Env;

ZP_EXPORT const char* ZANTProxyStrError(int code) { return zantproxy::core::StatusMessage(code); }

ZP_EXPORT CONF_KV* ConfFile2List(const char* /*path: the cache copy is always read*/) {
  return zantproxy::core::ReadConfList(Env::Default());
}

ZP_EXPORT void ConfListFree(CONF_KV* head) { zantproxy::core::FreeConfList(head); }

ZP_EXPORT int FileExist(const char* path) {
  return Guard(0, [&] { return zantproxy::core::FileExists(Env::Default(), path); });
}

ZP_EXPORT int ConfFileCopy(void) { return zantproxy::core::CopyMasterToCache(Env::Default()); }

ZP_EXPORT int ConfCacheUpdate(void) { return zantproxy::core::UpdateCache(Env::Default()); }
