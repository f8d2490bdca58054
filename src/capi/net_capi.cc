/*
 * Answers C callers' questions about URLs, IPv4 and IPv6 addresses, interfaces and whether a URL
 * needs the proxy. The parsing and subnet calls work on their arguments alone, while the URL
 * decisions go through the process-wide KeptAnswers. A decision that fails comes back negative
 * with a Reason, which ErrnoOf turns into errno; the yes-or-no address checks have no failure
 * result.
 */
#include <netdb.h>

#include <cerrno>

#include "answer/kept_answers.h"
#include "capi/interface_table.h"
#include "capi/shim.h"
#include "net/address.h"
#include "net/interfaces.h"
#include "net/url_host.h"
#include "zantproxy.h"

using zantproxy::capi::Guard;
using zantproxy::capi::MinusOne;
using zantproxy::core::Env;
using zantproxy::core::KeptAnswers;
using zantproxy::core::Reason;
using zantproxy::core::ReasonCode;
using zantproxy::core::Status;

namespace {

// The errno of a decision that could not be made, from its reason.
int ErrnoOf(const Reason& why) {
  switch (why.code) {
    case ReasonCode::kConfigUnreadable:
      // A reason without an error number still gives a nonzero errno, so that -1 has a cause.
      return why.error != 0 ? why.error : EIO;
    case ReasonCode::kUnresolved:
      // The resolver's codes are no errno values; ExplainUrl names them.
      if (why.error == EAI_AGAIN) return EAGAIN;
      if (why.error == EAI_MEMORY) return ENOMEM;
      // Any other resolver failure ends here, EAI_NONAME for example.
      return ENXIO;
    case ReasonCode::kUndecidable:
      return EAFNOSUPPORT;
    case ReasonCode::kInterfacesFailed:
      return why.error != 0 ? why.error : EIO;
    default:
      return EINVAL;  // no URL, or a host that cannot be told
  }
}

}  // namespace

ZP_EXPORT int ParseUrl(const char* url, int* type, char* host, int size) {
  if (url == nullptr || type == nullptr || host == nullptr) return MinusOne(EINVAL);
  zantproxy::core::UrlHost parsed = zantproxy::core::SplitUrlHost(url);
  // Written even when no host is.
  *type = parsed.https ? ZANT_PROXY_TYPE_HTTPS : ZANT_PROXY_TYPE_HTTP;
  // A nonzero result does not say why no host was written; parsed.ok tells the two cases apart.
  if (zantproxy::core::CopyUrlHost(parsed, host, size) == 0) return 0;
  // A host that was told but did not fit, or none that can be told.
  return MinusOne(parsed.ok ? ERANGE : EINVAL);
}

// Null gives 0, just like an address that is not private, and errno is left alone.
ZP_EXPORT int IsPrivateIPV4(const char* ip) {
  return ip != nullptr && zantproxy::core::IsPrivateIpv4(ip) ? 1 : 0;
}

ZP_EXPORT int IsSameSubnet(const char* ip, const char* net, const char* mask) {
  if (ip == nullptr || net == nullptr || mask == nullptr) return 0;
  return zantproxy::core::IsInSubnet(ip, net, mask) ? 1 : 0;
}

// The addresses are dereferenced for the core, so the null check has to come first.
ZP_EXPORT int IsSameSubnetV6(const struct in6_addr* ip, const struct in6_addr* net,
                             const struct in6_addr* mask) {
  if (ip == nullptr || net == nullptr || mask == nullptr) return 0;
  return zantproxy::core::IsInSubnetV6(*ip, *net, *mask) ? 1 : 0;
}

ZP_EXPORT int GetInterfaceInfo(INTERFACE_INFO* table, int capacity, unsigned int mode) {
  return Guard(-1, [&] {
    Status error;
    // The table, its capacity and a mode of nullopt go to the core unchecked; a negative count
    // with no recorded error is reported as EIO.
    int n = zantproxy::core::GetInterfaceTable(Env::Default(), table, capacity,
                                               zantproxy::capi::ToInterfaceMode(mode), &error);
    return n >= 0 ? n : MinusOne(error.ok() ? EIO : error.error());
  });
}

ZP_EXPORT int ZANTProxyIsNeedProxy(const char* url) {
  return Guard(-1, [&] {
    Reason why;
    int need = KeptAnswers::Process().IsNeedProxy(url, &why);
    return need >= 0 ? need : MinusOne(ErrnoOf(why));
  });
}

ZP_EXPORT int ZANTProxyGetAddrByUrl(const char* url, char* buf, int size) {
  return Guard(-1, [&] {
    Reason why;
    Status error;
    int rc = KeptAnswers::Process().GetAddrByUrl(url, buf, size, &why, &error);
    if (rc >= 0) return rc;
    // A failure has two sources: error is used when it is set, otherwise the reason is. With error
    // still ok and a host unresolved with EAI_AGAIN, the caller gets EAGAIN.
    return MinusOne(!error.ok() ? error.error() : ErrnoOf(why));
  });
}

ZP_EXPORT int ZANTProxyExplainUrl(const char* url, char* buf, int size) {
  return Guard(-1, [&] {
    Reason why;
    int need = KeptAnswers::Process().ExplainUrl(url, buf, size, &why);
    return need >= 0 ? need : MinusOne(ErrnoOf(why));
  });
}
