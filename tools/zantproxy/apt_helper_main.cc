// apt-proxy-helper URL: what apt's Proxy-Auto-Detect runs for every URL it
// fetches (apt-transport-http(1)), as apt's sandbox user. One line on
// stdout, DIRECT or the proxy's URL with the credentials, decided as
// 'zantproxy check' decides. When it cannot decide it says why on stderr
// and fails, which stops apt: a DIRECT without a decision would send the
// requests past the proxy unnoticed.
#include <cstdio>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "command.h"
#include "env_render.h"
#include "master.h"
#include "output.h"
#include "reason_text.h"
#include "snapshot.h"
#include "wiped_text.h"
#include "zantproxy.h"
#include "zantproxy.hpp"

namespace {

using namespace zantproxy;
using namespace zantproxy::tool;

bool IsHttps(const std::string& url) {
  int type = -1;
  std::vector<char> host(url.size() + 1);
  ParseUrl(url.c_str(), &type, host.data(), static_cast<int>(host.size()));
  return type == ZANT_PROXY_TYPE_HTTPS;
}

int Run(int argc, char** argv) {
  if (argc != 2) return UsageError("usage: apt-proxy-helper URL (apt's Proxy-Auto-Detect)");
  const std::string url = argv[1];
  if (ProbeMaster() == Master::kUnreadable) return kFailed;
  Decision d = Decide(url);
  if (d.outcome == Outcome::kUndecided) {
    std::string why = d.reason ? ": " + ReasonWords(*d.reason) : std::string();
    return Failure("cannot decide " + Quoted(url) + why);
  }
  std::optional<Snapshot> snap;
  if (d.outcome == Outcome::kProxy) {
    snap = ReadSnapshot(true);
    if (!snap) return kFailed;
  }
  // As env and pac: the server ZANTProxyGetAddr gives for the URL's type,
  // and direct where that type has no server.
  const std::optional<ProxyServer>* server = nullptr;
  if (snap) server = IsHttps(url) ? &snap->https : &snap->http;
  if (server == nullptr || !*server) {
    std::fputs("DIRECT\n", stdout);
    return kOk;
  }
  WipedText line = ProxyUrl(**server, snap->credentials);
  line.append("\n");
  std::fwrite(line.c_str(), 1, line.size(), stdout);
  return kOk;
}

}  // namespace

int main(int argc, char** argv) { return RunProgram(Run, argc, argv); }
