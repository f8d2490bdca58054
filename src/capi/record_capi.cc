/*
 * Lets C callers create, read, change and free info and setting records, and fetch the proxy's
 * address and authentication text. The records themselves are handled by the c_records functions;
 * the code here adds the errno that those results lack. Info records and addresses draw on the
 * process-wide KeptAnswers, whereas setting records and the authentication text are obtained
 * through Env::Default().
 */
#include <cerrno>

#include "answer/kept_answers.h"
#include "capi/c_records.h"
#include "capi/shim.h"
#include "record/client_strings.h"
#include "zantproxy.h"

using zantproxy::capi::Guard;
using zantproxy::capi::MinusOne;
using zantproxy::capi::RegistersWipedOnReturn;
using zantproxy::core::Env;
using zantproxy::core::KeptAnswers;
using zantproxy::core::Status;

namespace {

// The 0 of an attribute call, or -1 with EINVAL: its only failure is a
// wrong argument.
int ZeroOrEinval(int result) { return result == 0 ? 0 : MinusOne(EINVAL); }

// A getter's text; NULL with EINVAL for a wrong argument, ENOMEM for a
// text that could not be copied when it was set.
const char* TextOrErrno(const char* text, bool arguments_ok) {
  // errno is touched only when there is no text, so a successful get leaves an earlier value in
  // place.
  if (text == nullptr) errno = arguments_ok ? ENOMEM : EINVAL;
  return text;
}

template <class R>
R* RecordOrEnomem(R* record) {
  if (record == nullptr) errno = ENOMEM;
  return record;
}

bool IsAttr(int attr) { return attr == 0 || attr == 1; }

}  // namespace

ZP_EXPORT ZANT_PROXY_INFO* ZANTProxyInfoInit(int type) {
  // Checked before the kept state is asked for, so a wrong type costs no reading and no
  // allocation.
  if (type != ZANT_PROXY_TYPE_HTTP && type != ZANT_PROXY_TYPE_HTTPS) {
    errno = EINVAL;
    return nullptr;
  }
  KeptAnswers& kept = KeptAnswers::Process();
  // Both config and seen are taken from this one State() call, so the record is not built from two
  // different moments.
  zantproxy::core::KeptState state = kept.State();
  return RecordOrEnomem(zantproxy::capi::NewInfoRecord(kept.env(), type, state.config, state.seen));
}

ZP_EXPORT int ZANTProxyInfoFree(ZANT_PROXY_INFO* info) {
  return zantproxy::capi::FreeInfoRecord(info);
}

ZP_EXPORT int ZANTProxyInfoAttrSet(ZANT_PROXY_INFO* info, int attr, const char* value) {
  return ZeroOrEinval(zantproxy::capi::SetInfoAttr(info, attr, value));
}

ZP_EXPORT const char* ZANTProxyInfoAttrGet(const ZANT_PROXY_INFO* info, int attr) {
  // The getter returns null for either failure, so the arguments are judged again here: attr 2
  // gives EINVAL, while attr 1 on a record whose text is null gives ENOMEM.
  return TextOrErrno(zantproxy::capi::GetInfoAttr(info, attr), info != nullptr && IsAttr(attr));
}

ZP_EXPORT ZANT_PROXY_SETTING* ZANTProxySettingInit(void) {
  const RegistersWipedOnReturn wiped;
  return RecordOrEnomem(zantproxy::capi::NewSettingRecord(Env::Default()));
}

ZP_EXPORT int ZANTProxySettingFree(ZANT_PROXY_SETTING* s) {
  const RegistersWipedOnReturn wiped;
  return zantproxy::capi::FreeSettingRecord(s);
}

ZP_EXPORT int ZANTProxySettingAttrStrSet(ZANT_PROXY_SETTING* s, int attr, const char* value) {
  const RegistersWipedOnReturn wiped;
  return ZeroOrEinval(zantproxy::capi::SetSettingText(s, attr, value));
}

ZP_EXPORT const char* ZANTProxySettingAttrStrGet(const ZANT_PROXY_SETTING* s, int attr) {
  return TextOrErrno(zantproxy::capi::GetSettingText(s, attr), s != nullptr && IsAttr(attr));
}

ZP_EXPORT int ZANTProxySettingAttrBoolSet(ZANT_PROXY_SETTING* s, int attr, int value) {
  // Any nonzero result becomes -1 with EINVAL, so the core's own value does not reach the caller.
  return ZeroOrEinval(zantproxy::capi::SetSettingSwitch(s, attr, value));
}

ZP_EXPORT int ZANTProxySettingAttrBoolGet(const ZANT_PROXY_SETTING* s, int attr, int* value) {
  return ZeroOrEinval(zantproxy::capi::GetSettingSwitch(s, attr, value));
}

ZP_EXPORT int ZANTProxyGetAddr(int type, char* buf, int size) {
  return Guard(-1, [&] {
    Status error;
    int rc = KeptAnswers::Process().GetAddr(zantproxy::capi::ToProxyType(type), buf, size, &error);
    // Zero and positive results pass through unchanged; EIO stands for a negative one that came
    // with no recorded error.
    return rc >= 0 ? rc : MinusOne(error.ok() ? EIO : error.error());
  });
}

ZP_EXPORT int ZANTProxyGetAuth(char* buf, int size) {
  // Declared outside the Guard, so the wipe comes after the body has ended and Guard has returned,
  // on the exception path as well.
  const RegistersWipedOnReturn wiped;
  return Guard(-1, [&] {
    Status error;
    int rc = zantproxy::core::GetProxyAuth(Env::Default(), buf, size, &error);
    return rc >= 0 ? rc : MinusOne(error.ok() ? EIO : error.error());
  });
}
