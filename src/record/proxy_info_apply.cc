#include <array>

#include "record/apply.h"
#include "record/save.h"
#include "zantproxy.h"

namespace zantproxy {
namespace {

constexpr SaveUnit kUnit = {
    .name = "proxy_info_apply", .entry_line = 56, .rename_line = 67, .cache_line = 71};

}  // namespace

int ApplyProxyInfo(Env& env, int type, const char* host, const char* port) {
  std::array<OwnedEntry, 2> owned;
  switch (type) {
    case ZANT_PROXY_TYPE_HTTP:
      owned = {{{"http_host", host}, {"http_port", port}}};
      break;
    case ZANT_PROXY_TYPE_HTTPS:
      owned = {{{"https_host", host}, {"https_port", port}}};
      break;
    default:
      return -1;
  }
  return SaveToMaster(env, kUnit, owned);
}

}  // namespace zantproxy
