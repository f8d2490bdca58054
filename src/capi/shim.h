// Helpers for the exported functions: every one is a thin shim that checks
// its arguments, calls the core and turns any failure into its C result.
#pragma once

#include <utility>

#define ZP_EXPORT extern "C" __attribute__((visibility("default")))

namespace zantproxy::capi {

// Runs body; an exception (only std::bad_alloc is expected) gives on_error,
// so that none crosses the C boundary.
template <class R, class Body>
R Guard(R on_error, Body&& body) noexcept {
  try {
    return std::forward<Body>(body)();
  } catch (...) {
    return on_error;
  }
}

}  // namespace zantproxy::capi
