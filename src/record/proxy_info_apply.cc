#include "record/proxy_info_apply.h"

#include <array>
#include <cerrno>
#include <optional>

#include "record/master_save.h"
#include "record/server_view.h"

namespace zantproxy::core {
namespace {

constexpr SaveLogLines kLogLines = {
    .unit = "proxy_info_apply", .entry_line = 56, .rename_line = 67, .cache_line = 71};

}  // namespace

Status ApplyProxyInfo(Env& env, int type, const char* host, const char* port) {
  std::optional<ProxyType> proxy_type = ToProxyType(type);
  if (!proxy_type) return Status::Error(EINVAL);
  const keys::ServerKeys& k = KeysOf(*proxy_type);
  const std::array<OwnedEntry, 2> owned = {{{k.host.name, host}, {k.port.name, port}}};
  return SaveToMaster(env, kLogLines, owned);
}

}  // namespace zantproxy::core
