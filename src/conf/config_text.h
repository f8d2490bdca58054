// The configuration file format: lines of key '=' value, split at the first
// '='; nothing trimmed; lines without '=' ignored; keys may repeat.
#pragma once

#include <string_view>

namespace zantproxy::core {

// Calls visit(key, value) for every entry of text, in file order. A line is
// taken as C text: it ends at its first NUL byte.
template <class Visit>
void ForEachEntry(std::string_view text, Visit&& visit) {
  while (!text.empty()) {
    size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
    line = line.substr(0, line.find('\0'));
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    visit(line.substr(0, eq), line.substr(eq + 1));
  }
}

}  // namespace zantproxy::core
