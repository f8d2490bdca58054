#pragma once

namespace zantproxy::core {

// What failed, in the fixed words that the log and the C interface's error
// texts give it. The C interface has a number for each.
enum class Failure : unsigned char {
  kNone,
  kParameters,
  kNoSpace,
  kAllocation,
  kPathNotFound,
  kFileNotFound,
  kFileExists,
  kOpen,
  kRead,
  kWrite,
  kCreate,
  kUnknown,  // a number the C interface does not know
};

// The fixed English message of a failure.
const char* FailureMessage(Failure failure) noexcept;

}  // namespace zantproxy::core
