/*
 * Detects a fork by a marked page that reads as zero in the child, or else by a changed pid.
 */
#include "platform/process_mark.h"

#include <new>

#include "platform/kept_pages.h"

namespace zantproxy::core {
namespace {

constexpr size_t kPage = 4096;
constexpr unsigned kMarked = 0x6b657074;

}  // namespace

ProcessMark::~ProcessMark() {
  if (page_ != nullptr) (void)env_.UnmapPages(page_, kPage);
}

void ProcessMark::Set() noexcept {
  pid_ = env_.Getpid();
  auto page = MapKeptPages(env_, kPage);
  if (!page.ok()) return;
  // An unwiped page would look marked in the child too, so Forked compares pids instead.
  if (!page->wiped_on_fork) {
    (void)env_.UnmapPages(page->address, kPage);
    return;
  }
  page_ = new (page->address) std::atomic<unsigned>(kMarked);
}

bool ProcessMark::Forked() const noexcept {
  if (page_ != nullptr) return page_->load(std::memory_order_relaxed) != kMarked;
  return env_.Getpid() != pid_;
}

}  // namespace zantproxy::core
