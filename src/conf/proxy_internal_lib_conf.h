// The configuration store: reading the configuration as its readers see it,
// and keeping the cache copy in /tmp.
#pragma once

#include <string>
#include <string_view>

#include "platform/env.h"
#include "zantproxy.h"

namespace zantproxy {

// 1 when path names a regular file (symbolic links followed), else 0.
int FileExists(Env& env, const char* path);

// Copies the master over the cache copy, atomically. 0 on success,
// kCopyFailed when the copy ran and failed, -1 when it could not start.
inline constexpr int kCopyFailed = 256;
int CopyMasterToCache(Env& env) noexcept;

// Brings the cache copy up to date: from the master, or empty when there is
// no master. ZANT_PROXY_ERR_NONE, _WRITE (copy failed) or _CREATE.
int UpdateCache(Env& env) noexcept;

// The configuration text as readers see it: the cache copy when one can be
// trusted (made anew when it is missing or untrusted), else the master read
// directly. On failure text holds the complete lines read before it (none
// when nothing could be opened) and the error is returned.
Status LoadConfig(Env& env, std::string& text);

// The entries of text as a malloc'ed CONF_KV list in file order; null when
// there are none or an entry cannot be allocated. A key or value that cannot
// be copied is left null.
CONF_KV* MakeConfList(std::string_view text) noexcept;

// The configuration as readers see it (LoadConfig), as such a list; a read
// that fails part way gives the entries read before it.
CONF_KV* ReadConfList(Env& env) noexcept;
void FreeConfList(CONF_KV* head) noexcept;

}  // namespace zantproxy
