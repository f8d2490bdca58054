/*
 * Writes the state of an export as lines of text, reads it back, and computes a keyed 64-bit
 * digest. Text puts the settings first and the key and digest last, and Parse takes the same lines
 * apart, giving nothing unless both of those are there. The two must agree on lower-case hex and
 * on the digest's byte order, low byte first, or a kept digest would no longer match. Neither
 * computes a digest: they carry the one already in the state.
 */
#include "export_state.h"

#include <cstdio>
#include <cstring>

namespace zantproxy::tool {
namespace {

// b must lie between 1 and 63, since a shift by 64 is undefined; the callers here pass 13 to 32.
uint64_t Rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

uint64_t Load64(const uint8_t* p) {
  uint64_t v = 0;
  // Starts at the highest byte, so the first byte ends up lowest on every host: 01 02 and six
  // zeros give 0x0201.
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

std::string Hex(const uint8_t* bytes, size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 15]);
  }
  return out;
}

// Takes exactly 2 * n lower-case digits. A bad digit midway leaves the earlier bytes written, so
// the output counts only when this returns true.
bool FromHex(std::string_view text, uint8_t* bytes, size_t n) {
  if (text.size() != 2 * n) return false;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  for (size_t i = 0; i < n; ++i) {
    int hi = nibble(text[2 * i]), lo = nibble(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return true;
}

}  // namespace

uint64_t KeyedDigest(const std::array<uint8_t, 16>& key, std::string_view text) {
  const uint64_t k0 = Load64(key.data()), k1 = Load64(key.data() + 8);
  uint64_t v0 = 0x736f6d6570736575ULL ^ k0, v1 = 0x646f72616e646f6dULL ^ k1,
           v2 = 0x6c7967656e657261ULL ^ k0, v3 = 0x7465646279746573ULL ^ k1;
  auto round = [&] {
    v0 += v1, v1 = Rotl(v1, 13), v1 ^= v0, v0 = Rotl(v0, 32);
    v2 += v3, v3 = Rotl(v3, 16), v3 ^= v2;
    v0 += v3, v3 = Rotl(v3, 21), v3 ^= v0;
    v2 += v1, v1 = Rotl(v1, 17), v1 ^= v2, v2 = Rotl(v2, 32);
  };
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  // Takes whole 8-byte words only: of 11 bytes, one word goes in here and three bytes are left for
  // last.
  for (; i + 8 <= n; i += 8) {
    uint64_t m = Load64(p + i);
    v3 ^= m;
    round(), round();
    v0 ^= m;
  }
  // The length's low byte sits on top and at most seven leftover bytes lie below it, so they
  // cannot overlap. For 11 bytes the top byte is 0x0b. This word is mixed in even when no bytes
  // are left.
  uint64_t last = static_cast<uint64_t>(n & 0xff) << 56;
  for (size_t j = 0; i + j < n; ++j) last |= static_cast<uint64_t>(p[i + j]) << (8 * j);
  v3 ^= last;
  round(), round();
  v0 ^= last;
  v2 ^= 0xff;
  round(), round(), round(), round();
  return v0 ^ v1 ^ v2 ^ v3;
}

std::string ExportState::Text() const {
  std::string out;
  for (const auto& [name, value] : values) out += name + "=" + value + "\n";
  uint8_t digest[8];
  // Low byte first whatever the host's order, to match the shifts in Parse.
  for (int i = 0; i < 8; ++i) digest[i] = static_cast<uint8_t>(password_digest >> (8 * i));
  out += "key=" + Hex(key.data(), key.size()) + "\n";
  out += "password=" + Hex(digest, sizeof digest) + "\n";
  return out;
}

std::optional<ExportState> ExportState::Parse(std::string_view text) {
  ExportState s;
  bool has_key = false, has_digest = false;
  while (!text.empty()) {
    size_t end = text.find('\n');
    // Each line must end in a newline, so a text cut off inside a line is refused.
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    // Splits at the first equals sign, so a value may hold more of them: "a=b=c" is a with the
    // value "b=c".
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    std::string_view name = line.substr(0, eq), value = line.substr(eq + 1);
    if (name == "key") {
      has_key = FromHex(value, s.key.data(), s.key.size());
      if (!has_key) return std::nullopt;
    } else if (name == "password") {
      uint8_t digest[8];
      if (!FromHex(value, digest, sizeof digest)) return std::nullopt;
      for (int i = 0; i < 8; ++i) s.password_digest |= static_cast<uint64_t>(digest[i]) << (8 * i);
      has_digest = true;
    } else {
      s.values.emplace_back(std::string(name), std::string(value));
    }
  }
  // Text writes these two last, so a text cut off between lines is caught here.
  if (!has_key || !has_digest) return std::nullopt;
  return s;
}

}  // namespace zantproxy::tool
