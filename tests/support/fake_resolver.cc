/*
 * Answers name lookups for a TestEnv from a table of names, without asking the real resolver. The
 * installed function records the host and hints, takes the addresses from the table or from a
 * numeric host itself, and has MakeList turn them into an addrinfo chain. It captures this object,
 * which must outlive its use.
 */
#include "fake_resolver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

namespace zantproxy::core::testing {
namespace {

void FreeList(addrinfo* head) {
  while (head != nullptr) {
    addrinfo* next = head->ai_next;
    std::free(head->ai_addr);
    std::free(head);
    head = next;
  }
}

template <class T>
T* Zeroed() {
  void* p = std::calloc(1, sizeof(T));
  if (p == nullptr) throw std::bad_alloc();
  return static_cast<T*>(p);
}

addrinfo* MakeEntry(const std::string& given) {
  // "short:" before an IP address makes its ai_addrlen one byte too small: 15 instead of 16 for
  // IPv4.
  const bool cut = given.rfind("short:", 0) == 0;
  const std::string text = cut ? given.substr(6) : given;
  auto* ai = Zeroed<addrinfo>();
  ai->ai_socktype = SOCK_DGRAM;
  ai->ai_protocol = IPPROTO_UDP;
  if (text.rfind("unix:", 0) == 0) {
    auto* sun = Zeroed<sockaddr_un>();
    sun->sun_family = AF_UNIX;
    std::strncpy(sun->sun_path, text.c_str() + 5, sizeof sun->sun_path - 1);
    ai->ai_family = AF_UNIX;
    ai->ai_protocol = 0;
    ai->ai_addr = reinterpret_cast<sockaddr*>(sun);
    ai->ai_addrlen = sizeof(sockaddr_un);
    return ai;
  }
  in_addr v4;
  in6_addr v6;
  if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    auto* sin = Zeroed<sockaddr_in>();
    sin->sin_family = AF_INET;
    sin->sin_addr = v4;
    ai->ai_family = AF_INET;
    ai->ai_addr = reinterpret_cast<sockaddr*>(sin);
    ai->ai_addrlen = sizeof(sockaddr_in);
  } else if (::inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
    auto* sin6 = Zeroed<sockaddr_in6>();
    sin6->sin6_family = AF_INET6;
    sin6->sin6_addr = v6;
    ai->ai_family = AF_INET6;
    ai->ai_addr = reinterpret_cast<sockaddr*>(sin6);
    ai->ai_addrlen = sizeof(sockaddr_in6);
  } else {
    // ai is in no list yet, so the clean-up in MakeList can't reach it.
    std::free(ai);
    throw std::invalid_argument("fake resolver: not an address: " + text);
  }
  if (cut) --ai->ai_addrlen;
  return ai;
}

bool IsNumeric(const char* host) {
  in_addr v4;
  in6_addr v6;
  return ::inet_pton(AF_INET, host, &v4) == 1 || ::inet_pton(AF_INET6, host, &v6) == 1;
}

}  // namespace

AddrList FakeResolver::MakeList(const std::vector<std::string>& addresses) {
  addrinfo* head = nullptr;
  // tail points at the null link to fill next, which keeps the input's order. When MakeEntry
  // throws, that link is still null, so FreeList stops at the last finished entry.
  addrinfo** tail = &head;
  try {
    for (const auto& a : addresses) {
      *tail = MakeEntry(a);
      tail = &(*tail)->ai_next;
    }
  } catch (...) {
    FreeList(head);
    throw;
  }
  return AddrList(head, FreeList);
}

FakeResolver::FakeResolver(TestEnv& env, Table names) : names_(std::move(names)) {
  env.resolver = [this](const char* host, const addrinfo& hints) -> Result<AddrList> {
    hosts.emplace_back(host);
    last_hints = hints;
    std::vector<std::string> found;
    // The table goes first, so it can give a numeric host another address. A name listed with no
    // addresses fails like an unknown one.
    if (auto it = names_.find(host); it != names_.end())
      found = it->second;
    else if (IsNumeric(host))
      found = {host};
    if (found.empty()) return Status::Error(EAI_NONAME);
    return MakeList(found);
  };
}

}  // namespace zantproxy::core::testing
