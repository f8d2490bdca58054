// What the times of a file can tell: the kernel stamps changes from a
// coarse clock (a jiffy), and some file systems keep whole seconds only, so
// two changes within one tick of it get the same times.
#pragma once

#include <sys/stat.h>
#include <time.h>

#include <algorithm>

namespace zantproxy::core {

// One tick of a coarse file clock, with room to spare.
inline constexpr long kSettleNanoseconds = 20'000'000;
// Times without a fraction of a second may come from a file system that
// keeps whole seconds (two, for some): the tick is that long.
inline constexpr long long kCoarseSettleNanoseconds = 2'000'000'000LL + kSettleNanoseconds;

constexpr long long Nanoseconds(const timespec& t) {
  return static_cast<long long>(t.tv_sec) * 1'000'000'000LL + t.tv_nsec;
}

// Whether a file of that stat, read from read_at on, changed long enough
// before for any later change to give it other times.
inline bool SettledBeforeRead(const struct stat& st, const timespec& read_at) noexcept {
  const long long changed = std::max(Nanoseconds(st.st_mtim), Nanoseconds(st.st_ctim));
  const bool whole_seconds = st.st_mtim.tv_nsec == 0 && st.st_ctim.tv_nsec == 0;
  return Nanoseconds(read_at) - changed >=
         (whole_seconds ? kCoarseSettleNanoseconds : kSettleNanoseconds);
}

// Whether a file of that stat, read at read_at, may change again with the
// change time it has: it changed less than a tick before. A change time
// ahead of the clock (the clock set back) says nothing of the tick either
// way.
inline bool MayChangeWithinItsTick(const struct stat& st, const timespec& read_at) noexcept {
  const long long since = Nanoseconds(read_at) - Nanoseconds(st.st_ctim);
  return since >= 0 &&
         since < (st.st_ctim.tv_nsec == 0 ? kCoarseSettleNanoseconds : kSettleNanoseconds);
}

// The time one nanosecond before t.
constexpr timespec JustBefore(const timespec& t) {
  return t.tv_nsec > 0 ? timespec{t.tv_sec, t.tv_nsec - 1} : timespec{t.tv_sec - 1, 999'999'999};
}

}  // namespace zantproxy::core
