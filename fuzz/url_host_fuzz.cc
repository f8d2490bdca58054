// URL host extraction on arbitrary text: a host always fits a buffer of the
// URL's size, is a piece of the URL, and holds nothing that ends an
// authority after its first character.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "net/url_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  std::string url(reinterpret_cast<const char*>(data), size);
  url = url.c_str();  // as a C caller passes it
  zantproxy::core::UrlHost parsed = zantproxy::core::SplitUrlHost(url);
  if (!parsed.ok) return 0;
  std::string_view host = parsed.host;
  if (host.data() < url.data() || host.data() + host.size() > url.data() + url.size()) abort();
  if (host.find('@') != std::string_view::npos) abort();
  if (host.size() > 1 && host.find_first_of("/?#", 1) != std::string_view::npos) abort();

  std::string buf(url.size() + 1, '\x7f');
  if (zantproxy::core::CopyUrlHost(parsed, buf.data(), static_cast<int>(buf.size())) != 0) abort();
  if (std::string_view(buf.c_str()) != host) abort();
  // One byte short of the host and its NUL: refused, buffer untouched.
  std::string tight(host.size(), '\x7f');
  if (zantproxy::core::CopyUrlHost(parsed, tight.data(), static_cast<int>(tight.size())) != -1)
    abort();
  if (tight != std::string(host.size(), '\x7f')) abort();
  return 0;
}
