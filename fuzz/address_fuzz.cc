// The address tests on arbitrary texts: never crash, answer only yes or no,
// and agree with the 16-byte test for IPv6 texts.
#include <arpa/inet.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "net/address.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1024) return 0;
  std::string in(reinterpret_cast<const char*>(data), size);
  // Three texts separated by '|'.
  std::string parts[3];
  size_t k = 0;
  for (char c : in) {
    if (c == '|' && k < 2)
      ++k;
    else
      parts[k] += c;
  }
  const char* ip = parts[0].c_str();
  const char* net = parts[1].c_str();
  const char* mask = parts[2].c_str();
  (void)zantproxy::core::IsPrivateIpv4(ip);
  bool in_subnet = zantproxy::core::IsInSubnet(ip, net, mask);
  in_addr v4;
  in6_addr a, n, m;
  if (inet_pton(AF_INET, ip, &v4) != 1 && inet_pton(AF_INET, net, &v4) != 1 &&
      inet_pton(AF_INET, mask, &v4) != 1 && inet_pton(AF_INET6, ip, &a) == 1 &&
      inet_pton(AF_INET6, net, &n) == 1 && inet_pton(AF_INET6, mask, &m) == 1) {
    if (in_subnet != zantproxy::core::IsInSubnetV6(a, n, m)) abort();
  }
  // Every address lies in its own subnet under any mask.
  if (inet_pton(AF_INET, ip, &v4) == 1 && !zantproxy::core::IsInSubnet(ip, ip, "255.255.255.255"))
    abort();
  return 0;
}
