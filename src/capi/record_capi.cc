#include "answer/kept_answers.h"
#include "capi/shim.h"
#include "record/c_records.h"
#include "record/client_strings.h"
#include "zantproxy.h"

using zantproxy::capi::Guard;
using zantproxy::capi::RegistersWipedOnReturn;
using zantproxy::core::Env;
using zantproxy::core::KeptAnswers;

ZP_EXPORT ZANT_PROXY_INFO* ZANTProxyInfoInit(int type) {
  return zantproxy::core::NewInfoRecord(Env::Default(), type, KeptAnswers::Process().Config());
}

ZP_EXPORT int ZANTProxyInfoFree(ZANT_PROXY_INFO* info) {
  return zantproxy::core::FreeInfoRecord(info);
}

ZP_EXPORT int ZANTProxyInfoAttrSet(ZANT_PROXY_INFO* info, int attr, const char* value) {
  return zantproxy::core::SetInfoAttr(info, attr, value);
}

ZP_EXPORT const char* ZANTProxyInfoAttrGet(const ZANT_PROXY_INFO* info, int attr) {
  return zantproxy::core::GetInfoAttr(info, attr);
}

ZP_EXPORT ZANT_PROXY_SETTING* ZANTProxySettingInit(void) {
  const RegistersWipedOnReturn wiped;
  return zantproxy::core::NewSettingRecord(Env::Default());
}

ZP_EXPORT int ZANTProxySettingFree(ZANT_PROXY_SETTING* s) {
  const RegistersWipedOnReturn wiped;
  return zantproxy::core::FreeSettingRecord(s);
}

ZP_EXPORT int ZANTProxySettingAttrStrSet(ZANT_PROXY_SETTING* s, int attr, const char* value) {
  const RegistersWipedOnReturn wiped;
  return zantproxy::core::SetSettingText(s, attr, value);
}

ZP_EXPORT const char* ZANTProxySettingAttrStrGet(const ZANT_PROXY_SETTING* s, int attr) {
  return zantproxy::core::GetSettingText(s, attr);
}

ZP_EXPORT int ZANTProxySettingAttrBoolSet(ZANT_PROXY_SETTING* s, int attr, int value) {
  return zantproxy::core::SetSettingSwitch(s, attr, value);
}

ZP_EXPORT int ZANTProxySettingAttrBoolGet(const ZANT_PROXY_SETTING* s, int attr, int* value) {
  return zantproxy::core::GetSettingSwitch(s, attr, value);
}

ZP_EXPORT int ZANTProxyGetAddr(int type, char* buf, int size) {
  return Guard(-1, [&] { return KeptAnswers::Process().GetAddr(type, buf, size); });
}

ZP_EXPORT int ZANTProxyGetAuth(char* buf, int size) {
  const RegistersWipedOnReturn wiped;
  return Guard(-1, [&] { return zantproxy::core::GetProxyAuth(Env::Default(), buf, size); });
}
