// Helpers for the exported functions: every one is a thin shim that checks
// its arguments, calls the core and turns any failure into its C result.
//
// The core speaks Status and Result; the C codes (ZANT_PROXY_ERR_*, the
// 0/-1 of a save, ConfFileCopy's 256) are made here and nowhere else. The
// core lets std::bad_alloc rise to the Guard of the shim, which gives the
// call's result for it. The core catches it only where a partial result or
// a fallback is part of the contract (a file read so far, a record with its
// defaults, the master read when no copy can be made, the copy that must
// follow a replaced master), and says so where it does.
#pragma once

#include <cerrno>
#include <type_traits>
#include <utility>

#include "conf/status_text.h"
#include "platform/result.h"
#include "platform/wiped_registers.h"
#include "zantproxy.h"

#define ZP_EXPORT extern "C" __attribute__((visibility("default")))

namespace zantproxy::capi {

// Runs body; an exception (only std::bad_alloc is expected) gives on_error,
// so that none crosses the C boundary.
template <class R, class Body>
R Guard(R on_error, Body&& body) noexcept {
  try {
    return std::forward<Body>(body)();
  } catch (...) {
    errno = ENOMEM;
    return on_error;
  }
}

// Guard for a call whose result under an exception is found out then;
// on_error must not throw.
template <class OnError, class Body>
auto GuardWith(OnError on_error, Body&& body) noexcept -> std::invoke_result_t<OnError> {
  try {
    return std::forward<Body>(body)();
  } catch (...) {
    errno = ENOMEM;
    return on_error();
  }
}

// For a call that moves a secret: the registers it leaves are wiped as it
// returns. Declared first in the shim, so that it goes last, once every
// copy has gone and the result is made.
class RegistersWipedOnReturn {
 public:
  RegistersWipedOnReturn() = default;
  RegistersWipedOnReturn(const RegistersWipedOnReturn&) = delete;
  RegistersWipedOnReturn& operator=(const RegistersWipedOnReturn&) = delete;
  ~RegistersWipedOnReturn() { core::WipeRegisters(); }
};

// -1 with errno set to err.
inline int MinusOne(int err) {
  errno = err;
  return -1;
}

// The 0 or -1 of most calls, errno set to the cause of a failure.
inline int ZeroOrMinusOne(core::Status status) {
  return status.ok() ? 0 : MinusOne(status.error());
}

// The ZANT_PROXY_ERR_* code of a failure, and back.
inline constexpr std::pair<core::Failure, int> kFailureCodes[] = {
    {core::Failure::kNone, ZANT_PROXY_ERR_NONE},
    {core::Failure::kParameters, ZANT_PROXY_ERR_PARAM},
    {core::Failure::kNoSpace, ZANT_PROXY_ERR_NO_SPACE},
    {core::Failure::kAllocation, ZANT_PROXY_ERR_ALLOC},
    {core::Failure::kPathNotFound, ZANT_PROXY_ERR_PATH_NOT_FOUND},
    {core::Failure::kFileNotFound, ZANT_PROXY_ERR_FILE_NOT_FOUND},
    {core::Failure::kFileExists, ZANT_PROXY_ERR_FILE_EXISTS},
    {core::Failure::kOpen, ZANT_PROXY_ERR_OPEN},
    {core::Failure::kRead, ZANT_PROXY_ERR_READ},
    {core::Failure::kWrite, ZANT_PROXY_ERR_WRITE},
    {core::Failure::kCreate, ZANT_PROXY_ERR_CREATE},
};

constexpr int CodeOf(core::Failure failure) {
  for (const auto& [f, code] : kFailureCodes) {
    if (f == failure) return code;
  }
  return ZANT_PROXY_ERR_PARAM;  // kUnknown: the core never fails with it
}

constexpr core::Failure FailureOfCode(int code) {
  for (const auto& [failure, c] : kFailureCodes) {
    if (c == code) return failure;
  }
  return core::Failure::kUnknown;
}

}  // namespace zantproxy::capi
