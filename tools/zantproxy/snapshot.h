// The configuration as the library's clients are told it, read through the
// same calls they make: for env, pac, export and the apt helper.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "env_render.h"
#include "proxy_export.h"
#include "zantproxy.hpp"

namespace zantproxy::tool {

struct Snapshot {
  // Holds the texts that credentials points into.
  std::optional<Settings> settings;
  // What ZANTProxyGetAddr gives for each type, each checked by
  // ServerProblem; nullopt where no proxy applies.
  std::optional<ProxyServer> http;
  std::optional<ProxyServer> https;
  std::optional<Credentials> credentials;
  bool bypass = false;
  std::string exceptions;  // the bypass_hosts value, as the decision reads it
};

// Reads until the calls agree with the records, which they do unless a save
// comes between them; the credentials only when with_credentials and a
// proxy applies. nullopt, the reason said on stderr, when the master cannot
// be read, a read fails, or a server cannot stand in a URL.
std::optional<Snapshot> ReadSnapshot(bool with_credentials);

// The exceptions list parsed, each entry that holds for nothing told on
// stderr as left out.
ExceptionList Exceptions(std::string_view text);

// The subnets the decision compares addresses with: of every interface of
// the logical selection that is up and running, the subnet of each of its
// IPv4 addresses, as the decision's own walk lists them. nullopt, said on
// stderr, when the interfaces cannot be listed.
std::optional<std::vector<Ipv4Range>> InterfaceSubnets();

// What env and export hand on of snap: its servers and credentials, the
// exceptions and, with bypass on, the interface subnets (a subnet without
// a CIDR form noted on stderr, as no_proxy leaves it out). nullopt, said on
// stderr, when the interfaces cannot be listed.
std::optional<EnvSettings> EnvSettingsOf(const Snapshot& snap);

}  // namespace zantproxy::tool
