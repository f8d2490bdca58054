/*
 * Replaces the C allocation functions so that a test can make one chosen allocation fail and count
 * blocks left over or freed with a secret still in them. Run resets the thread's state, arms it
 * around the scenario and returns the counts; while unarmed, the replacements pass straight
 * through to glibc. Sweep runs the scenario once without a failure to learn how many allocations
 * it makes, then once for each of them with that one failing.
 */
#include "alloc_fault.h"

#include <malloc.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

extern "C" {
// glibc's own entry points: calling malloc or free from the replacements below would recurse.
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
void* __libc_memalign(size_t, size_t);
}

namespace {

// One scenario at a time, on the thread that runs it.
thread_local bool t_armed = false;
thread_local size_t t_countdown = 0;
thread_local bool t_failed = false;
thread_local zantproxy::alloc_fault::Counts t_counts;
thread_local const char* t_secret = nullptr;
thread_local size_t t_secret_len = 0;

bool ShouldFail() {
  if (!t_armed) return false;
  ++t_counts.allocations;
  // Zero means no failure. Starting from 3, the third allocation brings it to 0 and fails; it then
  // stays 0, so later ones succeed.
  if (t_countdown != 0 && --t_countdown == 0) {
    t_failed = true;
    return true;
  }
  return false;
}

void Note(void* p) {
  if (t_armed && p != nullptr) ++t_counts.outstanding;
}

}  // namespace

extern "C" {

void* malloc(size_t n) {
  if (ShouldFail()) return nullptr;
  void* p = __libc_malloc(n);
  Note(p);
  return p;
}

void* calloc(size_t a, size_t b) {
  if (ShouldFail()) return nullptr;
  void* p = __libc_calloc(a, b);
  Note(p);
  return p;
}

void* realloc(void* old, size_t n) {
  if (ShouldFail()) return nullptr;
  void* p = __libc_realloc(old, n);
  if (old == nullptr) Note(p);
  return p;
}

void free(void* p) {
  if (t_armed && p != nullptr) {
    --t_counts.outstanding;
    // Searched before the release, while the block may still be read, and over its usable size,
    // which can exceed what was requested.
    if (t_secret != nullptr && memmem(p, malloc_usable_size(p), t_secret, t_secret_len) != nullptr)
      ++t_counts.freed_with_secret;
  }
  __libc_free(p);
}

void* memalign(size_t align, size_t n) {
  if (ShouldFail()) return nullptr;
  void* p = __libc_memalign(align, n);
  Note(p);
  return p;
}

void* aligned_alloc(size_t align, size_t n) { return memalign(align, n); }

int posix_memalign(void** out, size_t align, size_t n) {
  void* p = memalign(align, n);
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}

}  // extern "C"

namespace zantproxy::alloc_fault {

Counts Run(size_t fail_at, const std::function<void()>& scenario, const char* secret) {
  t_counts = {};
  t_secret = secret;
  t_secret_len = secret != nullptr ? std::strlen(secret) : 0;
  t_failed = false;
  t_countdown = fail_at;
  t_armed = true;
  scenario();
  t_armed = false;
  return t_counts;
}

bool FailedLastRun() { return t_failed; }

size_t Sweep(const std::function<void(bool exact)>& scenario, const std::function<void()>& setup) {
  if (setup) setup();
  auto full = Run(0, [&] { scenario(true); });
  for (size_t i = 1; i <= full.allocations; ++i) {
    SCOPED_TRACE("allocation " + std::to_string(i) + " of " + std::to_string(full.allocations));
    if (setup) setup();
    auto counts = Run(i, [&] { scenario(false); });
    // Below zero is allowed: a scenario may free blocks that were allocated before arming, for
    // example by setup.
    EXPECT_LE(counts.outstanding, 0) << "leaked";
  }
  return full.allocations;
}

}  // namespace zantproxy::alloc_fault
