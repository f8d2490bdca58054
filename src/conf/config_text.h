// The configuration file format: lines of key '=' value, split at the first
// '='; nothing trimmed; lines without '=' ignored; keys may repeat.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace zantproxy::core {

// One line of a configuration text as the format reads it.
struct ConfigLine {
  std::string_view raw;  // as in the text, its line feed included
  bool entry;            // whether it holds a key and a value
  std::string_view key, value;
};

// Calls visit(line) for every line of text, in file order. A line is taken
// as C text: it ends at its first NUL byte.
template <class Visit>
void ForEachLine(std::string_view text, Visit&& visit) {
  while (!text.empty()) {
    size_t eol = text.find('\n');
    const size_t raw_size = eol == std::string_view::npos ? text.size() : eol + 1;
    ConfigLine l{.raw = text.substr(0, raw_size), .entry = false, .key = {}, .value = {}};
    text.remove_prefix(raw_size);
    std::string_view line = l.raw.substr(0, eol);
    line = line.substr(0, line.find('\0'));
    size_t eq = line.find('=');
    if (eq != std::string_view::npos) {
      l.entry = true;
      l.key = line.substr(0, eq);
      l.value = line.substr(eq + 1);
    }
    visit(l);
  }
}

// Calls visit(key, value) for every entry of text, in file order.
template <class Visit>
void ForEachEntry(std::string_view text, Visit&& visit) {
  ForEachLine(text, [&](const ConfigLine& l) {
    if (l.entry) visit(l.key, l.value);
  });
}

// Calls keep(piece) for each piece of text, in order, that is left once
// every entry of key has lost its value (and whatever its line held after
// the value). Each such entry stays, empty, so that the rest reads as it
// did.
template <class Keep>
void ForEachPieceWithout(std::string_view text, std::string_view key, Keep&& keep) {
  ForEachLine(text, [&](const ConfigLine& l) {
    if (!l.entry || l.key != key) {
      keep(l.raw);
      return;
    }
    keep(l.raw.substr(0, key.size() + 1));
    if (l.raw.back() == '\n') keep(l.raw.substr(l.raw.size() - 1));
  });
}

// Where the last entry of each of a few keys lies in one text, found in a
// single pass. Positions rather than pointers, so that it holds for any copy
// of the text, a kept one included.
class ConfigIndex {
 public:
  static constexpr size_t kMaxKeys = 12;

  // keys holds at most kMaxKeys names; the rest are not looked for.
  static ConfigIndex Of(std::string_view text, std::span<const std::string_view> keys) noexcept {
    ConfigIndex index;
    const size_t n = keys.size() < kMaxKeys ? keys.size() : kMaxKeys;
    ForEachEntry(text, [&](std::string_view key, std::string_view value) {
      for (size_t i = 0; i < n; ++i) {
        if (key != keys[i]) continue;
        index.places_[i] = {static_cast<size_t>(value.data() - text.data()), value.size()};
        break;
      }
    });
    return index;
  }

  // The value of the i-th key in text, the text the index was made of;
  // nullopt where it has no entry.
  std::optional<std::string_view> Value(std::string_view text, size_t i) const noexcept {
    if (i >= kMaxKeys || places_[i].offset == kAbsent) return std::nullopt;
    return text.substr(places_[i].offset, places_[i].size);
  }

 private:
  static constexpr size_t kAbsent = static_cast<size_t>(-1);
  struct Place {
    size_t offset = kAbsent;
    size_t size = 0;
  };
  Place places_[kMaxKeys];
};

}  // namespace zantproxy::core
