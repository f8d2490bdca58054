#include "conf/proxy_internal_lib_conf.h"

#include "conf/cache_trust.h"
#include "conf/cache_update.h"
#include "conf/files.h"
#include "conf/log_line.h"
#include "conf/paths.h"
#include "zantproxy.h"

namespace zantproxy::core {
namespace {

constexpr char kUnit[] = "proxy_internal_lib_conf";
constexpr int kLineCacheUpdateFailed = 106;
constexpr int kLineCacheReopenFailed = 110;

}  // namespace

Status LoadConfig(Env& env, std::string& text) {
  text.clear();
  auto file = OpenTrustedCache(env);
  if (!file.ok()) {
    int status = UpdateCache(env);
    if (status != ZANT_PROXY_ERR_NONE) {
      LogStatusLine(env, kUnit, kLineCacheUpdateFailed, status);
    } else {
      file = OpenTrustedCache(env);
      if (!file.ok()) LogStatusLine(env, kUnit, kLineCacheReopenFailed, ZANT_PROXY_ERR_READ);
    }
  }
  // Without a trusted cache copy the master itself is read, so a broken or
  // hostile /tmp never turns the proxy off behind the caller's back.
  if (!file.ok()) file = OpenAndStat(env, paths::kMaster, kReadFlags);
  if (!file.ok()) return file.status();
  return ReadWholeFile(env, file->fd.get(), file->st, text);
}

}  // namespace zantproxy::core
