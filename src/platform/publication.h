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
//
// The writer's guard is a sequence, odd while a writer is at work: a
// reader that found it even and finds it unchanged later knows that no
// writer came in meanwhile (a watch that drains its news before it writes
// needs to know that).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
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

  // A reader's hold on one blob, which stays as it was while held, and the
  // writers' sequence as the reader found it.
  class Ref {
   public:
    Ref() = default;
    Ref(Ref&& other) noexcept
        : owner_(other.owner_),
          slot_(std::exchange(other.slot_, nullptr)),
          stripe_(other.stripe_),
          seq_(other.seq_) {}
    Ref& operator=(Ref&& other) noexcept {
      if (this != &other) {
        Release();
        owner_ = other.owner_;
        slot_ = std::exchange(other.slot_, nullptr);
        stripe_ = other.stripe_;
        seq_ = other.seq_;
      }
      return *this;
    }
    ~Ref() { Release(); }

    explicit operator bool() const { return slot_ != nullptr; }
    std::span<const std::byte> bytes() const { return {slot_->data, slot_->size}; }
    // Whether a writer was at work when this was taken: what it prepares
    // may supersede the blob.
    bool writer_in() const { return (seq_ & 1) != 0; }
    // Whether no writer has come in since this was taken.
    bool Unchanged() const noexcept {
      return owner_ != nullptr && owner_->seq_.load(std::memory_order_seq_cst) == seq_;
    }

   private:
    friend class Publication;
    Ref(const Publication* owner, Slot* slot, size_t stripe, uint32_t seq)
        : owner_(owner), slot_(slot), stripe_(stripe), seq_(seq) {}
    void Release() {
      if (slot_ != nullptr) slot_->Count(stripe_).fetch_sub(1, std::memory_order_release);
      slot_ = nullptr;
    }
    const Publication* owner_ = nullptr;
    Slot* slot_ = nullptr;
    size_t stripe_ = 0;
    uint32_t seq_ = 0;
  };

  // The current blob; empty when there is none (or, rarely, when writers
  // keep replacing it faster than it can be taken).
  Ref Acquire() noexcept;

  // The writer's side: one thread at a time holds it, for as long as the
  // Writer lives.
  class Writer {
   public:
    Writer(Writer&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    Writer& operator=(Writer&&) = delete;
    ~Writer() {
      if (p_ != nullptr) p_->EndWrite();
    }
    // Whether this thread got it.
    explicit operator bool() const { return p_ != nullptr; }
    // Room for size bytes that no reader can see; null when no room can be
    // had (no pages, or every spare slot still held).
    std::byte* Prepare(size_t size) noexcept { return p_->Prepare(size); }
    // The prepared blob becomes current. Blobs nobody holds any more are
    // wiped.
    void Publish() noexcept { p_->Publish(); }
    // Nothing is current any more.
    void Withdraw() noexcept { p_->Withdraw(); }

   private:
    friend class Publication;
    explicit Writer(Publication* p) : p_(p) {}
    Publication* p_;
  };
  // Empty when another thread is writing.
  Writer TryWrite() noexcept;
  // Empty as well when a writer has come in since seen was taken, so that
  // one change is not worked on twice.
  Writer TryWrite(const Ref& seen) noexcept;

  // For a forked child that leaves this publication behind: nothing is
  // current, and what no reader holds is wiped, whatever writer the parent
  // had at work. Nothing may use it afterwards.
  void Abandon() noexcept { Withdraw(); }

 private:
  static constexpr size_t kSlots = 8;

  void WipeUnused(const Slot* keep) noexcept;
  Writer BeginWrite(uint32_t from) noexcept;
  void EndWrite() noexcept { seq_.fetch_add(1, std::memory_order_seq_cst); }
  std::byte* Prepare(size_t size) noexcept;
  void Publish() noexcept;
  void Withdraw() noexcept;

  Env& env_;
  // Odd while a writer is at work.
  std::atomic<uint32_t> seq_{0};
  std::atomic<Slot*> current_{nullptr};
  Slot slots_[kSlots];
  // Writer only.
  size_t used_ = 0;
  Slot* prepared_ = nullptr;
};

}  // namespace zantproxy::core
