// Whether this user can read the master configuration.
#pragma once

namespace zantproxy::tool {

inline constexpr char kMasterPath[] = "/etc/proxy.conf";

enum class Master { kAbsent, kReadable, kUnreadable };

// Looks at the master itself. The library answers with the defaults when it
// cannot read the configuration, so every subcommand that reads must ask
// first: kUnreadable has already been reported on stderr ("cannot read
// /etc/proxy.conf: Permission denied").
Master ProbeMaster();

}  // namespace zantproxy::tool
