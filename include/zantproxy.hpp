// zantproxy.hpp - header-only C++17 wrapper over the zantproxy C interface.
//
// Records are move-only owners of the C records; texts are copied out into
// std::string. Failures come back as std::nullopt or false, never as
// exceptions from the library (std::bad_alloc from std::string aside).
// Every buffer the wrapper fills from the library is wiped before it is
// released; a password or credentials string it hands out is the caller's
// to wipe (WipeSecret).
#ifndef ZANTPROXY_HPP
#define ZANTPROXY_HPP

#if __cplusplus < 201703L
// The one error a consumer below C++17 sees, rather than a page of others.
#error zantproxy.hpp needs C++17 or later (-std=c++17); C callers include zantproxy.h
#else

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zantproxy.h"

namespace zantproxy {

enum class ProxyType { kHttp = ZANT_PROXY_TYPE_HTTP, kHttps = ZANT_PROXY_TYPE_HTTPS };

namespace detail {

// Clears n bytes at p. The writes are volatile so that the compiler cannot
// drop them as dead stores before the memory is released.
inline void WipeBytes(void* p, std::size_t n) noexcept {
  volatile unsigned char* b = static_cast<volatile unsigned char*>(p);
  for (std::size_t i = 0; i < n; ++i) b[i] = 0;
}

struct InfoFree {
  void operator()(ZANT_PROXY_INFO* p) const noexcept { ZANTProxyInfoFree(p); }
};
struct SettingFree {
  void operator()(ZANT_PROXY_SETTING* p) const noexcept { ZANTProxySettingFree(p); }
};

// Built in place: a std::string moved out of a temporary would leave a short
// text's bytes behind in the temporary.
inline std::optional<std::string> Text(const char* p) {
  if (p == nullptr) return std::nullopt;
  return std::optional<std::string>(std::in_place, p);
}

// A buffer for the library to fill, wiped before it is released.
class WipedBuffer {
 public:
  explicit WipedBuffer(int size) : bytes_(static_cast<std::size_t>(size)) {}
  WipedBuffer(const WipedBuffer&) = delete;
  WipedBuffer& operator=(const WipedBuffer&) = delete;
  ~WipedBuffer() { WipeBytes(bytes_.data(), bytes_.size()); }

  char* data() noexcept { return bytes_.data(); }
  int size() const noexcept { return static_cast<int>(bytes_.size()); }

 private:
  std::vector<char> bytes_;
};

inline constexpr int kMaxText = 1 << 24;

// Calls fill(buf, size) with growing buffers while it reports -1: the
// texts have no length limit, so the size needed is not known beforehand.
// Few steps, since a -1 that no size cures (a configuration that cannot be
// read) repeats the whole call each time.
template <class Fill>
std::optional<std::string> GrowingCall(Fill fill) {
  for (int size : {1024, 1 << 16, kMaxText}) {
    WipedBuffer buf(size);
    int rc = fill(buf.data(), buf.size());
    if (rc >= 0) return Text(rc == 0 ? "" : buf.data());
  }
  return std::nullopt;
}

}  // namespace detail

// Clears every byte s owns, its spare capacity included; s is then empty.
inline void WipeSecret(std::string& s) noexcept {
  detail::WipeBytes(s.data(), s.capacity());
  s.clear();
}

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
  // The password stays inside the record; it is copied out only on request,
  // and the copy is the caller's to wipe (WipeSecret).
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

// "user:password"; "" when no credentials are to be sent. The result is the
// caller's to wipe (WipeSecret).
inline std::optional<std::string> ProxyCredentials() {
  return detail::GrowingCall([](char* buf, int size) { return ZANTProxyGetAuth(buf, size); });
}

// true: the URL must go through the proxy; false: direct; nullopt: no decision.
inline std::optional<bool> NeedsProxy(const std::string& url) {
  // The library would decide for the URL up to the NUL, another one.
  if (url.find('\0') != std::string::npos) return std::nullopt;
  int rc = ZANTProxyIsNeedProxy(url.c_str());
  if (rc < 0) return std::nullopt;
  return rc == 1;
}

// What the library decides for one URL.
enum class Outcome { kProxy, kDirect, kUndecided };

// Why the library decided so (ZANTProxyExplainUrl): the keyword, such as
// "private-range" or "public", and its facts in the library's order, such
// as {"address", "10.1.2.3"}, {"range", "10.0.0.0/8"}.
struct Reason {
  using KeyValue = std::pair<std::string, std::string>;

  std::string code;
  std::vector<KeyValue> facts;

  // The value of the fact key; nullopt when the reason has none.
  std::optional<std::string> Fact(std::string_view key) const {
    for (const auto& f : facts)
      if (f.first == key) return f.second;
    return std::nullopt;
  }

