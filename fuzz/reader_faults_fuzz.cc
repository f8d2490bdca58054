// The reader on the test Env with short reads and one fault at its N-th
// file operation: it yields the master's or the cache copy's text, or on
// failure whole lines of one of them; the list holds exactly the entries of
// what it yielded; and no cache copy it leaves behind is cut short.
//
// Input: the step N, an errno selector, a read size, the state selector,
// then the master's text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "capi/conf_list.h"
#include "conf/config_text.h"
#include "conf/paths.h"
#include "config_reading.h"
#include "test_env.h"

namespace {

namespace core = zantproxy::core;
using core::testing::Op;
using core::testing::TestEnv;

using core::paths::kCache;
using core::paths::kMaster;

// What a failed read may keep of a file: nothing, whole lines of it, or
// all of it.
bool WholeLinesOf(const std::string& got, const std::string& file) {
  if (got.size() > file.size() || file.compare(0, got.size(), got) != 0) return false;
  return got.empty() || got.size() == file.size() || got.back() == '\n';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 || size > 65536) return 0;
  static TestEnv env;
  static const int kErrors[] = {EIO, ENOSPC, EINTR, EACCES, ENOMEM, EMFILE, EAGAIN, EPERM};
  const int fail_at = data[0];  // 0: no fault
  const int err = kErrors[data[1] % 8];
  const size_t max_read = data[2] == 0 ? SIZE_MAX : data[2];
  const uint8_t state = data[3];
  const std::string master(reinterpret_cast<const char*>(data) + 4, size - 4);
  const bool has_master = (state & 1) == 0;
  // The cache copy: none, the master's text, or an older text of its own.
  const int cache_kind = (state >> 1) % 3;
  const std::string stale = "http_host=stale\n" + master.substr(0, master.size() / 2);

  env.Clear();
  if (has_master) env.WriteFile(kMaster, master, (state & 0x10) ? 0600 : 0644);
  if (cache_kind == 1) env.WriteFile(kCache, has_master ? master : "", 0644);
  if (cache_kind == 2) env.WriteFile(kCache, stale, 0644);
  const std::string cache_before = cache_kind == 0 ? "" : *env.ReadFile(kCache);

  int step = 0;
  env.max_read = max_read;
  env.fault = [&](Op, const std::string&) { return ++step == fail_at ? err : 0; };
  const auto [text, st] = core::testing::ReadWhole(env);
  env.fault = nullptr;
  env.max_read = SIZE_MAX;
  const bool faulted = fail_at != 0 && step >= fail_at;

  const std::string master_text = has_master ? master : "";
  if (!faulted && !st.ok()) abort();
  if (st.ok()) {
    // A trusted copy is believed as it is; without one the master is read.
    bool right = text == master_text || (cache_kind != 0 && text == cache_before);
    if (!right) abort();
    if (cache_kind == 0 && text != master_text) abort();
  } else if (!WholeLinesOf(text, master_text) && !WholeLinesOf(text, cache_before)) {
    abort();
  }

  // The list of what was read: exactly its entries, in order.
  CONF_KV* head = zantproxy::capi::MakeConfList(text);
  CONF_KV* kv = head;
  bool match = true;
  core::ForEachEntry(text, [&](std::string_view key, std::string_view value) {
    if (kv == nullptr || kv->szKey == nullptr || kv->szValue == nullptr || key != kv->szKey ||
        value != kv->szValue) {
      match = false;
    } else {
      kv = kv->pNext;
    }
  });
  if (!match || kv != nullptr) abort();
  zantproxy::capi::FreeConfList(head);

  // Whatever stands at the cache path now is a whole copy.
  if (auto cache = env.ReadFile(kCache)) {
    if (*cache != master_text && *cache != cache_before) abort();
  }
  if (!env.StrayCacheTemporaries().empty()) abort();
  return 0;
}
