/*
 * Builds, edits and releases the C records. Every block comes from Alloc and goes back through
 * Release, which use malloc and free unless a test has put its own pair in place. A record starts
 * zeroed, then gets its own copies of the configuration's texts, so it does not depend on the
 * reading it came from. Setters and getters share the selector functions that turn an attr into a
 * field's address, with null for an unknown attr. The password takes a separate way out that
 * clears it first.
 */
#include "capi/c_records.h"

#include <string.h>

#include <cstdlib>
#include <optional>
#include <string_view>

#include "conf/kept_config.h"
#include "record/answer_config.h"
#include "record/config_keys.h"
#include "record/server_view.h"
#include "record/settings_view.h"

namespace zantproxy::capi {

using core::ConfigText;
using core::ProxyType;
using core::ServerView;
using core::SettingsView;

// The tool indexes the switches' keys by these selectors.
static_assert(core::keys::kSwitches[ZANT_PROXY_SETTING_ENABLED].name == "proxy_enabled");
static_assert(core::keys::kSwitches[ZANT_PROXY_SETTING_ADV].name == "adv_enabled");
static_assert(core::keys::kSwitches[ZANT_PROXY_SETTING_BYPASS].name == "bypass_enabled");
static_assert(core::keys::kSwitches[ZANT_PROXY_SETTING_AUTH].name == "auth_enabled");

namespace {

// Null means malloc and free. The struct is used in place, not copied, so it must live as long as
// it is set.
const CMemory* g_memory = nullptr;

void* Alloc(size_t size) noexcept {
  return g_memory != nullptr ? g_memory->alloc(size) : std::malloc(size);
}

// Null is stopped here, so a test's release function is never handed one.
void Release(void* block) noexcept {
  if (block == nullptr) return;
  if (g_memory != nullptr) {
    g_memory->release(block);
  } else {
    std::free(block);
  }
}

// Clears up to the terminator, so "abc" has 3 bytes wiped. explicit_bzero is used because the
// compiler may drop a plain memset on a block that is about to be freed.
void ReleaseSecret(char* text) noexcept {
  if (text == nullptr) return;
  explicit_bzero(text, strlen(text));
  Release(text);
}

// With all texts null from the start, a record can go to its Free function before it is filled.
template <class Record>
Record* NewZeroed() noexcept {
  void* block = Alloc(sizeof(Record));
  if (block != nullptr) memset(block, 0, sizeof(Record));
  return static_cast<Record*>(block);
}

// One byte more than the text holds the terminator: "8080" takes 5. An empty text still gets a
// block, holding "", so a null result means only that the allocation failed.
char* CopyText(std::string_view text) noexcept {
  auto* copy = static_cast<char*>(Alloc(text.size() + 1));
  if (copy == nullptr) return nullptr;
  memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  return copy;
}

// Copies before releasing, so that value may be the field's own text.
void ReplaceText(char** field, const char* value, bool secret) noexcept {
  // value must not be null, since it becomes a string_view here; both setters check that first.
  char* copy = CopyText(value);
  if (secret) {
    ReleaseSecret(*field);
  } else {
    Release(*field);
  }
  *field = copy;
}

// A template so that one body serves setters and getters: a const record gives char* const*,
// through which the field cannot be replaced.
template <class Info>
auto InfoField(Info* info, int attr) noexcept -> decltype(&info->szHost) {
  switch (attr) {
    case ZANT_PROXY_INFO_HOST:
      return &info->szHost;
    case ZANT_PROXY_INFO_PORT:
      return &info->szPort;
    default:
      return nullptr;
  }
}

template <class Setting>
auto TextField(Setting* s, int attr) noexcept -> decltype(&s->szUser) {
  switch (attr) {
    case ZANT_PROXY_SETTING_USER:
      return &s->szUser;
    case ZANT_PROXY_SETTING_PWD:
      return &s->szPassword;
    default:
      return nullptr;
  }
}

// A const record gives const int* here, so the getter can read the switch but not write it.
template <class Setting>
auto SwitchField(Setting* s, int attr) noexcept -> decltype(&s->bProxyEnabled) {
  switch (attr) {
    case ZANT_PROXY_SETTING_ENABLED:
      return &s->bProxyEnabled;
    case ZANT_PROXY_SETTING_ADV:
      return &s->bAdvEnabled;
    case ZANT_PROXY_SETTING_BYPASS:
      return &s->bBypassEnabled;
    case ZANT_PROXY_SETTING_AUTH:
      return &s->bAuthEnabled;
    default:
      return nullptr;
  }
}

}  // namespace

std::optional<ProxyType> ToProxyType(int type) noexcept {
  switch (type) {
    case ZANT_PROXY_TYPE_HTTP:
      return ProxyType::kHttp;
    case ZANT_PROXY_TYPE_HTTPS:
      return ProxyType::kHttps;
    default:
      return std::nullopt;
  }
}

ZANT_PROXY_INFO* NewInfoRecord(Env& env, int type, KeptConfig* kept,
                               const WatchSeen& seen) noexcept {
  auto* info = NewZeroed<ZANT_PROXY_INFO>();
  if (info == nullptr) return nullptr;
  std::optional<ProxyType> proxy_type = ToProxyType(type);
  if (!proxy_type) {
    // Both texts are still null here, so this releases the record alone.
    FreeInfoRecord(info);
    return nullptr;
  }
  // The status of the reading is not consulted: null is kept for a failed allocation or a bad
  // type, so a configuration that cannot be read still yields a record.
  ConfigText text = core::ReadConfigText(env, core::AnswerShape(), kept, seen);
  ServerView server = core::ServerOf(text, *proxy_type);
  info->szHost = CopyText(server.host);
  info->szPort = CopyText(server.port);
  return info;
}

int FreeInfoRecord(ZANT_PROXY_INFO* info) noexcept {
  if (info == nullptr) return 0;
  Release(info->szHost);
  Release(info->szPort);
  Release(info);
  return 0;
}

int SetInfoAttr(ZANT_PROXY_INFO* info, int attr, const char* value) noexcept {
  if (info == nullptr || value == nullptr) return -1;
  char** field = InfoField(info, attr);
  if (field == nullptr) return -1;
  ReplaceText(field, value, false);
  return 0;
}

// The pointer is good until the same attr is set again or the record is freed, as both release the
// text.
const char* GetInfoAttr(const ZANT_PROXY_INFO* info, int attr) noexcept {
  if (info == nullptr) return nullptr;
  char* const* field = InfoField(info, attr);
  return field != nullptr ? *field : nullptr;
}

ZANT_PROXY_SETTING* NewSettingRecord(Env& env) noexcept {
  auto* s = NewZeroed<ZANT_PROXY_SETTING>();
  if (s == nullptr) return nullptr;
  ConfigText text = core::ReadConfigText(env, core::AnswerShape());
  SettingsView settings = core::SettingsOf(text);
  s->bProxyEnabled = settings.switches.proxy_enabled;
  s->bAdvEnabled = settings.switches.adv_enabled;
  s->bBypassEnabled = settings.switches.bypass_enabled;
  s->bAuthEnabled = settings.switches.auth_enabled;
  // The copies are made while text is still alive; the record keeps nothing of the reading.
  s->szUser = CopyText(settings.user);
  s->szPassword = CopyText(settings.password);
  return s;
}

int FreeSettingRecord(ZANT_PROXY_SETTING* s) noexcept {
  if (s == nullptr) return 0;
  Release(s->szUser);
  ReleaseSecret(s->szPassword);
  Release(s);
  return 0;
}

int SetSettingText(ZANT_PROXY_SETTING* s, int attr, const char* value) noexcept {
  if (s == nullptr || value == nullptr) return -1;
  char** field = TextField(s, attr);
  if (field == nullptr) return -1;
  // Only the password selector asks for the old text to be cleared; a user name is just released.
  ReplaceText(field, value, attr == ZANT_PROXY_SETTING_PWD);
  return 0;
}

const char* GetSettingText(const ZANT_PROXY_SETTING* s, int attr) noexcept {
  if (s == nullptr) return nullptr;
  char* const* field = TextField(s, attr);
  return field != nullptr ? *field : nullptr;
}

int SetSettingSwitch(ZANT_PROXY_SETTING* s, int attr, int value) noexcept {
  if (s == nullptr) return -1;
  int* field = SwitchField(s, attr);
  if (field == nullptr) return -1;
  *field = value;
  return 0;
}

int GetSettingSwitch(const ZANT_PROXY_SETTING* s, int attr, int* value) noexcept {
  if (s == nullptr || value == nullptr) return -1;
  const int* field = SwitchField(s, attr);
  if (field == nullptr) return -1;
  *value = *field;
  return 0;
}

// Change it only while no record is alive: a block must return to the pair it came from, or free
// would be given memory that malloc never made.
void SetCMemoryForTesting(const CMemory* memory) noexcept { g_memory = memory; }

}  // namespace zantproxy::capi
