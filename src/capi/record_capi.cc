#include "capi/shim.h"
#include "record/c_records.h"
#include "record/client_strings.h"
#include "zantproxy.h"

using zantproxy::Env;
using zantproxy::capi::Guard;

ZP_EXPORT ZANT_PROXY_INFO* ZANTProxyInfoInit(int type) {
  return zantproxy::NewInfoRecord(Env::Default(), type);
}

ZP_EXPORT int ZANTProxyInfoFree(ZANT_PROXY_INFO* info) { return zantproxy::FreeInfoRecord(info); }

ZP_EXPORT int ZANTProxyInfoAttrSet(ZANT_PROXY_INFO* info, int attr, const char* value) {
  return zantproxy::SetInfoAttr(info, attr, value);
}

ZP_EXPORT const char* ZANTProxyInfoAttrGet(const ZANT_PROXY_INFO* info, int attr) {
  return zantproxy::GetInfoAttr(info, attr);
}

ZP_EXPORT ZANT_PROXY_SETTING* ZANTProxySettingInit(void) {
  return zantproxy::NewSettingRecord(Env::Default());
}

ZP_EXPORT int ZANTProxySettingFree(ZANT_PROXY_SETTING* s) { return zantproxy::FreeSettingRecord(s); }

ZP_EXPORT int ZANTProxySettingAttrStrSet(ZANT_PROXY_SETTING* s, int attr, const char* value) {
  return zantproxy::SetSettingText(s, attr, value);
}

ZP_EXPORT const char* ZANTProxySettingAttrStrGet(const ZANT_PROXY_SETTING* s, int attr) {
  return zantproxy::GetSettingText(s, attr);
}

ZP_EXPORT int ZANTProxySettingAttrBoolSet(ZANT_PROXY_SETTING* s, int attr, int value) {
  return zantproxy::SetSettingSwitch(s, attr, value);
}

ZP_EXPORT int ZANTProxySettingAttrBoolGet(const ZANT_PROXY_SETTING* s, int attr, int* value) {
  return zantproxy::GetSettingSwitch(s, attr, value);
}

ZP_EXPORT int ZANTProxyGetAddr(int type, char* buf, int size) {
  return Guard(-1, [&] { return zantproxy::GetProxyAddr(Env::Default(), type, buf, size); });
}

ZP_EXPORT int ZANTProxyGetAuth(char* buf, int size) {
  return Guard(-1, [&] { return zantproxy::GetProxyAuth(Env::Default(), buf, size); });
}
