// A holder whose object is never destroyed: for what an exit handler, a
// destructor of the caller's or a thread still running at exit may use
// after static destruction has begun.
#pragma once

#include <new>
#include <utility>

namespace zantproxy::core {

template <class T>
class NoDestructor {
 public:
  template <class... Args>
  explicit NoDestructor(Args&&... args) {
    ::new (storage_) T(std::forward<Args>(args)...);
  }
  NoDestructor(const NoDestructor&) = delete;
  NoDestructor& operator=(const NoDestructor&) = delete;
  // Trivial, so no exit handler is registered for it.
  ~NoDestructor() = default;

  T& get() { return *std::launder(reinterpret_cast<T*>(storage_)); }

 private:
  alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace zantproxy::core
