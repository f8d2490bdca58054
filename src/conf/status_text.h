#pragma once

namespace zantproxy::core {

// The fixed English message of a status code; "Unknown error" outside 0..10.
const char* StatusMessage(int code) noexcept;

}  // namespace zantproxy::core
