// A save on the test Env with one fault injected at its N-th file
// operation: afterwards the master is the exact new text or the old one,
// whole; a save that says it succeeded is seen by the next reader; and the
// next save without faults mends whatever the failed one left.
//
// Input: the step N, an errno selector, a read size, the record selector,
// then one line with the record's value and the former master.
#include <dirent.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "conf/paths.h"
#include "conf_entries.h"
#include "config_reading.h"
#include "record/proxy_info_apply.h"
#include "record/proxy_setting_apply.h"
#include "test_env.h"

namespace {

namespace core = zantproxy::core;
using core::ProxySwitches;
using core::testing::Op;
using core::testing::TestEnv;

using core::paths::kCache;
using core::paths::kMaster;

struct Owned {
  std::string key, value;
};

// The new master from the former text: the owned lines, then every entry
// of the former text whose key is not owned, in order.
std::string NewMaster(const std::vector<Owned>& owned, std::string_view former) {
  std::string out;
  for (const auto& o : owned) out += o.key + "=" + o.value + "\n";
  for (const auto& [key, value] : zantproxy::testkit::TextEntries(former)) {
    bool mine = false;
    for (const auto& o : owned) mine = mine || o.key == key;
    if (!mine) out += key + "=" + value + "\n";
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 || size > 16384) return 0;
  static TestEnv env;
  static const int kErrors[] = {EIO, ENOSPC, EINTR, EACCES, ENOMEM, EMFILE, EROFS, EPERM};
  const int fail_at = data[0];  // 0: no fault
  const int err = kErrors[data[1] % 8];
  const size_t max_read = data[2] == 0 ? SIZE_MAX : data[2];
  const uint8_t record = data[3];
  std::string_view rest(reinterpret_cast<const char*>(data) + 4, size - 4);
  size_t eol = rest.find('\n');
  std::string value(rest.substr(0, eol));
  value = value.c_str();
  const std::string former(eol == std::string_view::npos ? "" : rest.substr(eol + 1));
  const bool had_master = (record & 0x40) == 0;

  std::vector<Owned> owned;
  auto save_status = [&]() {
    switch (record % 3) {
      case 0:
        return core::ApplyProxyInfo(env, core::ProxyType::kHttp, value.c_str(), "3128");
      case 1:
        return core::ApplyProxyInfo(env, core::ProxyType::kHttps, "10.0.0.1", value.c_str());
      default: {
        ProxySwitches sw;
        sw.proxy_enabled = record & 0x08;
        sw.adv_enabled = record & 0x10;
        sw.bypass_enabled = record & 0x20;
        sw.auth_enabled = record & 0x80;
        return core::ApplyProxySetting(env, sw, "user", value.c_str());
      }
    }
  };
  // As the C interface gives it.
  auto save = [&]() { return save_status().ok() ? 0 : -1; };
  switch (record % 3) {
    case 0:
      owned = {{"http_host", value}, {"http_port", "3128"}};
      break;
    case 1:
      owned = {{"https_host", "10.0.0.1"}, {"https_port", value}};
      break;
    default:
      owned = {{"proxy_user", "user"},
               {"proxy_pwd", value},
               {"proxy_enabled", record & 0x08 ? "yes" : "no"},
               {"adv_enabled", record & 0x10 ? "yes" : "no"},
               {"bypass_enabled", record & 0x20 ? "yes" : "no"},
               {"auth_enabled", record & 0x80 ? "yes" : "no"}};
  }
  const std::string old_text = had_master ? former : "";
  const std::string new_text = NewMaster(owned, old_text);

  env.Clear();
  if (had_master) env.WriteFile(kMaster, former, 0640);
  // A cache copy of the former master, as a reader left it.
  if (had_master && (record & 0x04)) env.WriteFile(kCache, former, 0640);

  int step = 0;
  env.max_read = max_read;
  env.fault = [&](Op, const std::string&) { return ++step == fail_at ? err : 0; };
  const int rc = save();
  env.fault = nullptr;
  env.max_read = SIZE_MAX;
  const bool faulted = fail_at != 0 && step >= fail_at;

  if (rc != 0 && rc != -1) abort();
  if (!faulted && rc != 0) abort();  // nothing went wrong
  auto master = env.ReadFile(kMaster);
  if (rc == 0 && master != new_text) abort();
  if (master) {
    if (*master != new_text && !(had_master && *master == old_text)) abort();
  } else if (had_master) {
    abort();  // the master is gone
  }
  if (!env.StrayCacheTemporaries().empty()) abort();

  // What the next reader sees: the saved text after a success, else the old
  // or the new one, whole.
  core::testing::Reading read = core::testing::ReadWhole(env);
  if (!read.status.ok()) abort();
  const std::string& seen = read.text;
  if (rc == 0 && seen != new_text) abort();
  if (seen != new_text && seen != old_text) abort();

  // The next save mends it all.
  env.logs.clear();
  if (save() != 0) abort();
  if (env.ReadFile(kMaster) != new_text) abort();
  read = core::testing::ReadWhole(env);
  if (!read.status.ok() || read.text != new_text) abort();
  if (!env.logs.empty()) abort();
  return 0;
}
