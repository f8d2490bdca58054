/*
 * Pairs host and port with the two key names of the chosen proxy type and returns whatever status
 * SaveToMaster gives for storing them.
 */
#include "record/proxy_info_apply.h"

#include <array>

#include "record/master_save.h"

namespace zantproxy::core {
namespace {

constexpr SaveLogLines kLogLines = {
    .unit = "proxy_info_apply", .entry_line = 56, .rename_line = 67, .cache_line = 71};

}  // namespace

Status ApplyProxyInfo(Env& env, ProxyType type, const char* host, const char* port) {
  const keys::ServerKeys& k = KeysOf(type);
  const std::array<OwnedEntry, 2> owned = {{{k.host.name, host}, {k.port.name, port}}};
  return SaveToMaster(env, kLogLines, owned);
}

}  // namespace zantproxy::core
