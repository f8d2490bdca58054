/*
 * Maps pages through the Env and applies both kinds of advice to them; only a failed mapping is
 * reported as an error.
 */
#include "platform/kept_pages.h"

namespace zantproxy::core {

Result<KeptPages> MapKeptPages(Env& env, size_t size, bool wipe_on_fork) noexcept {
  auto pages = env.MapPages(size);
  if (!pages.ok()) return pages.status();
  KeptPages kept{.address = *pages};
  (void)env.DontDump(kept.address, size);
  kept.wiped_on_fork = wipe_on_fork && env.WipeOnFork(kept.address, size).ok();
  return kept;
}

}  // namespace zantproxy::core
