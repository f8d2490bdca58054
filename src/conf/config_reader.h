// Reading the configuration as its readers see it: the one way to read it,
// with the text a process keeps or without.
#pragma once

#include "conf/kept_config.h"
#include "platform/change_watch.h"
#include "platform/env.h"

namespace zantproxy::core {

// The configuration text, indexed for shape: the cache copy when one can be
// trusted (made anew when it is missing, untrusted or stale against the
// master), else the master read directly. A stale or untrusted copy that
// is not the caller's to replace (WhyNotReplaceable: another's in a sticky
// /tmp) is passed over for the master without trying to replace it and
// without a log line: the answer is the master's all the same; so is a
// stale copy that another refresh put there after this call's own, and
// one made of the master before it settled, while it may still change
// within the same tick (it is made again once the master has settled).
// Logs line 106 when the refresh fails and line 110 when the refreshed copy
// cannot be opened, once the reading is over: the log's socket could take
// the descriptor it needs. How a failure shows is ConfigText's status() and
// absent(); memory running out is a failed refresh while the copy is made
// anew, and a failed read (ENOMEM) while reading.
//
// With kept, the text kept there for the same shape is given without
// reading while it still holds, and a text read anew is kept in its place
// when it may be; the secret's entries then come
// with empty values, for loads that never read them. Without kept the text
// is read anew, the secret's values included. With seen sure of the files,
// a kept text last found true at the epoch seen is given without looking
// at the files at all. What a process keeps, and when it is looked at
// again: zantproxy(3), "What a process keeps". Thread-safe; nothing
// throws.
ConfigText ReadConfigText(Env& env, const ConfigShape& shape, KeptConfig* kept = nullptr,
                          const WatchSeen& seen = {}) noexcept;

}  // namespace zantproxy::core
