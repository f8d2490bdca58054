// The records as C callers hold them: malloc'ed structs whose texts are
// malloc'ed copies, released only by their own Free functions. Nothing here
// throws.
#pragma once

#include <cstddef>

#include <optional>

#include "conf/kept_config.h"
#include "platform/env.h"
#include "record/server_view.h"
#include "zantproxy.h"

namespace zantproxy::capi {

using core::Env;
using core::KeptConfig;
using core::WatchSeen;

// The type a ZANT_PROXY_TYPE_* selector names; nullopt for any other value.
std::optional<core::ProxyType> ToProxyType(int type) noexcept;

// A server record of type loaded from the configuration (through kept,
// when given); null when the record cannot be allocated or the type is
// invalid (then nothing is read). A text that cannot be copied is left null.
ZANT_PROXY_INFO* NewInfoRecord(Env& env, int type, KeptConfig* kept = nullptr,
                               const WatchSeen& seen = {}) noexcept;
// Accepts null; always 0.
int FreeInfoRecord(ZANT_PROXY_INFO* info) noexcept;
// 0 when attr names a field, which then holds a fresh copy of value (null
// when the copy fails; the old copy is gone either way); -1 for a null
// record, a null value or an invalid attr, nothing changed.
int SetInfoAttr(ZANT_PROXY_INFO* info, int attr, const char* value) noexcept;
// The record's own text; null for a null record or an invalid attr.
const char* GetInfoAttr(const ZANT_PROXY_INFO* info, int attr) noexcept;

// A settings record loaded from the configuration, read anew: it holds the
// password, which no kept text does. Null only when the record cannot be
// allocated. A text that cannot be copied is left null.
ZANT_PROXY_SETTING* NewSettingRecord(Env& env) noexcept;
// Accepts null; always 0. The password is cleared before it is freed.
int FreeSettingRecord(ZANT_PROXY_SETTING* s) noexcept;
// As SetInfoAttr, for the user name and the password; a replaced password is
// cleared before it is freed.
int SetSettingText(ZANT_PROXY_SETTING* s, int attr, const char* value) noexcept;
const char* GetSettingText(const ZANT_PROXY_SETTING* s, int attr) noexcept;
// Stores value unchanged: 0, or -1 for a null record or an invalid attr.
int SetSettingSwitch(ZANT_PROXY_SETTING* s, int attr, int value) noexcept;
// Writes the stored value to *value: 0, or -1 for a null record, a null
// value or an invalid attr, with *value untouched.
int GetSettingSwitch(const ZANT_PROXY_SETTING* s, int attr, int* value) noexcept;

// Where the C records get and give back their memory. Tests put their own in
// place to fail allocations and to look at blocks as they are released; null
// restores malloc and free. Not for concurrent use.
struct CMemory {
  void* (*alloc)(std::size_t size);
  void (*release)(void* block);
};
void SetCMemoryForTesting(const CMemory* memory) noexcept;

}  // namespace zantproxy::capi
