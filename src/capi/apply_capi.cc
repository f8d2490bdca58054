/*
 * Hands C records to the core's apply functions. Each entry point refuses bad arguments with
 * EINVAL, then runs the core call inside Guard, with -1 as the fallback result, and turns the
 * returned status into 0 or -1. The object named wiped is declared first, so it is destroyed last,
 * after the call has finished with the record's texts.
 */
#include <cerrno>
#include <optional>

#include "capi/c_records.h"
#include "capi/shim.h"
#include "record/proxy_info_apply.h"
#include "record/proxy_setting_apply.h"
#include "zantproxy.h"

using zantproxy::capi::Guard;
using zantproxy::capi::MinusOne;
using zantproxy::capi::RegistersWipedOnReturn;
using zantproxy::capi::ZeroOrMinusOne;
using zantproxy::core::Env;

ZP_EXPORT int ZANTProxyInfoApply(int type, const ZANT_PROXY_INFO* info) {
  const RegistersWipedOnReturn wiped;
  if (info == nullptr) return MinusOne(EINVAL);
  std::optional<zantproxy::core::ProxyType> proxy_type = zantproxy::capi::ToProxyType(type);
  if (!proxy_type) return MinusOne(EINVAL);
  return Guard(-1, [&] {
    return ZeroOrMinusOne(
        zantproxy::core::ApplyProxyInfo(Env::Default(), *proxy_type, info->szHost, info->szPort));
  });
}

ZP_EXPORT int ZANTProxySettingApply(const ZANT_PROXY_SETTING* s) {
  const RegistersWipedOnReturn wiped;
  if (s == nullptr) return MinusOne(EINVAL);
  return Guard(-1, [&] {
    zantproxy::core::ProxySwitches switches;
    // The numbers are passed on as the caller set them, not reduced to 0 or 1.
    switches.proxy_enabled = s->bProxyEnabled;
    switches.adv_enabled = s->bAdvEnabled;
    switches.bypass_enabled = s->bBypassEnabled;
    switches.auth_enabled = s->bAuthEnabled;
    return ZeroOrMinusOne(
        zantproxy::core::ApplyProxySetting(Env::Default(), switches, s->szUser, s->szPassword));
  });
}
