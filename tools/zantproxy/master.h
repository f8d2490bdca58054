// Whether this user can read the master configuration, and what others may.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "conf/paths.h"
#include "wiped_text.h"
#include "zantproxy.h"

namespace zantproxy::tool {

enum class Master { kAbsent, kReadable, kUnreadable };

// Besides the errno values, why a file cannot be read: it is no regular
// file, which the library does not read as the configuration either.
inline constexpr int kNotRegular = -1;

// Reads the file at path whole into text by the library's rules for the
// master (a link followed, regular files only, a non-blocking open), looked
// at before it is opened, since opening a device may act on it: the master,
// or a configuration an administrator names. 0, or why not: an errno value,
// or kNotRegular.
int ReadAsMaster(const char* path, WipedText& text);

// The message for a failure of ReadAsMaster: "cannot read PATH: CAUSE".
std::string ReadFailure(std::string_view name, int why);

// Looks at the master itself. The library answers with the defaults when it
// cannot read the configuration, so every subcommand that reads must ask
// first: kUnreadable (a master this user may not read, or one that is no
// regular file, which the library does not read either) has already been
// reported on stderr ("cannot read /etc/proxy.conf: Permission denied", and
// for that one a second line on how a service is let read it).
Master ProbeMaster();

// The state of the master and of the cache copy as the library tells it
// (ZANTProxyFileState), the copy's rules with it; nullopt when it cannot
// be had.
std::optional<ZANT_PROXY_FILE_STATE> Files();

// Whether the cache copy, which the library reads in place of the master,
// holds other bytes than the master (stale, or written after it). nullopt
// when no claim is made: this user cannot compare them, or readers do not
// believe the copy. A missing copy differs from nothing, since the library
// makes it anew from the master.
std::optional<bool> CacheDiffers(const std::optional<ZANT_PROXY_FILE_STATE>& files);
inline std::optional<bool> CacheDiffers() { return CacheDiffers(Files()); }

// After the library's read, which brings a stale copy up to date: says on
// stderr why readers do not follow the master through the copy (it was
// written after the master, or holds entries with no master, so readers
// read it as it is; or it is not this user's to replace), when so.
void NoteWhenCacheStillDiffers();

// The text of the cache copy when readers read it in place of the master
// and it differs from it: what they were told until now. nullopt otherwise,
// and when it cannot be read.
std::optional<WipedText> CacheTextReadersRead();

// Whether a refresh that failed holds no reader of this user back: what
// stands at the copy's place is not to be believed and not this user's to
// replace (a directory, which no rename replaces, or another user's in the
// sticky /tmp), so readers read the master instead, and saves pass over it
// too.
bool CacheStaysUnbelieved();

// When users outside the master's owner and group may read it while it
// holds a password, says so on stderr with how to fix it.
void WarnWhenOthersMayRead();

// The value readers get for key from the configuration: its last entry's,
// or the empty text. nullopt is kept for a read that cannot be made.
std::optional<std::string> ConfigValue(std::string_view key);

}  // namespace zantproxy::tool
