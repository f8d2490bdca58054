/*
 * Reads the configuration through several library calls, and retries when their answers do not fit
 * together. ReadSnapshot probes the master, then runs ReadOnce up to five times; ReadOnce loads
 * the records and has ReadServer and ReadCredentials hold the library's joined texts against them.
 * A mismatch leads to a fresh try, while a record that cannot be loaded ends the reading at once.
 * EnvSettingsOf takes a finished snapshot and adds the parsed exceptions and, with bypass on, the
 * interface subnets.
 */
#include "snapshot.h"

#include <net/if.h>
#include <string.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "master.h"
#include "net/interfaces.h"
#include "output.h"
#include "platform/env.h"
#include "record/config_keys.h"
#include "wiped_text.h"
#include "zantproxy.h"

namespace zantproxy::tool {
namespace {

// kDone also covers the answer that no proxy or no credentials apply, with the output left empty.
// Only kChanged is worth another try.
enum class Attempt { kDone, kChanged, kFailed };

// ZANTProxyGetAddr for type, with the host taken from the record that it
// reads from (so that an IPv6 host is not split at one of its colons) and the
// port as what follows it. kChanged when the text does not start with that
// host: the configuration changed between the two reads.
Attempt ReadServer(int type, const ZANT_PROXY_INFO* record, std::optional<ProxyServer>& out) {
  const char* host_text = ZANTProxyInfoAttrGet(record, ZANT_PROXY_INFO_HOST);
  const char* port_text = ZANTProxyInfoAttrGet(record, ZANT_PROXY_INFO_PORT);
  if (host_text == nullptr || port_text == nullptr) return Attempt::kFailed;
  std::string_view host = host_text, port = port_text;
  // Room for the fallback port written in place of an empty one.
  WipedText buf(host.size() + port.size() + 8);
  int r = ZANTProxyGetAddr(type, buf.data(), static_cast<int>(buf.room()));
  // Counted as a change, not a failure: the buffer was sized from the record, and a save since
  // then may have put a longer server in place. A call that keeps failing runs out of tries in
  // ReadSnapshot.
  if (r < 0) return Attempt::kChanged;
  if (r == 0) {
    out.reset();
    return Attempt::kDone;
  }
  buf.Adopt();
  std::string_view text = buf.view();
  // For host ::1 and port 3128 the text is ::1:3128: the colon at index 3 follows the host, and
  // 3128 is left as the port. The size test comes first, so that the index is within the text.
  if (text.size() <= host.size() || text.substr(0, host.size()) != host || text[host.size()] != ':')
    return Attempt::kChanged;
  // The port comes from the library's answer, not from the record, where it may be empty and the
  // answer holds the fallback.
  out = ProxyServer{std::string(host), std::string(text.substr(host.size() + 1))};
  return Attempt::kDone;
}

// ZANTProxyGetAuth, with user and password taken from the settings record
// rather than split at a ':' that either may hold.
Attempt ReadCredentials(const ZANT_PROXY_SETTING* s, std::optional<Credentials>& out) {
  const char* user_text = ZANTProxySettingAttrStrGet(s, ZANT_PROXY_SETTING_USER);
  const char* password_text = ZANTProxySettingAttrStrGet(s, ZANT_PROXY_SETTING_PWD);
  if (user_text == nullptr || password_text == nullptr) return Attempt::kFailed;
  std::string_view user = user_text, password = password_text;
  // Two bytes more, for the colon and the terminator: user ann with password a:b makes ann:a:b, 7
  // bytes in a buffer asked to hold 8.
  WipedText buf(user.size() + password.size() + 2);
  int r = ZANTProxyGetAuth(buf.data(), static_cast<int>(buf.room()));
  if (r < 0) return Attempt::kChanged;
  out.reset();
  if (r == 0) return Attempt::kDone;
  buf.Adopt();
  std::string_view text = buf.view();
  if (text.size() != user.size() + 1 + password.size() || text.substr(0, user.size()) != user ||
      text[user.size()] != ':' || text.substr(user.size() + 1) != password)
    return Attempt::kChanged;
  // Built from the record's texts, since buf is gone once this returns.
  out = Credentials{user, password};
  return Attempt::kDone;
}

Attempt ReadOnce(bool with_credentials, Snapshot& snap) {
  // The first of two reads of this value, with the other reads between them. If the second one
  // fails, its empty optional differs from the text here and counts as a change.
  std::optional<std::string> exceptions = ConfigValue(core::keys::kBypassHosts.name);
  if (!exceptions) return Attempt::kFailed;
  snap.exceptions = std::move(*exceptions);
  snap.settings = Settings::Load();
  std::optional<Server> http = Server::Load(ProxyType::kHttp);
  std::optional<Server> https = Server::Load(ProxyType::kHttps);
  if (!snap.settings || !http || !https) return Attempt::kFailed;
  const ZANT_PROXY_SETTING* settings = snap.settings->get();
  int per_type = 0, bypass = 0;
  if (ZANTProxySettingAttrBoolGet(settings, ZANT_PROXY_SETTING_ADV, &per_type) != 0 ||
      ZANTProxySettingAttrBoolGet(settings, ZANT_PROXY_SETTING_BYPASS, &bypass) != 0)
    return Attempt::kFailed;
  snap.bypass = bypass != 0;
  // The record ZANTProxyGetAddr reads for each type.
  Attempt a = ReadServer(ZANT_PROXY_TYPE_HTTP, http->get(), snap.http);
  // With per-type off the HTTPS answer comes from the HTTP record. Held against the https record,
  // a different host there would look like a change on every try.
  if (a == Attempt::kDone)
    a = ReadServer(ZANT_PROXY_TYPE_HTTPS, (per_type ? https : http)->get(), snap.https);
  if (a == Attempt::kDone && with_credentials && (snap.http || snap.https))
    a = ReadCredentials(settings, snap.credentials);
  // Read again, so that a save between the reads is not taken for one state.
  if (a == Attempt::kDone && ConfigValue(core::keys::kBypassHosts.name) != snap.exceptions)
    a = Attempt::kChanged;
  return a;
}

}  // namespace

ExceptionList Exceptions(std::string_view text) {
  ExceptionList list = ParseExceptions(text);
  // The notes are printed on each call, so parsing the same text twice tells the user twice.
  for (const auto& [entry, problem] : list.ignored)
    Note("the exception " + Quoted(entry) + " is left out: " + problem);
  return list;
}

std::optional<Snapshot> ReadSnapshot(bool with_credentials) {
  if (ProbeMaster() == Master::kUnreadable) return std::nullopt;
  for (int tries = 0; tries < 5; ++tries) {
    // A new snapshot for each try, so that nothing read in an abandoned one is carried over.
    Snapshot snap;
    switch (ReadOnce(with_credentials, snap)) {
      case Attempt::kDone:
        for (auto [name, server] :
             {std::pair{"HTTP", &snap.http}, std::pair{"HTTPS", &snap.https}}) {
          if (!*server) continue;
          // Checked only after a consistent read, and not retried. One server that fails the check
          // fails the whole snapshot, even if the other would pass.
          if (std::optional<std::string> why = ServerProblem(**server)) {
            Failure(std::string("the ") + name + " proxy " +
                    Quoted((*server)->host + ":" + (*server)->port) +
                    " cannot be handed on: " + *why);
            return std::nullopt;
          }
        }
        return snap;
      case Attempt::kFailed:
        Failure("cannot load the configuration");
        return std::nullopt;
      case Attempt::kChanged:
        break;
    }
  }
  Failure(
      "cannot read the configuration consistently: it changed while it was read, or a read failed");
  return std::nullopt;
}

std::optional<std::vector<Ipv4Range>> InterfaceSubnets() {
  core::InterfaceList list;
  if (core::ListInterfaces(core::Env::Default(), core::InterfaceMode::kLogical, list) < 0) {
    Failure("cannot list the network interfaces");
    return std::nullopt;
  }
  std::vector<Ipv4Range> out;
  for (const core::InterfaceEntry& e : list) {
    if ((e.flags & IFF_UP) == 0 || e.link_state == 0 || !e.has_address) continue;
    std::optional<Ipv4Range> r = InterfaceRange(Dotted(e.address), Dotted(e.netmask));
    if (!r) continue;
    bool seen = false;
    for (const Ipv4Range& o : out)
      seen = seen || (o.network == r->network && o.netmask == r->netmask);
    if (!seen) out.push_back(*r);
  }
  return out;
}

// The credentials still point into the settings held by snap, so snap must outlive the result.
std::optional<EnvSettings> EnvSettingsOf(const Snapshot& snap) {
  EnvSettings settings{snap.http, snap.https, snap.credentials, snap.bypass, {}, {}};
  // With no proxy the exceptions are not parsed, so no notes about left-out entries appear, and
  // the interfaces are not listed either.
  if (snap.http || snap.https) settings.exceptions = NoProxyEntries(Exceptions(snap.exceptions));
  if (snap.bypass && (snap.http || snap.https)) {
    std::optional<std::vector<Ipv4Range>> subnets = InterfaceSubnets();
    if (!subnets) return std::nullopt;
    for (const Ipv4Range& r : *subnets)
      if (!r.prefix)
        Note("the subnet " + r.network + " mask " + r.netmask +
             " has no CIDR form and is left out of no_proxy");
    settings.subnets = std::move(*subnets);
  }
  return settings;
}

}  // namespace zantproxy::tool
