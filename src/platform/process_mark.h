// Tells the process that made some state from a child forked off it, which
// shares that state's memory image and descriptors but must not share its
// use of them.
#pragma once

#include <sys/types.h>

#include <atomic>

#include "platform/env.h"

namespace zantproxy::core {

class ProcessMark {
 public:
  explicit ProcessMark(Env& env) noexcept : env_(env) {}
  ~ProcessMark();
  ProcessMark(const ProcessMark&) = delete;
  ProcessMark& operator=(const ProcessMark&) = delete;

  // Marks the calling process, before the mark is shared with other
  // threads. A page that the kernel wipes in a child costs nothing to
  // check; where there is none, the pid is remembered and asked again.
  void Set() noexcept;

  // Whether the caller runs in another process than the one that set the
  // mark: a child forked after Set. Thread-safe.
  bool Forked() const noexcept;

 private:
  Env& env_;
  std::atomic<unsigned>* page_ = nullptr;
  pid_t pid_ = 0;
};

}  // namespace zantproxy::core
