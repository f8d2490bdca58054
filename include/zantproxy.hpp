// zantproxy.hpp - header-only C++17 wrapper over the zantproxy C interface.
//
// Records are move-only owners of the C records; texts are copied out into
// std::string. Failures come back as std::nullopt or false, never as
// exceptions from the library (std::bad_alloc from std::string aside).
#ifndef ZANTPROXY_HPP
#define ZANTPROXY_HPP

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zantproxy.h"

namespace zantproxy {

enum class ProxyType { kHttp = ZANT_PROXY_TYPE_HTTP, kHttps = ZANT_PROXY_TYPE_HTTPS };

namespace detail {

struct InfoFree {
  void operator()(ZANT_PROXY_INFO* p) const noexcept { ZANTProxyInfoFree(p); }
};
struct SettingFree {
  void operator()(ZANT_PROXY_SETTING* p) const noexcept { ZANTProxySettingFree(p); }
};

inline std::optional<std::string> Text(const char* p) {
  if (p == nullptr) return std::nullopt;
  return std::string(p);
}

// Calls fill(buf, size) with growing buffers while it reports -1: the
// texts have no length limit, so the size needed is not known beforehand.
template <class Fill>
std::optional<std::string> GrowingCall(Fill fill) {
  for (int size = 256; size <= (1 << 24); size *= 16) {
    std::vector<char> buf(static_cast<size_t>(size));
    int rc = fill(buf.data(), size);
    if (rc >= 0) return std::string(rc == 0 ? "" : buf.data());
  }
  return std::nullopt;
}

}  // namespace detail

// One proxy server (HTTP or HTTPS), as loaded from the configuration.
class Server {
 public:
  static std::optional<Server> Load(ProxyType type) {
    ZANT_PROXY_INFO* p = ZANTProxyInfoInit(static_cast<int>(type));
    if (p == nullptr) return std::nullopt;
    return Server(type, p);
  }

  ProxyType type() const { return type_; }
  std::optional<std::string> host() const {
    return detail::Text(ZANTProxyInfoAttrGet(rec_.get(), ZANT_PROXY_INFO_HOST));
  }
  std::optional<std::string> port() const {
    return detail::Text(ZANTProxyInfoAttrGet(rec_.get(), ZANT_PROXY_INFO_PORT));
  }
  bool set_host(const std::string& v) {
    return ZANTProxyInfoAttrSet(rec_.get(), ZANT_PROXY_INFO_HOST, v.c_str()) == 0;
  }
  bool set_port(const std::string& v) {
    return ZANTProxyInfoAttrSet(rec_.get(), ZANT_PROXY_INFO_PORT, v.c_str()) == 0;
  }
  // Saves host and port under this server's keys.
  bool Save() const { return ZANTProxyInfoApply(static_cast<int>(type_), rec_.get()) == 0; }

  const ZANT_PROXY_INFO* get() const { return rec_.get(); }

 private:
  Server(ProxyType type, ZANT_PROXY_INFO* p) : type_(type), rec_(p) {}
  ProxyType type_;
  std::unique_ptr<ZANT_PROXY_INFO, detail::InfoFree> rec_;
};

// The switches and credentials, as loaded from the configuration.
class Settings {
 public:
  enum class Switch {
    kProxy = ZANT_PROXY_SETTING_ENABLED,
    kPerType = ZANT_PROXY_SETTING_ADV,
    kBypass = ZANT_PROXY_SETTING_BYPASS,
    kAuth = ZANT_PROXY_SETTING_AUTH,
  };

  static std::optional<Settings> Load() {
    ZANT_PROXY_SETTING* p = ZANTProxySettingInit();
    if (p == nullptr) return std::nullopt;
    return Settings(p);
  }

  bool get(Switch s) const {
    int v = 0;
    return ZANTProxySettingAttrBoolGet(rec_.get(), static_cast<int>(s), &v) == 0 && v != 0;
  }
  bool set(Switch s, bool on) {
    return ZANTProxySettingAttrBoolSet(rec_.get(), static_cast<int>(s), on ? 1 : 0) == 0;
  }
  std::optional<std::string> user() const {
    return detail::Text(ZANTProxySettingAttrStrGet(rec_.get(), ZANT_PROXY_SETTING_USER));
  }
  bool set_user(const std::string& v) {
    return ZANTProxySettingAttrStrSet(rec_.get(), ZANT_PROXY_SETTING_USER, v.c_str()) == 0;
  }
  // The password stays inside the record; it is copied out only on request.
  std::optional<std::string> password() const {
    return detail::Text(ZANTProxySettingAttrStrGet(rec_.get(), ZANT_PROXY_SETTING_PWD));
  }
  bool set_password(const char* v) {
    return ZANTProxySettingAttrStrSet(rec_.get(), ZANT_PROXY_SETTING_PWD, v) == 0;
  }
  bool Save() const { return ZANTProxySettingApply(rec_.get()) == 0; }

  const ZANT_PROXY_SETTING* get() const { return rec_.get(); }

 private:
  explicit Settings(ZANT_PROXY_SETTING* p) : rec_(p) {}
  std::unique_ptr<ZANT_PROXY_SETTING, detail::SettingFree> rec_;
};

// "host:port" of the proxy for type; "" when no proxy applies.
inline std::optional<std::string> ProxyAddress(ProxyType type) {
  return detail::GrowingCall(
      [type](char* buf, int size) { return ZANTProxyGetAddr(static_cast<int>(type), buf, size); });
}

// "user:password"; "" when no credentials are to be sent.
inline std::optional<std::string> ProxyCredentials() {
  return detail::GrowingCall([](char* buf, int size) { return ZANTProxyGetAuth(buf, size); });
}

// true: the URL must go through the proxy; false: direct; nullopt: no decision.
inline std::optional<bool> NeedsProxy(const std::string& url) {
  int rc = ZANTProxyIsNeedProxy(url.c_str());
  if (rc < 0) return std::nullopt;
  return rc == 1;
}

// "host:port" of the HTTP proxy when url must use it; "" when it goes direct
// or no proxy address is configured; nullopt when no decision can be made.
// The same steps as ZANTProxyGetAddrByUrl, without guessing a buffer size.
inline std::optional<std::string> ProxyAddressFor(const std::string& url) {
  std::optional<bool> needs = NeedsProxy(url);
  if (!needs) return std::nullopt;
  if (!*needs) return std::string();
  return ProxyAddress(ProxyType::kHttp);
}

}  // namespace zantproxy

#endif  // ZANTPROXY_HPP
