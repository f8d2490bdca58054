/*
 * Turns CONF_KV lists and raw text into the same vector of pairs, so that the two can be compared
 * directly, and turns such a vector back into text.
 */
#include "conf_entries.h"

namespace zantproxy::testkit {

Entries ListEntries(const CONF_KV* head) {
  Entries out;
  for (const CONF_KV* kv = head; kv != nullptr; kv = kv->pNext)
    out.emplace_back(kv->szKey ? kv->szKey : "<null>", kv->szValue ? kv->szValue : "<null>");
  return out;
}

Entries TextEntries(std::string_view text) {
  Entries out;
  while (!text.empty()) {
    size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
    // The cut at NUL comes before the search for '=', so a NUL ahead of the '=' means no entry.
    line = line.substr(0, line.find('\0'));
    size_t eq = line.find('=');
    if (eq != std::string_view::npos) out.emplace_back(line.substr(0, eq), line.substr(eq + 1));
  }
  return out;
}

std::string EntriesText(const Entries& entries) {
  std::string out;
  for (const auto& [k, v] : entries) out += k + "=" + v + "\n";
  return out;
}

}  // namespace zantproxy::testkit