  // The library's line taken apart; nullopt for the empty line.
  static std::optional<Reason> Parse(std::string_view line) {
    if (line.empty()) return std::nullopt;
    Reason r;
    std::size_t end = line.find(' ');
    r.code = std::string(line.substr(0, end));
    while (end != std::string_view::npos) {
      line.remove_prefix(end + 1);
      end = line.find(' ');
      std::string_view fact = line.substr(0, end);
      std::size_t eq = fact.find('=');
      r.facts.emplace_back(std::string(fact.substr(0, eq)), eq == std::string_view::npos
                                                                ? std::string()
                                                                : std::string(fact.substr(eq + 1)));
    }
    return r;
  }

  friend bool operator==(const Reason& a, const Reason& b) {
    return a.code == b.code && a.facts == b.facts;
  }
  friend bool operator!=(const Reason& a, const Reason& b) { return !(a == b); }
};

struct Decision {
  Outcome outcome = Outcome::kUndecided;
  // With kProxy: the HTTP proxy's "host:port" (whatever the URL's scheme);
  // nullopt when no HTTP host is set, and with every other outcome.
  std::optional<std::string> address;
  // Why the library decided so.
  std::optional<Reason> reason;
};

// The decision for url with its reason (ZANTProxyExplainUrl, which needs a
// library of version node ZANTPROXY_6.1), and with kProxy the address
// (ZANTProxyGetAddr), read just after the decision: a save in between may
// give the address it wrote, or none when it turned the proxy off. Should
// the configuration become unreadable between the two, the outcome is
// kUndecided. A url holding a NUL is kUndecided, without a reason: the
// library, which would read it only up to there, is not asked.
inline Decision Decide(const std::string& url) {
  if (url.find('\0') != std::string::npos) return {};
  char line[ZANTPROXY_REASON_MAX];
  int rc = ZANTProxyExplainUrl(url.c_str(), line, sizeof line);
  Decision d;
  d.reason = Reason::Parse(line);
  if (rc == 0) {
    d.outcome = Outcome::kDirect;
  } else if (rc > 0) {
    std::optional<std::string> addr = ProxyAddress(ProxyType::kHttp);
    if (!addr) return {};
    d.outcome = Outcome::kProxy;
    if (!addr->empty()) d.address = std::move(*addr);
  }
  return d;
}

// "host:port" of the HTTP proxy when url must use it; "" when it goes direct
// and also when it must use the proxy but no HTTP host is set, which this
// answer cannot tell apart (Decide can); nullopt when no decision can be made.
inline std::optional<std::string> ProxyAddressFor(const std::string& url) {
  Decision d = Decide(url);
  if (d.outcome == Outcome::kUndecided) return std::nullopt;
  return d.address ? std::move(*d.address) : std::string();
}

// Several keys of the configuration changed in one save (ZANTProxyEditApply):
//
//   zantproxy::Edit edit;
//   edit.Set("http_host", "192.0.2.7").Set("http_port", "3128").Set("proxy_pwd", pw);
//   std::optional<std::vector<std::string>> changed = edit.Apply();
//
// The values are copied in and wiped when the Edit goes; a key set twice
// keeps the later value. Apply and DryRun give the keys that change (or
// would), in the order set, and nullopt on failure with errno telling why.
class Edit {
 public:
  Edit() = default;
  Edit(Edit&&) noexcept = default;
  Edit& operator=(Edit&&) noexcept = default;
  Edit(const Edit&) = delete;
  Edit& operator=(const Edit&) = delete;
  ~Edit() {
    for (auto& e : entries_) WipeSecret(e->value);
  }

  Edit& Set(std::string_view key, std::string_view value) {
    for (auto& e : entries_) {
      if (e->key == key) {
        WipeSecret(e->value);
        e->value.assign(value.data(), value.size());
        return *this;
      }
    }
    // On the heap, so that a growing list moves pointers, not the texts.
    entries_.push_back(std::make_unique<Entry>(key, value));
    return *this;
  }

  std::optional<std::vector<std::string> > Apply() { return Run(0); }
  std::optional<std::vector<std::string> > DryRun() { return Run(ZANT_PROXY_EDIT_DRY_RUN); }

 private:
  struct Entry {
    Entry(std::string_view k, std::string_view v) : key(k), value(v) {}
    std::string key, value;
  };

  std::optional<std::vector<std::string> > Run(unsigned int flags) {
    std::vector<ZANT_PROXY_EDIT> edits;
    edits.reserve(entries_.size());
    for (const auto& e : entries_) edits.push_back({e->key.c_str(), e->value.c_str(), 0});
    if (ZANTProxyEditApply(edits.data(), static_cast<int>(edits.size()), flags) < 0)
      return std::nullopt;
    std::vector<std::string> changed;
    for (const auto& e : edits)
      if (e.bChanged) changed.emplace_back(e.szKey);
    return changed;
  }

  std::vector<std::unique_ptr<Entry> > entries_;
};

// The state of the master and of the cache copy (ZANTProxyFileState);
// nullopt with errno set when it cannot be had.
inline std::optional<ZANT_PROXY_FILE_STATE> FileState() {
  ZANT_PROXY_FILE_STATE state;
  if (ZANTProxyFileState(&state) != 0) return std::nullopt;
  return state;
}

}  // namespace zantproxy

#endif  // C++17
#endif  // ZANTPROXY_HPP
