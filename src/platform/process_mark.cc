#include "platform/process_mark.h"

#include <new>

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
  auto page = env_.MapPages(kPage);
  if (!page.ok()) return;
  if (!env_.WipeOnFork(*page, kPage).ok()) {
    (void)env_.UnmapPages(*page, kPage);
    return;
  }
  page_ = new (*page) std::atomic<unsigned>(kMarked);
}

bool ProcessMark::Forked() const noexcept {
  if (page_ != nullptr) return page_->load(std::memory_order_relaxed) != kMarked;
  return env_.Getpid() != pid_;
}

}  // namespace zantproxy::core
