/*
 * Turns configuration text into a linked list of C nodes that own their strings, in the order of
 * the text. MakeConfList returns null both for no entries and for a failed node, and ConfListOf
 * tells the two apart for its caller.
 */
#include "capi/conf_list.h"

#include <string.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "conf/config_text.h"

namespace zantproxy::capi {
namespace {

using core::ForEachEntry;

bool HasEntry(std::string_view text) {
  bool any = false;
  ForEachEntry(text, [&](std::string_view, std::string_view) { any = true; });
  return any;
}

}  // namespace

CONF_KV* ConfListOf(const ConfigText& config, Status* error) noexcept {
  CONF_KV* list = MakeConfList(config.view());
  if (error != nullptr) {
    *error = config.absent() ? Status::Error(ENOENT) : config.status();
    // Walks the text again: entries without a list can only mean that a node was not allocated.
    if (error->ok() && list == nullptr && HasEntry(config.view())) *error = Status::Error(ENOMEM);
  }
  return list;
}

CONF_KV* MakeConfList(std::string_view text) noexcept {
  CONF_KV* head = nullptr;
  // Points at the link to fill next, head at first and then the last node's pNext, so the first
  // entry needs no special case.
  CONF_KV** tail = &head;
  bool out_of_memory = false;
  ForEachEntry(text, [&](std::string_view key, std::string_view value) {
    // The walk goes on after a failure, so the remaining entries are passed over here.
    if (out_of_memory) return;
    auto* kv = static_cast<CONF_KV*>(std::calloc(1, sizeof(CONF_KV)));
    if (kv == nullptr) {
      out_of_memory = true;
      return;
    }
    kv->szKey = strndup(key.data(), key.size());
    kv->szValue = strndup(value.data(), value.size());
    *tail = kv;
    tail = &kv->pNext;
  });
  if (out_of_memory) {
    FreeConfList(head);
    return nullptr;
  }
  return head;
}

void FreeConfList(CONF_KV* head) noexcept {
  while (head != nullptr) {
    CONF_KV* next = head->pNext;
    std::free(head->szKey);
    // Values include the password.
    if (head->szValue != nullptr) explicit_bzero(head->szValue, std::strlen(head->szValue));
    std::free(head->szValue);
    std::free(head);
    head = next;
  }
}

}  // namespace zantproxy::capi
