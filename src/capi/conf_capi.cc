#include "capi/shim.h"
#include "conf/proxy_internal_lib_conf.h"
#include "conf/status.h"
#include "zantproxy.h"

using zantproxy::Env;
using zantproxy::capi::Guard;

ZP_EXPORT const char* ZANTProxyStrError(int code) { return zantproxy::StatusMessage(code); }

ZP_EXPORT CONF_KV* ConfFile2List(const char* /*path: the cache copy is always read*/) {
  return zantproxy::ReadConfList(Env::Default());
}

ZP_EXPORT void ConfListFree(CONF_KV* head) { zantproxy::FreeConfList(head); }

ZP_EXPORT int FileExist(const char* path) {
  return Guard(0, [&] { return zantproxy::FileExists(Env::Default(), path); });
}

ZP_EXPORT int ConfFileCopy(void) { return zantproxy::CopyMasterToCache(Env::Default()); }

ZP_EXPORT int ConfCacheUpdate(void) { return zantproxy::UpdateCache(Env::Default()); }
