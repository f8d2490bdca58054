// Whether this user can read the master configuration, and what others may.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "conf/paths.h"
#include "wiped_text.h"

namespace zantproxy::tool {

enum class Master { kAbsent, kReadable, kUnreadable };

// Looks at the master itself. The library answers with the defaults when it
// cannot read the configuration, so every subcommand that reads must ask
// first: kUnreadable (a master this user may not read, or one that is no
// regular file, which the library does not read either) has already been
// reported on stderr ("cannot read /etc/proxy.conf: Permission denied", and
// for that one a second line on how a service is let read it).
Master ProbeMaster();

// Whether the cache copy, which the library reads in place of the master,
// holds other bytes than the master: after a change of the master that no
// reader has read since. nullopt when this user cannot tell (either file
// unreadable): no claim is made then. A missing copy differs from nothing,
// since the library makes it anew from the master.
std::optional<bool> CacheDiffers();
// After the library's read, which brings a stale copy up to date: says on
// stderr why the copy still differs (written after the master, so readers
// read it as it is; or not this user's to replace), when it does.
void NoteWhenCacheStillDiffers();

// Whether the library believes the cache copy as this user: a regular file
// with one link, written by nobody but its owner, who is root, this user
// or the master's owner.
bool CopyBelieved();

// The text of the cache copy as it stands, when it is a regular file this
// user can read; nullopt otherwise.
std::optional<WipedText> CacheText();

// Whether what stands at the cache copy's place is no regular file: a
// directory, which any user may make in /tmp and no rename can replace.
// The library reads no such copy and reads the master instead, so a refresh
// that failed on it leaves no reader with old values, and its own saves
// pass over it too.
bool CacheIsNoFile();

// When users outside the master's owner and group may read it while it
// holds a password, says so on stderr with how to fix it.
void WarnWhenOthersMayRead();

// The value readers get for key from the configuration: its last entry's,
// or the empty text. nullopt is kept for a read that cannot be made.
std::optional<std::string> ConfigValue(std::string_view key);

}  // namespace zantproxy::tool
