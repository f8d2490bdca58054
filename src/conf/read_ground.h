// What the caller's right to read a file rests on, so that a text read from
// it is used only while that right still holds: the class of the mode bits
// the kernel judged the caller by, or a capability that let it read past
// them. Only that ground is asked again, with the calls it needs: a group
// dropped (setgroups, setegid), another uid or a capability given up
// (capset) is seen at the next use. The ids asked are the effective ones,
// not the file system ids that setfsuid and setfsgid may set apart: asking
// for those takes that very call, which hardened services' seccomp filters
// answer by killing the process.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "platform/env.h"

namespace zantproxy::core {

enum class ReadGround : uint8_t {
  kNone,        // not to be told from the mode bits (an ACL, say): never kept
  kAnyone,      // every class may read: no caller is judged otherwise
  kOwner,       // the caller's euid owns it
  kGroup,       // its group is the caller's egid or a supplementary group
  kOthers,      // neither, and others may read
  kCapability,  // CAP_DAC_OVERRIDE or CAP_DAC_READ_SEARCH, past the bits
};

// The ground on which the caller can read, now, a file of that owner, group
// and mode, and with an access ACL or none. An ACL may refuse a named user
// or group whatever the bits show (they show its mask); the owner is judged
// by the owner's bits all the same, and the capabilities reach past it.
ReadGround GroundOf(Env& env, uid_t uid, gid_t gid, mode_t mode, bool access_acl) noexcept;

// Whether the caller can still read such a file on ground; reader is the
// euid the ground was found with. Anything that cannot be asked counts as
// lost.
bool StillHolds(Env& env, ReadGround ground, uid_t reader, uid_t uid, gid_t gid,
                mode_t mode) noexcept;

}  // namespace zantproxy::core
