// The client strings and the records through the shared library, on a
// fuzzed configuration at the real paths inside a private sandbox, against
// a model of their rules written here from the file format up.
//
// Input: a type byte, a size byte, then the configuration text.
//
// The sandbox puts a fresh tmpfs on /tmp once the target has started, so
// give libFuzzer its corpus and artifact paths relative to a working
// directory (which stays reachable) when they lie under /tmp.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <string_view>

#include "conf/paths.h"
#include "conf_entries.h"
#include "sandbox_setup.h"
#include "zantproxy.h"

namespace {

using zantproxy::core::paths::kCache;
using zantproxy::core::paths::kMaster;

bool g_sandbox = false;

// The configuration as its readers must see it (TextEntries), the last
// occurrence of a key winning.
class Model {
 public:
  explicit Model(std::string_view text) {
    for (auto& [key, value] : zantproxy::testkit::TextEntries(text)) last_[key] = value;
  }

  std::string Text(const std::string& key, const std::string& fallback) const {
    auto it = last_.find(key);
    return it == last_.end() ? fallback : it->second;
  }

  bool Switch(const std::string& key, bool fallback) const {
    auto it = last_.find(key);
    if (it == last_.end()) return fallback;
    const std::string& v = it->second;
    return v.size() == 3 && (v[0] | 0x20) == 'y' && (v[1] | 0x20) == 'e' && (v[2] | 0x20) == 's';
  }

  struct Answer {
    int rc;
    std::string text;  // when rc is 1 or 0
  };

  Answer Addr(int type, int size) const {
    if (size <= 0) return {-1, ""};
    if (!Switch("proxy_enabled", false)) return {0, ""};
    std::string prefix = "http", fallback = "80";
    if (Switch("adv_enabled", false) && type != ZANT_PROXY_TYPE_HTTP) {
      if (type != ZANT_PROXY_TYPE_HTTPS) return {-1, ""};
      prefix = "https";
      fallback = "443";
    }
    std::string host = Text(prefix + "_host", ""), port = Text(prefix + "_port", "80");
    if (host.empty()) return {0, ""};
    if (port.empty()) port = fallback;
    return Pair(host, port, size);
  }

  Answer Auth(int size) const {
    if (size <= 0) return {-1, ""};
    if (!Switch("proxy_enabled", false) || !Switch("auth_enabled", false)) return {0, ""};
    return Pair(Text("proxy_user", ""), Text("proxy_pwd", ""), size);
  }

 private:
  static Answer Pair(const std::string& a, const std::string& b, int size) {
    std::string text = a + ":" + b;
    if (static_cast<size_t>(size) < text.size() + 1) return {-1, ""};
    return {1, text};
  }

  std::map<std::string, std::string> last_;
};

// Calls one client-string function on a buffer of size bytes with guards
// after it, and holds its answer to the model's.
template <class Call>
void Check(const Model::Answer& want, int size, Call call) {
  const size_t room = size > 0 ? static_cast<size_t>(size) : 0;
  std::string buf(room + 16, '\x7f');
  int rc = call(buf.data(), size);
  if (rc != want.rc) abort();
  if (rc == -1) {
    if (buf != std::string(room + 16, '\x7f')) abort();  // untouched
    return;
  }
  // The text and its NUL, and not one byte more.
  if (std::memcmp(buf.data(), want.text.c_str(), want.text.size() + 1) != 0) abort();
  for (size_t i = want.text.size() + 1; i < buf.size(); ++i)
    if (buf[i] != '\x7f') abort();
}

void CheckRecords(const Model& model) {
  for (int type : {ZANT_PROXY_TYPE_HTTP, ZANT_PROXY_TYPE_HTTPS}) {
    std::string prefix = type == ZANT_PROXY_TYPE_HTTP ? "http" : "https";
    ZANT_PROXY_INFO* info = ZANTProxyInfoInit(type);
    if (info == nullptr) abort();
    const char* host = ZANTProxyInfoAttrGet(info, ZANT_PROXY_INFO_HOST);
    const char* port = ZANTProxyInfoAttrGet(info, ZANT_PROXY_INFO_PORT);
    if (host == nullptr || host != model.Text(prefix + "_host", "")) abort();
    if (port == nullptr || port != model.Text(prefix + "_port", "80")) abort();
    ZANTProxyInfoFree(info);
  }
  ZANT_PROXY_SETTING* s = ZANTProxySettingInit();
  if (s == nullptr) abort();
  const struct {
    int attr;
    const char* key;
    bool fallback;
  } switches[] = {{ZANT_PROXY_SETTING_ENABLED, "proxy_enabled", false},
                  {ZANT_PROXY_SETTING_ADV, "adv_enabled", false},
                  {ZANT_PROXY_SETTING_BYPASS, "bypass_enabled", true},
                  {ZANT_PROXY_SETTING_AUTH, "auth_enabled", false}};
  for (const auto& sw : switches) {
    int on = -1;
    if (ZANTProxySettingAttrBoolGet(s, sw.attr, &on) != 0) abort();
    if ((on != 0) != model.Switch(sw.key, sw.fallback)) abort();
  }
  const char* user = ZANTProxySettingAttrStrGet(s, ZANT_PROXY_SETTING_USER);
  const char* pwd = ZANTProxySettingAttrStrGet(s, ZANT_PROXY_SETTING_PWD);
  if (user == nullptr || user != model.Text("proxy_user", "")) abort();
  if (pwd == nullptr || pwd != model.Text("proxy_pwd", "")) abort();
  ZANTProxySettingFree(s);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string why = zantproxy::sandbox::Enter();
  g_sandbox = why.empty();
  if (!g_sandbox) std::fprintf(stderr, "sandbox unavailable, inputs not run: %s\n", why.c_str());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!g_sandbox || size < 2 || size > 8192) return 0;
  static const int kTypes[] = {ZANT_PROXY_TYPE_HTTP, ZANT_PROXY_TYPE_HTTPS, 2, -1};
  const int type = kTypes[data[0] % 4];
  const int buf_size = static_cast<int>(data[1]) - 8;
  const std::string_view text(reinterpret_cast<const char*>(data) + 2, size - 2);

  {
    std::ofstream out(kMaster, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  // The first reader makes the cache copy anew from this master.
  ::unlink(kCache);
  const Model model(text);

  Check(model.Addr(type, buf_size), buf_size,
        [&](char* buf, int n) { return ZANTProxyGetAddr(type, buf, n); });
  Check(model.Auth(buf_size), buf_size, [](char* buf, int n) { return ZANTProxyGetAuth(buf, n); });
  // Exactly the room the text needs, and one byte less.
  for (const auto& [want, call] :
       {std::pair{model.Addr(type, 4096), 0}, std::pair{model.Auth(4096), 1}}) {
    if (want.rc != 1) continue;
    const int exact = static_cast<int>(want.text.size() + 1);
    for (int n : {exact, exact - 1}) {
      Model::Answer w = call == 0 ? model.Addr(type, n) : model.Auth(n);
      if (call == 0) {
        Check(w, n, [&](char* buf, int m) { return ZANTProxyGetAddr(type, buf, m); });
      } else {
        Check(w, n, [](char* buf, int m) { return ZANTProxyGetAuth(buf, m); });
      }
    }
  }
  CheckRecords(model);
  // A readable configuration gives no reason to log.
  if (!zantproxy::sandbox::TakeSyslog().empty()) abort();
  return 0;
}
