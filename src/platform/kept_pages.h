// Pages for what the library keeps between calls. A core dump of the
// caller leaves them out, and a forked child, which has no use for its
// parent's state, finds them zero-filled where the kernel can do that.
#pragma once

#include <cstddef>

#include "platform/env.h"
#include "platform/result.h"

namespace zantproxy::core {

struct KeptPages {
  void* address = nullptr;
  // Whether a forked child will read them as zeros.
  bool wiped_on_fork = false;
};

// size is rounded up to whole pages, as MapPages does. Kernels without
// either advice (EINVAL) still give the pages; so does any other refusal
// of one, which only costs what the advice would have saved.
Result<KeptPages> MapKeptPages(Env& env, size_t size, bool wipe_on_fork = true) noexcept;

}  // namespace zantproxy::core
