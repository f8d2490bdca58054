// Allocation-failure injection for a test binary that links alloc_fault.cc:
// it replaces malloc and friends, counts the allocations of a scenario and
// can make the n-th one fail. Not for sanitizer builds, whose runtimes own
// malloc.
#pragma once

#include <cstddef>
#include <functional>

namespace zantproxy::alloc_fault {

// Allocations made and not yet freed since the counters were reset.
struct Counts {
  size_t allocations = 0;
  long outstanding = 0;
  // Blocks freed while they still held the secret given to Run.
  size_t freed_with_secret = 0;
};

// Runs scenario with the n-th allocation (1-based) failing; n = 0 fails
// none. Returns what the scenario allocated. With a secret, every block the
// scenario frees is searched for it first.
Counts Run(size_t fail_at, const std::function<void()>& scenario, const char* secret = nullptr);

// Whether the n-th allocation was reached in the last Run, and so failed.
bool FailedLastRun();

// Runs scenario with no allocation failing, then once per allocation that
// run made with that one failing, and expects no failing run to leak. The
// scenario is told which kind of run it is: exact (none failed) or not;
// setup, when given, runs before each run, outside the count. Returns how
// many allocations the exact run made. For GoogleTest tests.
size_t Sweep(const std::function<void(bool exact)>& scenario,
             const std::function<void()>& setup = nullptr);

}  // namespace zantproxy::alloc_fault
