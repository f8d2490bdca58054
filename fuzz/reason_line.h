// What a caller of the reason line may rely on, for the targets that make
// one: it takes apart as a keyword and key=value facts, and it goes into a
// caller's room whole or not at all.
#pragma once

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "zantproxy.h"

namespace zantproxy::fuzzing {

using Fact = std::pair<std::string, std::string>;

inline bool Plain(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         std::strchr("._@:-", c) != nullptr;
}

inline bool Hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

inline bool KnownKeyword(const std::string& k) {
  static const char* const kKeywords[] = {
      "proxy-off",        "bypass-off",          "bad-url",          "no-host",
      "unresolved",       "interfaces-failed",   "private-range",    "loopback-range",
      "link-local-range", "local-ipv6",          "ipv6-loopback",    "interface-subnet",
      "public",           "undecidable-address", "config-unreadable"};
  for (const char* known : kKeywords)
    if (k == known) return true;
  return false;
}

// The line taken apart: {"", keyword} first, then the facts in order.
// Aborts on anything a caller could not parse: an unknown keyword, a
// doubled or trailing blank, a fact without key or value, a byte in a value
// that is neither part of an address, a number, a list or an escape.
inline std::vector<Fact> ParseReason(const std::string& line) {
  if (line.size() >= ZANTPROXY_REASON_MAX) abort();
  std::vector<std::string> words;
  for (size_t from = 0, to; from <= line.size(); from = to + 1) {
    to = line.find(' ', from);
    if (to == std::string::npos) to = line.size();
    words.push_back(line.substr(from, to - from));
  }
  if (!KnownKeyword(words[0])) abort();
  std::vector<Fact> facts = {{"", words[0]}};
  for (size_t w = 1; w < words.size(); ++w) {
    const std::string& word = words[w];
    const size_t eq = word.find('=');
    if (eq == std::string::npos || eq == 0 || eq + 1 == word.size()) abort();
    for (size_t i = 0; i < eq; ++i)
      if (word[i] < 'a' || word[i] > 'z') abort();
    for (size_t i = eq + 1; i < word.size(); ++i) {
      const char c = word[i];
      if (c == '\\') {
        if (i + 3 >= word.size() || word[i + 1] != 'x' || !Hex(word[i + 2]) || !Hex(word[i + 3]))
          abort();
        i += 3;
      } else if (!Plain(c) && c != '/' && c != ',') {
        abort();
      }
    }
    facts.emplace_back(word.substr(0, eq), word.substr(eq + 1));
  }
  return facts;
}

inline std::string FactOf(const std::vector<Fact>& facts, const std::string& key) {
  for (size_t i = 1; i < facts.size(); ++i)
    if (facts[i].first == key) return facts[i].second;
  return "";
}

// An interface name as the kernel gave it.
inline std::string Unescaped(const std::string& value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\') {
      out += static_cast<char>(std::stoi(value.substr(i + 2, 2), nullptr, 16));
      i += 3;
    } else {
      out += value[i];
    }
  }
  return out;
}

// write(buf, size) puts line into rooms of every interesting size: whole
// when it fits with its NUL, else the empty string; never a byte past the
// room, nor anything for no room.
template <class Write>
void CheckRooms(const std::string& line, int asked, Write write) {
  const int len = static_cast<int>(line.size());
  for (int size : {1, 2, len, len + 1, len + 2, asked, 0, -1, INT_MIN}) {
    const size_t room = size > 0 ? static_cast<size_t>(size) : 0;
    std::string buf(room + 16, '\x7f');
    write(buf.data(), size);
    const size_t touched = size > len ? line.size() + 1 : size > 0 ? 1 : 0;
    for (size_t i = touched; i < buf.size(); ++i)
      if (buf[i] != '\x7f' && i >= room) abort();
    if (size <= 0) {
      if (buf != std::string(16, '\x7f')) abort();
    } else if (size > len ? std::strcmp(buf.data(), line.c_str()) != 0 : buf[0] != '\0') {
      abort();
    }
  }
}

}  // namespace zantproxy::fuzzing
