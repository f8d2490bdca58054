// The host of a URL, as the bypass decision sees it.
#pragma once

#include <string_view>

namespace zantproxy::core {

struct UrlHost {
  // ZANT_PROXY_TYPE_HTTPS after "https://", ZANT_PROXY_TYPE_HTTP otherwise.
  int type = 0;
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

// ParseUrl: the type goes to type, the host with its NUL into host (size
// bytes). 0 on success; -1 when the host cannot be told or does not fit,
// with host untouched and type already written.
int ParseUrlHost(std::string_view url, int& type, char* host, int size);

}  // namespace zantproxy::core
