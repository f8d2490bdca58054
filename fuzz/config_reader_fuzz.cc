// The configuration reader on arbitrary text: the list must hold exactly the
// entries of the text, each key without '=', nothing with a line feed.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "capi/conf_list.h"
#include "conf/config_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 16)) return 0;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  CONF_KV* head = zantproxy::capi::MakeConfList(text);
  size_t expected = 0;
  zantproxy::core::ForEachEntry(text, [&](std::string_view, std::string_view) { ++expected; });
  size_t seen = 0;
  for (CONF_KV* kv = head; kv != nullptr; kv = kv->pNext, ++seen) {
    if (kv->szKey == nullptr || kv->szValue == nullptr) abort();
    if (std::strchr(kv->szKey, '=') || std::strchr(kv->szKey, '\n') ||
        std::strchr(kv->szValue, '\n'))
      abort();
  }
  if (seen != expected) abort();
  zantproxy::capi::FreeConfList(head);
  return 0;
}
