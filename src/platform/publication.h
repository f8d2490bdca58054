// Immutable byte blobs that one writer at a time publishes and any number of
// readers take without a lock.
//
// A reader announces itself on the blob it found current and then checks
// that it still is; a writer reuses only a blob that is not current and that
// no reader has announced itself on. Both sides use sequentially consistent
// operations, so one of them always sees the other. Each blob counts its
// readers on several cache lines, one per group of threads, so that threads
// deciding at once do not all write the same line. Nothing lives on the
// heap: each slot's blob is in kept pages of its own (platform/kept_pages.h),
// grown when a larger one comes. The slots are never freed while the
// publication lives, because a slow reader may still announce itself on a
// blob that stopped being current long ago.
#pragma once

#include <atomic>
#include <cstddef>
#include <span>
#include <utility>

#include "platform/env.h"

namespace zantproxy::core {

class Publication {
  static constexpr size_t kStripes = 8;
  // Plain ints used through std::atomic_ref, so that a slot nobody has
  // used yet is never written: in fresh pages it costs nothing.
  struct alignas(64) Readers {
    int count;
  };
  // Left uninitialised until the writer first takes it.
  struct Slot {
    Readers readers[kStripes];
    std::byte* data;  // null until the first blob
    size_t capacity;
    size_t size;
    bool Unread() noexcept;
    std::atomic_ref<int> Count(size_t stripe) noexcept {
      return std::atomic_ref<int>(readers[stripe].count);
    }
  };

 public:
  explicit Publication(Env& env) noexcept : env_(env) {}
  // Only when no reader can be inside. Every blob is wiped before its
  // pages go back.
  ~Publication();
  Publication(const Publication&) = delete;
  Publication& operator=(const Publication&) = delete;

  // A reader's hold on one blob, which stays as it was while held.
  class Ref {
   public:
    Ref() = default;
    Ref(Ref&& other) noexcept
        : slot_(std::exchange(other.slot_, nullptr)), stripe_(other.stripe_) {}
    Ref& operator=(Ref&& other) noexcept {
      if (this != &other) {
        Release();
        slot_ = std::exchange(other.slot_, nullptr);
        stripe_ = other.stripe_;
      }
      return *this;
    }
    ~Ref() { Release(); }

    explicit operator bool() const { return slot_ != nullptr; }
    std::span<const std::byte> bytes() const { return {slot_->data, slot_->size}; }

   private:
    friend class Publication;
    Ref(Slot* slot, size_t stripe) : slot_(slot), stripe_(stripe) {}
    void Release() {
      if (slot_ != nullptr) slot_->Count(stripe_).fetch_sub(1, std::memory_order_release);
      slot_ = nullptr;
    }
    Slot* slot_ = nullptr;
    size_t stripe_ = 0;
  };

  // The current blob; empty when there is none (or, rarely, when writers
  // keep replacing it faster than it can be taken).
  Ref Acquire() noexcept;

  // The writer's side. The caller makes sure that one thread at a time is
  // here, and that each Prepare is followed by a Publish before the next.
  //
  // Room for size bytes that no reader can see; null when no room can be
  // had (no pages, or every spare slot still held).
  std::byte* Prepare(size_t size) noexcept;
  // The prepared blob becomes current. Blobs nobody holds any more are
  // wiped.
  void Publish() noexcept;
  // Nothing is current any more.
  void Withdraw() noexcept;

 private:
  static constexpr size_t kSlots = 8;

  void WipeUnused(const Slot* keep) noexcept;

  Env& env_;
  std::atomic<Slot*> current_{nullptr};
  Slot slots_[kSlots];
  // Writer only.
  size_t used_ = 0;
  Slot* prepared_ = nullptr;
};

}  // namespace zantproxy::core
