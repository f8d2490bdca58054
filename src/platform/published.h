// A Publication of one head and the items that follow it, as types: what
// a writer lays out is what a reader gets back, with no copying or casting
// at either end.
#pragma once

#include <cstddef>
#include <new>
#include <span>
#include <type_traits>
#include <utility>

#include "platform/publication.h"

namespace zantproxy::core {

template <class Head, class Item>
class Published {
  static_assert(std::is_trivially_copyable_v<Head> && std::is_trivially_copyable_v<Item>);
  static_assert(std::is_trivially_destructible_v<Head> && std::is_trivially_destructible_v<Item>);
  // Blobs start on a page; the items start past the head at their own
  // alignment.
  static constexpr size_t kItemsAt =
      (sizeof(Head) + alignof(Item) - 1) / alignof(Item) * alignof(Item);

 public:
  explicit Published(Env& env) noexcept : p_(env) {}

  class Ref {
   public:
    Ref() = default;
    explicit operator bool() const { return static_cast<bool>(ref_); }
    const Head& head() const { return *std::launder(reinterpret_cast<const Head*>(Base())); }
    std::span<const Item> items() const {
      const size_t count = (ref_.bytes().size() - kItemsAt) / sizeof(Item);
      return {std::launder(reinterpret_cast<const Item*>(Base() + kItemsAt)), count};
    }
    bool writer_in() const { return ref_.writer_in(); }
    bool Unchanged() const noexcept { return ref_.Unchanged(); }

   private:
    friend class Published;
    explicit Ref(Publication::Ref ref) : ref_(std::move(ref)) {}
    const std::byte* Base() const { return ref_.bytes().data(); }
    Publication::Ref ref_;
  };

  Ref Acquire() noexcept { return Ref(p_.Acquire()); }

  class Writer {
   public:
    explicit operator bool() const { return static_cast<bool>(w_); }
    // A head and room for count items, which no reader sees until Publish;
    // false when no room can be had. The head is value-initialised, the
    // items are not.
    bool Prepare(size_t count) noexcept {
      std::byte* blob = w_.Prepare(kItemsAt + count * sizeof(Item));
      if (blob == nullptr) return false;
      head_ = ::new (blob) Head();
      items_ = {::new (blob + kItemsAt) Item[count], count};
      return true;
    }
    Head& head() { return *head_; }
    std::span<Item> items() { return items_; }
    void Publish() noexcept { w_.Publish(); }
    void Withdraw() noexcept { w_.Withdraw(); }

   private:
    friend class Published;
    explicit Writer(Publication::Writer w) : w_(std::move(w)) {}
    Publication::Writer w_;
    Head* head_ = nullptr;
    std::span<Item> items_;
  };
  Writer TryWrite() noexcept { return Writer(p_.TryWrite()); }
  Writer TryWrite(const Ref& seen) noexcept { return Writer(p_.TryWrite(seen.ref_)); }

  void Abandon() noexcept { p_.Abandon(); }

 private:
  Publication p_;
};

}  // namespace zantproxy::core
