// The host of a URL, as the bypass decision sees it.
#pragma once

#include <string_view>

namespace zantproxy::core {

struct UrlHost {
  // After "https://": the HTTPS proxy's request; every other one is the
  // HTTP proxy's.
  bool https = false;
  // False when the host cannot be told: a '[' without its ']', anything but
  // a port after the ']', or an '@' after a backslash in the authority.
  bool ok = false;
  // Points into the URL; brackets of an IP literal are not part of it.
  std::string_view host;
};

// Skips leading blanks, tabs, CRs and LFs, recognises "https://", "http://"
// and "ftp://" in any letter case, and takes the host out of the authority
// (up to the first '/', '?' or '#', or a backslash without an '@' after it):
// user information up to the last '@' is skipped, a bracketed literal is
// taken without its brackets, and a port is cut off. The first character of
// the host part always belongs to the host. Letter case is kept.
UrlHost SplitUrlHost(std::string_view url);

// The host of parsed with its NUL into host (size bytes): 0, or -1 when no
// host was told or it does not fit, with host untouched.
int CopyUrlHost(const UrlHost& parsed, char* host, int size);

}  // namespace zantproxy::core
