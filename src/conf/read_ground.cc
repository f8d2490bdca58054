#include "conf/read_ground.h"

#include <linux/capability.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <optional>
#include <vector>

namespace zantproxy::core {
namespace {

constexpr uint64_t kReadCapabilities =
    (uint64_t{1} << CAP_DAC_OVERRIDE) | (uint64_t{1} << CAP_DAC_READ_SEARCH);
constexpr mode_t kAllRead = S_IRUSR | S_IRGRP | S_IROTH;

bool Holds(const gid_t* groups, size_t n, gid_t gid) {
  return std::find(groups, groups + n, gid) != groups + n;
}

// Whether gid is one of the caller's groups; nullopt when it cannot be told.
std::optional<bool> InGroup(Env& env, gid_t gid) noexcept {
  if (env.Getegid() == gid) return true;
  gid_t few[64];
  auto n = env.Getgroups(few, std::size(few));
  if (n.ok()) return Holds(few, *n, gid);
  if (n.error() != EINVAL) return std::nullopt;
  try {
    // More than fit above; they may change between the count and the read.
    for (int attempt = 0; attempt < 3; ++attempt) {
      auto count = env.Getgroups(nullptr, 0);
      if (!count.ok()) return std::nullopt;
      std::vector<gid_t> many(*count + 8);
      auto got = env.Getgroups(many.data(), many.size());
      if (got.ok()) return Holds(many.data(), *got, gid);
      if (got.error() != EINVAL) return std::nullopt;
    }
  } catch (const std::bad_alloc&) {
  }
  return std::nullopt;
}

bool HasReadCapability(Env& env) noexcept {
  auto caps = env.EffectiveCapabilities();
  return caps.ok() && (*caps & kReadCapabilities) != 0;
}

}  // namespace

// The classes in the kernel's order: the owner is judged by the owner's
// bits alone, a member of the group by the group's, and only then others.
ReadGround GroundOf(Env& env, uid_t uid, gid_t gid, mode_t mode, bool access_acl) noexcept {
  if ((mode & kAllRead) == kAllRead && !access_acl) return ReadGround::kAnyone;
  ReadGround by_bits;
  bool readable;
  if (env.Geteuid() == uid) {
    by_bits = ReadGround::kOwner;
    readable = (mode & S_IRUSR) != 0;
  } else if (access_acl) {
    by_bits = ReadGround::kNone;
    readable = false;
  } else {
    std::optional<bool> member = InGroup(env, gid);
    if (!member) return ReadGround::kNone;
    by_bits = *member ? ReadGround::kGroup : ReadGround::kOthers;
    readable = (mode & (*member ? S_IRGRP : S_IROTH)) != 0;
  }
  if (readable) return by_bits;
  return HasReadCapability(env) ? ReadGround::kCapability : ReadGround::kNone;
}

bool StillHolds(Env& env, ReadGround ground, uid_t reader, uid_t uid, gid_t gid,
                mode_t mode) noexcept {
  // A caller that became the owner is judged by the owner's bits.
  auto not_turned_owner = [&] { return (mode & S_IRUSR) != 0 || env.Geteuid() != uid; };
  switch (ground) {
    case ReadGround::kAnyone:
      return true;
    case ReadGround::kOwner:
      return env.Geteuid() == uid;
    case ReadGround::kGroup:
      return not_turned_owner() && InGroup(env, gid) == true;
    case ReadGround::kOthers:
      return not_turned_owner() && ((mode & S_IRGRP) != 0 || InGroup(env, gid) == false);
    case ReadGround::kCapability:
      // Another euid may mean another user namespace, where the
      // capability no longer reaches the file.
      return env.Geteuid() == reader && HasReadCapability(env);
    case ReadGround::kNone:
      break;
  }
  return false;
}

}  // namespace zantproxy::core
