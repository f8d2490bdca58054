#include "platform/publication.h"

#include <string.h>

#include <algorithm>

#include "platform/kept_pages.h"

namespace zantproxy::core {
namespace {

constexpr size_t kGrain = 4096;

size_t RoundUp(size_t size) { return (size + kGrain - 1) / kGrain * kGrain; }

// Each thread's line of the reader counts, given out in turn.
std::atomic<unsigned> g_next_stripe{0};
thread_local unsigned t_stripe = ~0u;

size_t MyStripe(size_t stripes) {
  if (t_stripe == ~0u) t_stripe = g_next_stripe.fetch_add(1, std::memory_order_relaxed);
  return t_stripe % stripes;
}

}  // namespace

bool Publication::Slot::Unread() noexcept {
  for (size_t i = 0; i < kStripes; ++i)
    if (Count(i).load(std::memory_order_seq_cst) != 0) return false;
  return true;
}

Publication::~Publication() {
  for (size_t i = 0; i < used_; ++i) {
    Slot& s = slots_[i];
    if (s.data == nullptr) continue;
    explicit_bzero(s.data, s.capacity);
    (void)env_.UnmapPages(s.data, s.capacity);
  }
}

Publication::Ref Publication::Acquire() noexcept {
  const size_t stripe = MyStripe(kStripes);
  const uint32_t seq = seq_.load(std::memory_order_seq_cst);
  for (int attempt = 0; attempt < 8; ++attempt) {
    Slot* s = current_.load(std::memory_order_seq_cst);
    if (s == nullptr) break;
    s->Count(stripe).fetch_add(1, std::memory_order_seq_cst);
    // Still current after the announcement: no writer will touch it now.
    if (current_.load(std::memory_order_seq_cst) == s) return Ref(this, s, stripe, seq);
    s->Count(stripe).fetch_sub(1, std::memory_order_release);
  }
  return Ref(this, nullptr, stripe, seq);
}

Publication::Writer Publication::BeginWrite(uint32_t from) noexcept {
  if ((from & 1) != 0 || !seq_.compare_exchange_strong(from, from + 1, std::memory_order_seq_cst))
    return Writer(nullptr);
  return Writer(this);
}

Publication::Writer Publication::TryWrite() noexcept {
  return BeginWrite(seq_.load(std::memory_order_seq_cst));
}

Publication::Writer Publication::TryWrite(const Ref& seen) noexcept {
  return BeginWrite(seen.seq_);
}

std::byte* Publication::Prepare(size_t size) noexcept {
  prepared_ = nullptr;
  const Slot* current = current_.load(std::memory_order_relaxed);
  Slot* pick = nullptr;
  for (size_t i = 0; i < used_; ++i) {
    Slot& s = slots_[i];
    if (&s == current || !s.Unread()) continue;
    // The first free one, or better one that is already big enough.
    if (pick == nullptr || (pick->capacity < size && s.capacity >= size)) pick = &s;
  }
  if (pick == nullptr) {
    if (used_ == kSlots) return nullptr;
    // Never current yet, so no reader can be looking at it.
    pick = &slots_[used_++];
    for (Readers& r : pick->readers) r.count = 0;
    pick->data = nullptr;
    pick->capacity = 0;
    pick->size = 0;
  }
  if (pick->data == nullptr || pick->capacity < size) {
    size_t capacity = RoundUp(std::max<size_t>(size, 1));
    auto pages = MapKeptPages(env_, capacity);
    if (!pages.ok()) return nullptr;
    if (pick->data != nullptr) {
      explicit_bzero(pick->data, pick->capacity);
      (void)env_.UnmapPages(pick->data, pick->capacity);
    }
    pick->data = static_cast<std::byte*>(pages->address);
    pick->capacity = capacity;
    pick->size = 0;
  }
  // A blob that was held when it was replaced was never wiped: what the new
  // one does not cover would outlive it.
  if (pick->size > size) explicit_bzero(pick->data + size, pick->size - size);
  pick->size = size;
  prepared_ = pick;
  return pick->data;
}

void Publication::Publish() noexcept {
  if (prepared_ == nullptr) return;
  current_.store(prepared_, std::memory_order_seq_cst);
  WipeUnused(prepared_);
  prepared_ = nullptr;
}

void Publication::Withdraw() noexcept {
  current_.store(nullptr, std::memory_order_seq_cst);
  WipeUnused(nullptr);
}

// Once a blob is neither current nor held, no reader can reach its bytes
// again before a writer prepares it anew.
void Publication::WipeUnused(const Slot* keep) noexcept {
  for (size_t i = 0; i < used_; ++i) {
    Slot& s = slots_[i];
    if (&s == keep || s.size == 0 || !s.Unread()) continue;
    explicit_bzero(s.data, s.size);
    s.size = 0;
  }
}

}  // namespace zantproxy::core
