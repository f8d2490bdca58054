#include "answer/kept_answers.h"
#include "capi/shim.h"
#include "net/address.h"
#include "net/interfaces.h"
#include "net/url_host.h"
#include "zantproxy.h"

using zantproxy::capi::Guard;
using zantproxy::core::Env;
using zantproxy::core::KeptAnswers;

ZP_EXPORT int ParseUrl(const char* url, int* type, char* host, int size) {
  if (url == nullptr || type == nullptr || host == nullptr) return -1;
  return zantproxy::core::ParseUrlHost(url, *type, host, size);
}

ZP_EXPORT int IsPrivateIPV4(const char* ip) {
  return ip != nullptr && zantproxy::core::IsPrivateIpv4(ip) ? 1 : 0;
}

ZP_EXPORT int IsSameSubnet(const char* ip, const char* net, const char* mask) {
  if (ip == nullptr || net == nullptr || mask == nullptr) return 0;
  return zantproxy::core::IsInSubnet(ip, net, mask) ? 1 : 0;
}

ZP_EXPORT int IsSameSubnetV6(const struct in6_addr* ip, const struct in6_addr* net,
                             const struct in6_addr* mask) {
  if (ip == nullptr || net == nullptr || mask == nullptr) return 0;
  return zantproxy::core::IsInSubnetV6(*ip, *net, *mask) ? 1 : 0;
}

ZP_EXPORT int GetInterfaceInfo(INTERFACE_INFO* table, int capacity, unsigned int mode) {
  return Guard(-1, [&] {
    return zantproxy::core::GetInterfaceTable(Env::Default(), table, capacity, mode);
  });
}

ZP_EXPORT int ZANTProxyIsNeedProxy(const char* url) {
  return Guard(-1, [&] { return KeptAnswers::Process().IsNeedProxy(url); });
}

ZP_EXPORT int ZANTProxyGetAddrByUrl(const char* url, char* buf, int size) {
  return Guard(-1, [&] { return KeptAnswers::Process().GetAddrByUrl(url, buf, size); });
}

ZP_EXPORT int ZANTProxyExplainUrl(const char* url, char* buf, int size) {
  return Guard(-1, [&] { return KeptAnswers::Process().ExplainUrl(url, buf, size); });
}
