// A table resolver for a TestEnv: names answer from a table, numeric hosts
// answer themselves, everything else fails with EAI_NONAME. Lists are built
// the way getaddrinfo builds them and freed by their own deleter.
#pragma once

#include <netdb.h>

#include <map>
#include <string>
#include <vector>

#include "test_env.h"

namespace zantproxy::core::testing {

class FakeResolver {
 public:
  // Addresses are numeric IPv4 or IPv6 texts, or "unix:" for an address of
  // another family, or "short:" before a numeric text for one whose length
  // says a byte less than its family needs; they are returned in the order
  // given.
  using Table = std::map<std::string, std::vector<std::string>>;
  FakeResolver(TestEnv& env, Table names);
  FakeResolver(const FakeResolver&) = delete;
  FakeResolver& operator=(const FakeResolver&) = delete;

  // An addrinfo list of addresses, for tests that build their own.
  static AddrList MakeList(const std::vector<std::string>& addresses);

  std::vector<std::string> hosts;  // each host asked, in order
  addrinfo last_hints{};

 private:
  Table names_;
};

}  // namespace zantproxy::core::testing
